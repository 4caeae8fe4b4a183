// JPEG decode and encode of a 24-megapixel picture (6000 x 4000) at quality 75.
// With TROVANE_BENCH_SAVE=folder the synthetic picture (source.ppm) and its JPEG (source.jpg)
// are saved there, so that outside tools can be timed on the very same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/lib/jpeg_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"

using namespace trovane;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Data {
    TPxBitmap picture;
    std::vector<std::uint8_t> jpeg;
    Data() {
        bench::synthesise_photo(picture, kWidth, kHeight,
                                6);  // about 1.5 bits per pixel at quality 75
        // Needs the finished picture, and must itself come before save, which writes both.
        jpeg = encode(picture);
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) save(folder);
    }
    // Shared by the constructor and the encode benchmark, so the JPEG being decoded comes from the
    // same settings as the encode being timed. An empty result means that the writer aborted.
    static std::vector<std::uint8_t> encode(TPxBitmap& b) {
        TIOParamsVals params;
        params.JpegQuality = 75;
        bench::VectorStream out;
        // 32 MiB is well above the expected size: 24,000,000 pixels at about 1.5 bits make some
        // 4.5 MB. The buffer therefore need not grow and move its contents during the timed
        // encode.
        out.bytes.reserve(std::size_t{32} << 20);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        WriteJPEGStream(out, b, params, progress);
        // Drops partial output, so that callers can test for failure with empty() alone.
        if (abort) out.bytes.clear();
        // A member of a local object is not moved implicitly on return; without std::move the
        // whole JPEG would be copied within the timed loop.
        return std::move(out.bytes);
    }
    void save(const std::string& folder) {
        bench::save_ppm(picture, folder + "/source.ppm");
        bench::save_bytes(jpeg, folder + "/source.jpg");
    }
};

Data& data() {
    static Data d;
    return d;
}

void BM_JpegDecode24MP(benchmark::State& state) {
    // Fetched ahead of the loop, since the first call builds the picture and its JPEG.
    Data& d = data();
    for (auto _ : state) {
        TPxMemStream in(d.jpeg.data(), static_cast<std::int64_t>(d.jpeg.size()));
        TIOParamsVals params;
        TPxBitmap picture;
        picture.SetLocation(pxMemory);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        ReadJPEGStream(in, nullptr, picture, params, progress, {.ReadMeta = true, .DropICC = true});
        if (abort) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.ScanLine(0));
    }
    // Items are pixels. iterations() comes first and is 64 bits wide, which keeps the product from
    // overflowing int after 89 passes.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_JpegDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode24MP(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        auto out = Data::encode(d.picture);
        if (out.empty()) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_JpegEncode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
