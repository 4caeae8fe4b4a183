// Colour counting and reduction on a 12-megapixel photo-like picture, the two steps the
// converter runs on every page it reduces before saving.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "picture/bitmap.h"
#include "picture/imaging_proc.h"

namespace {

using namespace trovane;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with sensor-like noise of +-8 levels per channel.
std::unique_ptr<TPxBitmap> make_photo() {
    auto b = std::make_unique<TPxBitmap>();
    b->Allocate(kWidth, kHeight, pxRGB24);
    std::uint32_t state = 0x9E3779B9u;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % 17) - 8;
    };
    auto level = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const int r = x * 255 / kWidth;
            const int g = y * 255 / kHeight;
            const int bl = 128 + (x - y) * 96 / kWidth;
            p[0] = level(bl + noise());
            p[1] = level(g + noise());
            p[2] = level(r + noise());
        }
    }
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
