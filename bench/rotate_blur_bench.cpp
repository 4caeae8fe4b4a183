// Rotation by a quarter and by 30 degrees (antialiased, bilinear) and the gaussian blur of a
// 24-megapixel colour picture in memory, through the image-operation object without undo
// snapshots. Compare with ImageMagick on the same picture:
//   convert -limit thread 1 in.ppm -rotate 90 out.ppm   (and -rotate 30, -blur 0x2)
// minus the time of `convert -limit thread 1 in.ppm out.ppm` for reading and writing.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/bench_pictures.h"
#include "picture/bitmap.h"
#include "picture/blur.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "picture/rotate.h"

namespace trovane {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Kept in memory whatever the threshold: the operations are timed, not the temporary file.
std::unique_ptr<TPxBitmap> photo() {
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = std::int64_t{1} << 40;
    auto b = std::make_unique<TPxBitmap>();
    bench::synthesise_photo(*b, kWidth, kHeight, 4);
    MemoryThresholdOverride = saved;
    return b;
}

template <class Op>
void run(benchmark::State& state, Op op) {
    const auto original = photo();
    TPxBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.SetMemoryThreshold(std::int64_t{1} << 40);
        work.SetLocation(pxMemory);
        work.Assign(*original);
        TImagingProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&work);
        state.ResumeTiming();
        op(proc);
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Rotate90(benchmark::State& state) {
    run(state, [](TImagingProc& proc) { Rotate(proc, 90, true, 1, 0xFFFFFF); });
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate30Antialiased(benchmark::State& state) {
    run(state, [](TImagingProc& proc) { Rotate(proc, 30, true, 1, 0xFFFFFF); });
}
BENCHMARK(BM_Rotate30Antialiased)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate30Shears(benchmark::State& state) {
    run(state, [](TImagingProc& proc) { Rotate(proc, 30, true, 0, 0xFFFFFF); });
}
BENCHMARK(BM_Rotate30Shears)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlurRadius2(benchmark::State& state) {
    run(state, [](TImagingProc& proc) { Blur(proc, 2); });
}
BENCHMARK(BM_BlurRadius2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace trovane
