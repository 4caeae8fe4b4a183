#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "picture/bitmap.h"
#include "picture/resample.h"
#include "picture/resample_simd.h"

namespace {

using namespace trovane;

// A 24-megapixel camera frame (6000 x 4000) with detail on every scale, so no filter meets
// constant runs.
const TPxBitmap& camera_frame() {
    static const std::unique_ptr<TPxBitmap> frame = [] {
        auto b = std::make_unique<TPxBitmap>();
        b->Allocate(6000, 4000, pxRGB24);
        for (int y = 0; y < b->Height(); ++y) {
            std::uint8_t* row = b->ScanLine(y);
            for (int x = 0; x < b->Width(); ++x) {
                const std::uint32_t h = (static_cast<std::uint32_t>(x) * 2654435761u) ^
                                        (static_cast<std::uint32_t>(y) * 40503u);
                row[3 * x] = static_cast<std::uint8_t>(x + (h >> 28));
                row[3 * x + 1] = static_cast<std::uint8_t>(y + (h >> 27));
                row[3 * x + 2] = static_cast<std::uint8_t>((x ^ y) + (h >> 26));
            }
        }
        return b;
    }();
    return *frame;
}

// The converter's resize action: 6000 x 4000 to 1600 px wide, aspect kept (1600 x 1066).
void resize_to_1600(benchmark::State& state, TResampleFilter filter) {
    TPxBitmap& source = const_cast<TPxBitmap&>(camera_frame());
    const int w = 1600;
    const int h = static_cast<int>(static_cast<std::int64_t>(source.Height()) * w / source.Width());
    for (auto _ : state) {
        TPxBitmap dest;
        dest.Allocate(w, h, pxRGB24);
        ResampleBitmap(source, dest, filter);
        benchmark::DoNotOptimize(dest.ScanLine(h / 2)[w]);
    }
    state.SetItemsProcessed(state.iterations() * source.Width() * source.Height());
}

void BM_ResizeLanczos3_24MP_To1600(benchmark::State& state) { resize_to_1600(state, rfLanczos3); }
BENCHMARK(BM_ResizeLanczos3_24MP_To1600)->Unit(benchmark::kMillisecond);

// The same resize at each vector level (0 plain, 1 SSE4.1, 2 AVX2; a level the processor
// lacks falls back to the best it has, and the label says which ran).
void BM_ResizeLanczos3_24MP_To1600_Level(benchmark::State& state) {
    ForceResampleSimd(static_cast<TResampleSimd>(state.range(0)));
    state.SetLabel("level " + std::to_string(static_cast<int>(ResampleSimdLevel())));
    resize_to_1600(state, rfLanczos3);
    ResetResampleSimd();
}
BENCHMARK(BM_ResizeLanczos3_24MP_To1600_Level)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_ResizeFastLinear_24MP_To1600(benchmark::State& state) {
    resize_to_1600(state, rfFastLinear);
}
BENCHMARK(BM_ResizeFastLinear_24MP_To1600)->Unit(benchmark::kMillisecond);

void BM_ResizeBilinear_24MP_To1600(benchmark::State& state) { resize_to_1600(state, rfBilinear); }
BENCHMARK(BM_ResizeBilinear_24MP_To1600)->Unit(benchmark::kMillisecond);

// Enlarging runs the other branch of the contributor lists (window = support).
void BM_EnlargeLanczos3_1MP_To4MP(benchmark::State& state) {
    TPxBitmap source;
    source.Allocate(1200, 800, pxRGB24);
    const TPxBitmap& frame = camera_frame();
    for (int y = 0; y < source.Height(); ++y)
        std::copy_n(frame.ScanLine(y), source.Width() * 3, source.ScanLine(y));
    for (auto _ : state) {
        TPxBitmap dest;
        dest.Allocate(2400, 1600, pxRGB24);
        ResampleBitmap(source, dest, rfLanczos3);
        benchmark::DoNotOptimize(dest.ScanLine(800)[2400]);
    }
}
BENCHMARK(BM_EnlargeLanczos3_1MP_To4MP)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The fill before a filter on a picture with alpha: a 24-megapixel logo whose opaque disc
// leaves about half of every row, and whole rows at the top and bottom, transparent.
void BM_FillTransparentFromVisible_24MP(benchmark::State& state) {
    TPxBitmap picture;
    picture.Assign(camera_frame());
    TPxBitmap& alpha = *picture.AlphaChannel();
    const std::int64_t cx = picture.Width() / 2, cy = picture.Height() / 2, r = 1800;
    for (int y = 0; y < alpha.Height(); ++y) {
        std::uint8_t* a = alpha.ScanLine(y);
        for (int x = 0; x < alpha.Width(); ++x)
            a[x] = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r ? 255 : 0;
    }
    for (auto _ : state) {
        FillTransparentFromVisible(picture);
        benchmark::DoNotOptimize(picture.ScanLine(0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * picture.Width() * picture.Height());
}
BENCHMARK(BM_FillTransparentFromVisible_24MP)->Unit(benchmark::kMillisecond);

}  // namespace
