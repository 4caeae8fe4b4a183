// Pixel-format conversions of a 12-megapixel photo-like picture: the colour reductions to a
// palette (NeuQuant for 256 colours, median cut for 64) and the ordered dither to one bit.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_pictures.h"
#include "picture/bitmap.h"
#include "picture/pixel_format.h"
#include "picture/types.h"

namespace {

using namespace trovane;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Made on first use, which convert reaches before its loop, and never deleted, so no destructor
// runs for it at exit. The const reference lets the three benchmarks share one source unchanged.
const TPxBitmap& photo() {
    static TPxBitmap* picture = [] {
        auto* b = new TPxBitmap;
        bench::synthesise_photo(*b, kWidth, kHeight, 5);
        return b;
    }();
    return *picture;
}

void convert(benchmark::State& state, TPxPixelFormat target, int colours, TPxBWConversion bw) {
    const TPxBitmap& source = photo();
    for (auto _ : state) {
        // SetPixelFormat changes the bitmap in place, so each pass needs a fresh copy of the
        // source. Copying and choosing the options happen with the clock stopped; the conversion
        // and the release of the bitmap are timed.
        state.PauseTiming();
        TPxBitmap b;
        b.SetLocation(pxMemory);
        b.Assign(source);
        b.SetQuantizeColors(colours);
        b.SetBWConversion(bw);
        state.ResumeTiming();
        b.SetPixelFormat(target);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// The two palette benchmarks differ only in the colour count, 256 here and 64 in the next, so that
// number alone selects the reduction method.
void BM_RGB24ToPalette8NeuQuant(benchmark::State& state) {
    convert(state, pxPalette8, 256, pxbwThreshold);
}
void BM_RGB24ToPalette8MedianCut(benchmark::State& state) {
    convert(state, pxPalette8, 64, pxbwThreshold);
}
void BM_RGB24ToBW1Ordered(benchmark::State& state) { convert(state, pxBW1, 256, pxbwOrdered); }

BENCHMARK(BM_RGB24ToPalette8NeuQuant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB24ToPalette8MedianCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB24ToBW1Ordered)->Unit(benchmark::kMillisecond);

}  // namespace
