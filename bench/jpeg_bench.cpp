// JPEG decode and encode of a 24-megapixel picture (6000 x 4000) at quality 75.
// With TROVANE_BENCH_SAVE=folder the synthetic picture (source.ppm) and its JPEG (source.jpg)
// are saved there, so that outside tools can be timed on the very same data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/io_params.h"
#include "io/io_progress.h"
#include "io/lib/jpeg_codec.h"
#include "picture/bitmap.h"
#include "picture/streams.h"
#include "platform/stream.h"

using namespace trovane;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth gradients, rings and deterministic grain: compresses like a photograph (about 1.5 bits
// per pixel at quality 75), unlike a flat or purely random picture.
void synthesise(TPxBitmap& b) {
    b.SetLocation(pxMemory);
    b.Allocate(kWidth, kHeight, pxRGB24);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 26) - 32;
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
    std::vector<std::uint8_t> jpeg;
    Data() {
        synthesise(picture);
        jpeg = encode(picture);
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) save(folder);
    }
    static std::vector<std::uint8_t> encode(TPxBitmap& b) {
        TIOParamsVals params;
        params.JpegQuality = 75;
        VectorStream out;
        out.bytes.reserve(std::size_t{32} << 20);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        WriteJPEGStream(out, b, params, progress);
        if (abort) out.bytes.clear();
        return std::move(out.bytes);
    }
    void save(const std::string& folder) {
        std::ofstream ppm(folder + "/source.ppm", std::ios::binary);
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
        std::ofstream jpg(folder + "/source.jpg", std::ios::binary);
        jpg.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
};

Data& data() {
    static Data d;
    return d;
}

void BM_JpegDecode24MP(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        TPxMemStream in(d.jpeg.data(), static_cast<std::int64_t>(d.jpeg.size()));
        TIOParamsVals params;
        TPxBitmap picture;
        picture.SetLocation(pxMemory);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        ReadJPEGStream(in, nullptr, picture, params, progress, false, false, true, false, true);
        if (abort) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(picture.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_JpegDecode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode24MP(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        auto out = Data::encode(d.picture);
        if (out.empty()) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_JpegEncode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
