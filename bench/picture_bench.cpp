// Row access, filling and rectangle copies of the picture in memory and in a temporary file,
// and the resident memory of a picture far above the memory threshold.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_pictures.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"

namespace trovane {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Pictures created while this lives take the threshold that puts them where the argument says.
class StorageScope {
public:
    explicit StorageScope(std::int64_t place) : m_saved(MemoryThresholdOverride) {
        MemoryThresholdOverride = place == pxTempFile ? 0 : 1LL << 40;
    }
    ~StorageScope() { MemoryThresholdOverride = m_saved; }

private:
    std::int64_t m_saved;
};

const char* PlaceName(std::int64_t place) { return place == pxTempFile ? "temp file" : "memory"; }

// Registered first: the peak resident size is the process's, so the
// pictures of the other benchmarks must not be counted in it.
// 20000 x 20000 RGB24 is 1.2 GB: with the default threshold (half the available memory) the
// picture goes to a temporary file whenever it is above it; either way allocating it and
// writing one row must not make the process resident past the threshold.
void BM_AllocateHugeRGB24(benchmark::State& state) {
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = -1;
    std::int64_t threshold = 0;
    int location = -1;
    for (auto _ : state) {
        TPxBitmap b;
        threshold = b.MemoryThreshold();
        b.Allocate(20000, 20000, pxRGB24);
        std::memset(b.ScanLine(19999), 0x7F, static_cast<std::size_t>(b.RowLen()));
        location = b.Location();
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    MemoryThresholdOverride = saved;
    const double peak = bench::PeakResidentBytes();
    state.counters["peak_rss_bytes"] = peak;
    state.counters["threshold_bytes"] = static_cast<double>(threshold);
    state.counters["rss_within_threshold"] =
        peak >= 0 && peak <= static_cast<double>(threshold) ? 1 : 0;
    state.counters["location"] = location;
}
BENCHMARK(BM_AllocateHugeRGB24)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScanLineWalk(benchmark::State& state) {
    StorageScope scope(state.range(0));
    TPxBitmap b;
    b.Allocate(kWidth, kHeight, pxRGB24);
    b.Fill(0x00102030);
    b.AccessFlags = kAccessRead;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = b.ScanLine(y);
            for (int i = 0; i < b.RowLen(); i += 64) sum += row[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(PlaceName(state.range(0)));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.RowLen()) * kHeight);
}
BENCHMARK(BM_ScanLineWalk)->Arg(pxMemory)->Arg(pxTempFile)->Unit(benchmark::kMillisecond);

void BM_Fill(benchmark::State& state) {
    StorageScope scope(state.range(0));
    TPxBitmap b;
    b.Allocate(kWidth, kHeight, pxRGB24);
    int colour = 0;
    for (auto _ : state) b.Fill(++colour & 0xFFFFFF);
    state.SetLabel(PlaceName(state.range(0)));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.RowLen()) * kHeight);
}
BENCHMARK(BM_Fill)->Arg(pxMemory)->Arg(pxTempFile)->Unit(benchmark::kMillisecond);

void BM_CopyRectTo(benchmark::State& state) {
    StorageScope scope(state.range(0));
    TPxBitmap src, dst;
    src.Allocate(kWidth, kHeight, pxRGB24);
    dst.Allocate(kWidth, kHeight, pxRGB24);
    src.Fill(0x00405060);
    for (auto _ : state) src.CopyRectTo(dst, 1, 1, 0, 0, kWidth - 1, kHeight - 1);
    state.SetLabel(PlaceName(state.range(0)));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.RowLen()) * kHeight);
}
BENCHMARK(BM_CopyRectTo)->Arg(pxMemory)->Arg(pxTempFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trovane
