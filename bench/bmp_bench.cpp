// Load and save of a 6000 x 4000 BMP, 24-bit and 8-bit RLE, through files in the temporary
// folder (the way a conversion reads and writes them).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "io/bmp_codec.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "platform/stream.h"

namespace trovane {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::string temp_name(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("trovane_bmp_bench_" + std::to_string(::getpid()) + name))
        .string();
}

// Bands of 200 colours, 40 pixels wide, shifted every 30 rows: runs for RLE, no exact
// repetition between neighbouring rows.
void make_picture(TPxBitmap& b) {
    // x / 40 reaches 149 and y / 30 reaches 133, so their sum must be wrapped to stay within 200
    // colours, few enough for an 8-bit palette.
    b.Allocate(kWidth, kHeight, pxRGB24);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            // At x = 80, y = 60 this gives 2 + 2 = 4 and the pixel {4, 251, 28}. Larger k wrap in
            // the third component: 100 * 7 = 700 is stored as 188.
            const int k = (x / 40 + y / 30) % 200;
            row[x] = TRGB{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                          static_cast<std::uint8_t>(k * 7)};
        }
    }
}

// The result comes only from the abort flag that WriteBMP can reach through progress. The same
// picture serves both kinds; with rle8 false the params keep their defaults.
bool write_file(const std::string& name, TPxBitmap& b, bool rle8) {
    TIOParamsVals params(nullptr);
    if (rle8) {
        params.SamplesPerPixel = 1;
        params.BmpRleCompressed = true;
    }
    bool abort = false;
    TPxIOProgress progress;
    // progress holds a pointer to the local flag, so abort must outlive the WriteBMP call.
    progress.AbortFlag = &abort;
    platform::TFileStream out(name, platform::fmCreate);
    WriteBMP(out, b, params, progress);
    return !abort;
}

// One file per kind, made once and removed when the program ends.
struct SampleFiles {
    // Index 0 is the 24-bit file and 1 the RLE file. An empty name means that the file was not
    // asked for, and the destructor passes over it.
    std::string names[2];
    ~SampleFiles() {
        for (const std::string& n : names)
            if (!n.empty()) std::remove(n.c_str());
    }
};

// The file is made on the first request for its kind. Callers ask before their timing loop, so
// drawing and writing the picture stay out of the load figures.
const std::string& sample_file(bool rle8) {
    static SampleFiles files;
    std::string& name = files.names[rle8 ? 1 : 0];
    if (name.empty()) {
        name = temp_name(rle8 ? "_rle8.bmp" : "_24.bmp");
        TPxBitmap b;
        make_picture(b);
        write_file(name, b, rle8);
    }
    return name;
}

void BM_LoadBmp(benchmark::State& state) {
    const bool rle8 = state.range(0) != 0;
    const std::string& name = sample_file(rle8);
    for (auto _ : state) {
        // Stream, bitmap and params are new in each iteration, so opening the file and setting up
        // the picture count as part of a load.
        platform::TFileStream in(name, platform::fmOpenRead);
        TPxBitmap b;
        TIOParamsVals params(nullptr);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        std::unique_ptr<TPxMask> mask;
        ReadBMP(in, b, 0, params, progress, false, mask, false);
        if (abort) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(b.ScanLine(kHeight / 2));
    }
    state.SetLabel(rle8 ? "8-bit RLE to 24-bit picture" : "24-bit");
    // Items are pixels, 24 million per iteration. iterations() comes first so that the product is
    // computed in 64 bits.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LoadBmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveBmp(benchmark::State& state) {
    const bool rle8 = state.range(0) != 0;
    TPxBitmap b;
    make_picture(b);
    const std::string name = temp_name("_out.bmp");
    for (auto _ : state) {
        if (!write_file(name, b, rle8)) state.SkipWithError("write failed");
    }
    std::remove(name.c_str());
    state.SetLabel(rle8 ? "24-bit picture to 8-bit RLE" : "24-bit");
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_SaveBmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trovane
