// Camera RAW decode of a 20-megapixel DNG (5472 x 3648, 12-bit RGGB), full size (argument 0)
// and half size (argument 1), to the 8-bit picture. With TROVANE_BENCH_SAVE=folder the DNG is
// saved there (raw_20mp.dng), so that dcraw_emu can be timed on the very same file
// ("dcraw_emu -q 0 -T" and "-q 0 -h -T").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/lib/raw_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "tests/io/dng_fixture.h"

using namespace trovane;

namespace {

constexpr int kWidth = 5472;
constexpr int kHeight = 3648;

const std::vector<std::uint8_t>& dng() {
    static const std::vector<std::uint8_t> file = [] {
        fixtures::Dng d;
        d.w = kWidth;
        d.h = kHeight;
        d.photo = true;
        std::vector<std::uint8_t> f = d.build();
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE"))
            bench::save_bytes(f, std::string(folder) + "/raw_20mp.dng");
        return f;
    }();
    return file;
}

void BM_RawDecode20MP(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = dng();
    for (auto _ : state) {
        TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
        TIOParamsVals params;
        params.RawHalfSize = state.range(0) != 0;
        TPxBitmap picture;
        picture.SetLocation(pxMemory);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        ReadRAW(in, picture, params, progress, false);
        if (abort) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_RawDecode20MP)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
