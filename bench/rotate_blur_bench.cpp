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

// A 20000 x 20000 picture kept in a temporary file (threshold 1 MB) turned by a quarter and by
// 30 degrees, both ways of antialiasing: the peak resident set of the turn alone stays at a few
// bands of rows, far below the picture's 1.2 GB.
void BM_RotateHugeTemporaryFile(benchmark::State& state) {
    const double angle = static_cast<double>(state.range(0));
    const auto method = static_cast<std::uint8_t>(state.range(1));
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = std::int64_t{1} << 20;
    double peak = -1, before = -1;
    for (auto _ : state) {
        state.PauseTiming();
        TPxBitmap b;
        b.Allocate(20000, 20000, pxRGB24);
        for (int y = 0; y < 20000; y += 97)
            std::memset(b.ScanLine(y), y & 255, static_cast<std::size_t>(b.RowLen()));
        b.UnmapAllRows();
        TImagingProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&b);
        bench::ResetPeakResident();
        before = bench::PeakResidentBytes();
        state.ResumeTiming();
        Rotate(proc, angle, true, method, 0xFFFFFF);
        peak = bench::PeakResidentBytes();
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    MemoryThresholdOverride = saved;
    state.counters["peak_rss_mb"] = peak / 1e6;
    state.counters["rss_before_mb"] = before / 1e6;
}
BENCHMARK(BM_RotateHugeTemporaryFile)
    ->Args({90, 1})
    ->Args({30, 1})
    ->Args({30, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BlurRadius2(benchmark::State& state) {
    run(state, [](TImagingProc& proc) { Blur(proc, 2); });
}
BENCHMARK(BM_BlurRadius2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace trovane
