// Pixel-format conversions of a 12-megapixel photo-like picture: the colour reductions to a
// palette (NeuQuant for 256 colours, median cut for 64) and the ordered dither to one bit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "picture/bitmap.h"
#include "picture/pixel_format.h"
#include "picture/types.h"

namespace {

using namespace trovane;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients in three directions plus per-pixel noise, as a photograph has.
const TPxBitmap& photo() {
    static TPxBitmap* picture = [] {
        auto* b = new TPxBitmap;
        b->SetLocation(pxMemory);
        b->Allocate(kWidth, kHeight, pxRGB24);
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> noise(-12, 12);
        auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        for (int y = 0; y < kHeight; ++y) {
            TRGB* row = reinterpret_cast<TRGB*>(b->ScanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                row[x] = TRGB{clamp(x * 255 / kWidth + noise(rng)), clamp(y * 255 / kHeight + noise(rng)),
                              clamp((x + y) * 255 / (kWidth + kHeight) / 2 + 64 + noise(rng))};
            }
        }
        return b;
    }();
    return *picture;
}

void convert(benchmark::State& state, TPxPixelFormat target, int colours, TPxBWConversion bw) {
    const TPxBitmap& source = photo();
    for (auto _ : state) {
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

void BM_RGB24ToPalette8NeuQuant(benchmark::State& state) { convert(state, pxPalette8, 256, pxbwThreshold); }
void BM_RGB24ToPalette8MedianCut(benchmark::State& state) { convert(state, pxPalette8, 64, pxbwThreshold); }
void BM_RGB24ToBW1Ordered(benchmark::State& state) { convert(state, pxBW1, 256, pxbwOrdered); }

BENCHMARK(BM_RGB24ToPalette8NeuQuant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB24ToPalette8MedianCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB24ToBW1Ordered)->Unit(benchmark::kMillisecond);

}  // namespace
