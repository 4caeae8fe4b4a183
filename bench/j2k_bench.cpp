// JPEG 2000 decode and encode of a 12-megapixel RGB picture (4000 x 3000), lossless
// (argument 0) and at rate 0.1 (argument 1), both as JP2 files on one thread. With
// TROVANE_BENCH_SAVE=folder the picture (j2k_source.ppm) and its files (j2k_lossless.jp2,
// j2k_rate01.jp2) are saved there, so that opj_decompress and opj_compress can be timed on
// the very same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/lib/j2k_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/stream.h"

using namespace trovane;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Argument 0 gives 1.0 and any other value gives 0.1. The Data constructor passes its array index
// through the same function, so files[n] holds the encoding that benchmark argument n asks for.
double rate_of(std::int64_t arg) { return arg == 0 ? 1.0 : 0.1; }

// Returns the finished file, or an empty vector when the abort flag was raised, which is how the
// encode benchmark detects a failure. The bytes are copied out because the memory stream ends with
// this function, and that copy counts in the measured encode time.
std::vector<std::uint8_t> encode(TPxBitmap& b, double rate) {
    TIOParamsVals params;
    params.J2kRate = rate;
    platform::TMemoryStream out;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteJ2000(out, b, params, progress, kJ2kFormatJp2);
    if (abort) return {};
    const auto* p = static_cast<const std::uint8_t*>(out.Memory());
    return std::vector<std::uint8_t>(p, p + out.Size());
}

struct Data {
    TPxBitmap picture;
    std::vector<std::uint8_t> files[2];
    Data() {
        bench::synthesise_photo(picture, kWidth, kHeight, 3);
        for (int i = 0; i < 2; ++i) files[i] = encode(picture, rate_of(i));
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) {
            bench::save_ppm(picture, std::string(folder) + "/j2k_source.ppm");
            bench::save_bytes(files[0], std::string(folder) + "/j2k_lossless.jp2");
            bench::save_bytes(files[1], std::string(folder) + "/j2k_rate01.jp2");
        }
    }
};

// Built on the first call. Both benchmarks make that call before their loop, so drawing the
// picture, the two encodes and any saving stay out of the timings.
Data& data() {
    static Data d;
    return d;
}

void BM_J2kDecode12MP(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = data().files[state.range(0)];
    for (auto _ : state) {
        // Stream, parameters and bitmap are new in each pass, so setting them up and releasing
        // them is timed along with the decode.
        TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
        TIOParamsVals params;
        TPxBitmap picture;
        picture.SetLocation(pxMemory);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        ReadJ2000(in, picture, params, progress, false);
        if (abort) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.ScanLine(0));
    }
    state.counters["bytes"] = static_cast<double>(file.size());
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
// The arguments index the two entries of Data::files, so a further one needs a larger array and
// its own rate. With three fixed passes each case counts 3 x 12,000,000 = 36,000,000 pixels.
BENCHMARK(BM_J2kDecode12MP)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_J2kEncode12MP(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        const auto out = encode(d.picture, rate_of(state.range(0)));
        if (out.empty()) state.SkipWithError("encode failed");
        // Each pass overwrites the counter, so the report shows the size from the last one.
        state.counters["bytes"] = static_cast<double>(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_J2kEncode12MP)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
