// PNG decode and encode of a 12-megapixel RGB picture (4000 x 3000) with the default options
// (compression level 5, row filter None); the encode also runs with the Paeth filter and with
// the library's adaptive choice (argument 2 and 3), which compress this picture far better. With
// TROVANE_BENCH_SAVE=folder the synthetic picture (png_source.ppm) and its PNG (png_source.png) are
// saved there, so that outside tools can be timed on the very same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/lib/png_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"

using namespace trovane;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Data {
    TPxBitmap picture;
    std::vector<std::uint8_t> png;
    Data() {
        bench::synthesise_photo(picture, kWidth, kHeight, 3);
        png = encode(picture);
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) save(folder);
    }
    static std::vector<std::uint8_t> encode(TPxBitmap& b, int filter = pxpfNone) {
        TIOParamsVals params;
        params.PngFilter = static_cast<TPxPngFilter>(filter);
        bench::VectorStream out;
        out.bytes.reserve(std::size_t{40} << 20);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        WritePNGStream(out, b, params, progress, nullptr);
        if (abort) out.bytes.clear();
        return std::move(out.bytes);
    }
    void save(const std::string& folder) {
        bench::save_ppm(picture, folder + "/png_source.ppm");
        bench::save_bytes(png, folder + "/png_source.png");
    }
};

Data& data() {
    static Data d;
    return d;
}

void BM_PngDecode12MP(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        TPxMemStream in(d.png.data(), static_cast<std::int64_t>(d.png.size()));
        TIOParamsVals params;
        TPxBitmap picture;
        picture.SetLocation(pxMemory);
        std::unique_ptr<TPxMask> mask;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        ReadPNGStream(in, picture, params, progress, false, mask, false);
        if (abort) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PngDecode12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncode12MP(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        auto out = Data::encode(d.picture, static_cast<int>(state.range(0)));
        if (out.empty()) state.SkipWithError("encode failed");
        state.counters["bytes"] = static_cast<double>(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PngEncode12MP)
    ->Arg(pxpfNone)
    ->Arg(pxpfPaeth)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
