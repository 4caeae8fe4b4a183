// PNG decode and encode of a 12-megapixel RGB picture (4000 x 3000) with the default options
// (compression level 5, row filter None); the encode also runs with the Paeth filter and with
// the library's adaptive choice (argument 2 and 3), which compress this picture far better. With TROVANE_BENCH_SAVE=folder the synthetic picture
// (png_source.ppm) and its PNG (png_source.png) are saved there, so that outside tools can be
// timed on the very same data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "io/io_params.h"
#include "io/io_progress.h"
#include "io/lib/png_codec.h"
#include "picture/bitmap.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"

using namespace trovane;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients, rings and a little deterministic grain: neither flat nor random.
void synthesise(TPxBitmap& b) {
    b.SetLocation(pxMemory);
    b.Allocate(kWidth, kHeight, pxRGB24);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 29) - 4;
            const int cx = x - kWidth / 2, cy = y - kHeight / 2;
            const int ring = ((cx * cx + cy * cy) >> 12) & 255;
            row[3 * x + 0] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + grain, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(ring + grain, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + grain, 0, 255));
        }
    }
}

// Collects what the writer writes; sized ahead so that the timing holds no regrowth.
class VectorStream : public platform::TStream {
public:
    std::vector<std::uint8_t> bytes;
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return static_cast<std::int64_t>(bytes.size()); }
};

struct Data {
    TPxBitmap picture;
    std::vector<std::uint8_t> png;
    Data() {
        synthesise(picture);
        png = encode(picture);
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) save(folder);
    }
    static std::vector<std::uint8_t> encode(TPxBitmap& b, int filter = pxpfNone) {
        TIOParamsVals params;
        params.PngFilter = static_cast<TPxPngFilter>(filter);
        VectorStream out;
        out.bytes.reserve(std::size_t{40} << 20);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        WritePNGStream(out, b, params, progress, nullptr);
        if (abort) out.bytes.clear();
        return std::move(out.bytes);
    }
    void save(const std::string& folder) {
        std::ofstream ppm(folder + "/png_source.ppm", std::ios::binary);
        ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        std::vector<char> rgb(static_cast<std::size_t>(kWidth) * 3);
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                rgb[3 * x + 0] = static_cast<char>(row[3 * x + 2]);
                rgb[3 * x + 1] = static_cast<char>(row[3 * x + 1]);
                rgb[3 * x + 2] = static_cast<char>(row[3 * x + 0]);
            }
            ppm.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
        }
        std::ofstream out(folder + "/png_source.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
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
BENCHMARK(BM_PngEncode12MP)->Arg(pxpfNone)->Arg(pxpfPaeth)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
