// TIFF read and write of a 12-megapixel RGB picture (4000 x 3000), uncompressed and LZW with
// the predictor, and of a 300-dpi A4 Group 4 page (2480 x 3508). With TROVANE_BENCH_SAVE=folder
// the files are saved there (tiff_rgb_none.tif, tiff_rgb_lzw.tif, tiff_a4_g4.tif), so that
// tiffcp and ImageMagick can be timed on the very same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/tiff_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"

using namespace trovane;

namespace {

// Makes the input files for the read benchmarks and is also the timed body of the write
// benchmarks, so their times include the final copy into the vector.
std::vector<std::uint8_t> encode(TPxBitmap& b, TPxTiffCompression compression) {
    TIOParamsVals params;
    params.TiffCompression = compression;
    // The page is described to the writer as one sample of one bit; the colour picture goes out
    // with the default parameters.
    if (b.PixelFormat() == pxBW1) {
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
    }
    platform::TMemoryStream out;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteTIFF(out, false, &b, params, progress);
    const auto* m = static_cast<const std::uint8_t*>(out.Memory());
    // Copied out because the stream, a local, ends with this call.
    return std::vector<std::uint8_t>(m, m + out.Size());
}

// The pictures are built first and then encoded, since the three byte vectors are made from them.
// The pictures are kept as well, as sources for the write benchmarks.
struct Data {
    TPxBitmap rgb, page;
    std::vector<std::uint8_t> none, lzw, g4;
    Data() {
        bench::synthesise_photo(rgb, 4000, 3000, 3);
        // A text-like page: lines of dark strokes on white.
        page.SetMemoryThreshold(INT64_MAX);
        page.Allocate(2480, 3508, pxBW1);
        // Only paper pixels are written, by setting their bits; ink is a bit left at 0, so the
        // loop counts on rows that start zeroed.
        for (int y = 0; y < page.Height(); ++y) {
            std::uint8_t* row = page.ScanLine(y);
            for (int x = 0; x < page.Width(); ++x) {
                // Every third band of 40 rows holds a text line, inked in its rows 9 to 29 (first
                // y = 49 to 69) and between x = 201 and 2279. The last term cuts it into slanted
                // strokes: at y = 49, x = 201 gives 1554 / 11 = 141, remainder 1, ink; x = 204
                // gives 143, remainder 3, paper.
                const bool ink = (y / 40) % 3 == 1 && y % 40 > 8 && y % 40 < 30 && x > 200 &&
                                 x < 2280 && ((x * 7 + y * 3) / 11) % 5 < 2;
                // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1.
                if (!ink) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        none = encode(rgb, pxtcNone);
        lzw = encode(rgb, pxtcLzw);
        g4 = encode(page, pxtcG4Fax);
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) {
            const std::string f = std::string(folder) + "/";
            bench::save_bytes(none, f + "tiff_rgb_none.tif");
            bench::save_bytes(lzw, f + "tiff_rgb_lzw.tif");
            bench::save_bytes(g4, f + "tiff_a4_g4.tif");
        }
    }
};

// Built on the first call and then shared, so all benchmarks work on the same pictures and encoded
// files.
Data& data() {
    static Data d;
    return d;
}

// Stream, picture and parameters are new in each pass, so every read starts at the first byte with
// an empty picture, and setting them up is timed too.
void read(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    for (auto _ : state) {
        TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
        TPxBitmap b;
        // Set before the read, so that the decoded rows stay in memory and no temporary file
        // enters the timing.
        b.SetMemoryThreshold(INT64_MAX);
        TIOParamsVals params;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        std::unique_ptr<TPxMask> mask;
        std::int32_t pages = 0;
        ReadTIFF(&b, s, pages, &params, progress, false, mask, true, false, false);
        if (abort) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}

// The file is fetched as an argument, before read starts its loop, so building the shared data is
// not timed here.
void BM_ReadRgbNone(benchmark::State& state) { read(state, data().none); }
void BM_ReadRgbLzw(benchmark::State& state) { read(state, data().lzw); }
void BM_ReadA4G4(benchmark::State& state) { read(state, data().g4); }
void BM_WriteRgbNone(benchmark::State& state) {
    // Passing the size on keeps the encoded result in use, so the compiler cannot drop the work.
    for (auto _ : state) benchmark::DoNotOptimize(encode(data().rgb, pxtcNone).size());
}
void BM_WriteRgbLzw(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(encode(data().rgb, pxtcLzw).size());
}
void BM_WriteA4G4(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(encode(data().page, pxtcG4Fax).size());
}

BENCHMARK(BM_ReadRgbNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRgbLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadA4G4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRgbNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRgbLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteA4G4)->Unit(benchmark::kMillisecond);

}  // namespace
