// Load and save of a 6000 x 4000 PPM (raw, 8 and 16 bits a sample) through files in the
// temporary folder, and the load of a 1500 x 1000 plain (text) PPM.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "io/io_params.h"
#include "io/pnm_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"

namespace trovane {
namespace {

// The process id keeps two runs at the same time apart. The argument is joined straight after it,
// so callers bring their own underscore and extension: with id 1234, "_0.ppm" ends in
// trovane_pnm_bench_1234_0.ppm.
std::string temp_name(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("trovane_pnm_bench_" + std::to_string(::getpid()) + name))
        .string();
}

// Samples wrap at 256 through the casts: the pixel at x = 300, y = 5 gets 44, 5 and 41 (300 ^ 5 is
// 297).
void make_picture(TPxBitmap& b, int w, int h) {
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = TRGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(x ^ y)};
    }
}

// Success is read from the abort flag, which the writer reaches through the progress record. The
// stream is a local, so it is gone before a caller opens the name again.
bool write_file(const std::string& name, TPxBitmap& b, int bits) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = bits;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    platform::TFileStream out(name, platform::fmCreate);
    WritePNM(out, b, params, progress);
    return !abort;
}

// The plain file is written by hand: the writer makes raw files only.
void write_plain(const std::string& name, int w, int h) {
    FILE* f = std::fopen(name.c_str(), "wb");
    std::fprintf(f, "P3\n%d %d\n255\n", w, h);
    // The masks give the same samples as the casts in make_picture, within the header's maximum of
    // 255. Each row is one text line: a space follows every pixel but the last, which gets the
    // line end.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::fprintf(f, "%d %d %d%c", x & 255, y & 255, (x ^ y) & 255, x + 1 == w ? '\n' : ' ');
    std::fclose(f);
}

// An empty name means that the file has not been made yet, so the destructor skips it. The one
// instance is static, which puts the removal at normal program exit.
struct SampleFiles {
    std::string names[3];
    ~SampleFiles() {
        for (const std::string& n : names)
            if (!n.empty()) std::remove(n.c_str());
    }
};

// 0: raw 8 bits, 1: raw 16 bits, 2: plain.
const std::string& sample_file(int kind) {
    static SampleFiles files;
    // A reference into the static array, so the name set below is remembered and later calls
    // return the existing file without writing it again. The kind must be 0 to 2, the bounds of
    // the array.
    std::string& name = files.names[kind];
    if (name.empty()) {
        name = temp_name("_" + std::to_string(kind) + ".ppm");
        if (kind == 2) {
            write_plain(name, 1500, 1000);
        } else {
            TPxBitmap b;
            make_picture(b, 6000, 4000);
            write_file(name, b, kind == 1 ? 16 : 8);
        }
    }
    return name;
}

void BM_LoadPnm(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // Fetched ahead of the loop, so making the sample file is not timed.
    const std::string& name = sample_file(kind);
    std::int64_t pixels = 0;
    for (auto _ : state) {
        platform::TFileStream in(name, platform::fmOpenRead);
        TPxBitmap b;
        TIOParamsVals params(nullptr);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        ReadPNM(in, b, params, progress, false);
        if (abort) state.SkipWithError("read failed");
        // Taken from the decoded picture because the samples differ in size: 24,000,000 pixels for
        // the raw files, 1,500,000 for the plain one.
        pixels = static_cast<std::int64_t>(b.Width()) * b.Height();
        benchmark::DoNotOptimize(b.ScanLine(b.Height() / 2));
    }
    state.SetLabel(kind == 0 ? "raw 8-bit" : (kind == 1 ? "raw 16-bit" : "plain"));
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_LoadPnm)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SavePnm(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    TPxBitmap b;
    make_picture(b, 6000, 4000);
    const std::string name = temp_name("_out.ppm");
    // Every pass writes to the same name, so one removal after the loop is enough. Opening the
    // file is part of the measured time.
    for (auto _ : state)
        if (!write_file(name, b, bits)) state.SkipWithError("write failed");
    std::remove(name.c_str());
    state.SetLabel(bits == 16 ? "raw 16-bit" : "raw 8-bit");
    // The 64-bit iteration count comes first, so the whole product is 64-bit; 100 passes already
    // make 2,400,000,000, too much for a 32-bit int.
    state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
BENCHMARK(BM_SavePnm)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trovane
