#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_pictures.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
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

// FNV-1a of every row's pixel bytes, to compare the output of two builds.
std::uint64_t picture_hash(const TPxBitmap& b) {
    std::uint64_t h = 14695981039346656037ull;
    const auto bytes = static_cast<std::size_t>(b.Width()) * 3;
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (std::size_t i = 0; i < bytes; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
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
        state.PauseTiming();
        state.SetLabel("hash " + hex(picture_hash(dest)));
        state.ResumeTiming();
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

// The fast linear resize of a 20000 x 20000 picture kept in a temporary file (threshold
// 1 MB) to half its size, to half its width or its height alone (as the load-time
// square-pixel scaling does) and up to 25000 x 25000: the peak resident set of the resize
// alone, and a hash of the result (the label) to compare builds.
void BM_FastLinearHugeTemporaryFile(benchmark::State& state) {
    const auto w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = std::int64_t{1} << 20;
    double peak = -1, before = -1;
    std::uint64_t hash = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TPxBitmap b;
        b.Allocate(20000, 20000, pxRGB24);
        for (int y = 0; y < 20000; ++y) {
            std::uint8_t* row = b.ScanLine(y);
            for (int x = 0; x < 60000; x += 7) row[x] = static_cast<std::uint8_t>(x ^ y);
        }
        b.UnmapAllRows();
        TImagingProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&b);
        bench::ResetPeakResident();
        before = bench::PeakResidentBytes();
        state.ResumeTiming();
        Resample(proc, w, h, rfFastLinear);
        peak = bench::PeakResidentBytes();
        state.PauseTiming();
        hash = picture_hash(b);
        state.ResumeTiming();
    }
    MemoryThresholdOverride = saved;
    state.counters["peak_rss_mb"] = peak / 1e6;
    state.counters["rss_before_mb"] = before / 1e6;
    state.SetLabel("hash " + hex(hash));
}
BENCHMARK(BM_FastLinearHugeTemporaryFile)
    ->Args({10000, 10000})
    ->Args({10000, 20000})
    ->Args({20000, 10000})
    ->Args({25000, 25000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
