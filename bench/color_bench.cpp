// Colour counting and reduction on a 12-megapixel photo-like picture, the two steps the
// converter runs on every page it reduces before saving.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/bench_pictures.h"
#include "picture/bitmap.h"
#include "picture/imaging_proc.h"

namespace {

using namespace trovane;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Grain of +-8 levels per channel, as a camera sensor gives.
std::unique_ptr<TPxBitmap> make_photo() {
    auto b = std::make_unique<TPxBitmap>();
    bench::synthesise_photo(*b, kWidth, kHeight, 4);
    return b;
}

const TPxBitmap& photo() {
    static const std::unique_ptr<TPxBitmap> picture = make_photo();
    return *picture;
}

void BM_CountColors(benchmark::State& state) {
    TPxBitmap picture;
    picture.Assign(photo());
    TImagingProc proc;
    proc.SetAttachedPxBitmap(&picture);
    int count = 0;
    for (auto _ : state) {
        count = proc.CountColors();
        benchmark::DoNotOptimize(count);
    }
    state.counters["colours"] = count;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CountColors)->Unit(benchmark::kMillisecond);

// Without the undo snapshot: the reduction alone.
void BM_ConvertTo256(benchmark::State& state) {
    TPxBitmap picture;
    for (auto _ : state) {
        state.PauseTiming();
        picture.Assign(photo());
        TImagingProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&picture);
        state.ResumeTiming();
        proc.ConvertTo(256, pxbwThreshold);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ConvertTo256)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
