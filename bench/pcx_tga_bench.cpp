// Load and save of a 12-megapixel (4000 x 3000) picture as 24-bit run-length PCX and TGA,
// through files in the temporary folder (the way a conversion reads and writes them). Two
// pictures: bands of flat colour (long runs) and a synthetic photograph (hardly any).
// With TROVANE_BENCH_DIR set, the sample files and a PPM of each picture stay in that folder,
// so that ImageMagick can be timed on the same files:
//   convert -limit thread 1 bands.pcx null:                       (read)
//   convert -limit thread 1 bands.mpc -compress RLE bands-im.pcx  (write, minus the time of
//   convert -limit thread 1 bands.mpc null:)                      (the same for .tga)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/pcx_codec.h"
#include "io/tga_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "platform/stream.h"

namespace trovane {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const char* keep_dir() { return std::getenv("TROVANE_BENCH_DIR"); }

std::string file_name(const std::string& name) {
    if (keep_dir() != nullptr) return (std::filesystem::path(keep_dir()) / name).string();
    return (std::filesystem::temp_directory_path() /
            ("trovane_pcx_tga_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Bands of 200 colours, 40 pixels wide, shifted every 30 rows.
void make_bands(TPxBitmap& b) {
    b.SetLocation(pxMemory);
    b.Allocate(kWidth, kHeight, pxRGB24);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const int k = (x / 40 + y / 30) % 200;
            row[x] = TRGB{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                          static_cast<std::uint8_t>(k * 7)};
        }
    }
}

void make_picture(TPxBitmap& b, bool photo) {
    if (photo)
        bench::synthesise_photo(b, kWidth, kHeight, 3);
    else
        make_bands(b);
}

bool write_file(const std::string& name, TPxBitmap& b, bool tga) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.PcxCompressed = true;
    params.TgaCompressed = true;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    platform::TFileStream out(name, platform::fmCreate);
    if (tga)
        WriteTGA(out, b, params, progress, nullptr);
    else
        WritePCX(out, b, params, progress);
    return !abort;
}

const char* kind_name(bool tga, bool photo) {
    static const char* names[2][2] = {{"bands.pcx", "photo.pcx"}, {"bands.tga", "photo.tga"}};
    return names[tga ? 1 : 0][photo ? 1 : 0];
}

// One file per kind, made once and removed when the program ends (unless kept).
struct SampleFiles {
    std::string names[2][2];
    ~SampleFiles() {
        if (keep_dir() != nullptr) return;
        for (auto& row : names)
            for (const std::string& n : row)
                if (!n.empty()) std::remove(n.c_str());
    }
};

const std::string& sample_file(bool tga, bool photo) {
    static SampleFiles files;
    std::string& name = files.names[tga ? 1 : 0][photo ? 1 : 0];
    if (name.empty()) {
        name = file_name(kind_name(tga, photo));
        TPxBitmap b;
        make_picture(b, photo);
        write_file(name, b, tga);
        if (keep_dir() != nullptr) bench::save_ppm(b, file_name(photo ? "photo.ppm" : "bands.ppm"));
    }
    return name;
}

void BM_Load(benchmark::State& state) {
    const bool tga = state.range(0) != 0;
    const bool photo = state.range(1) != 0;
    const std::string& name = sample_file(tga, photo);
    for (auto _ : state) {
        platform::TFileStream in(name, platform::fmOpenRead);
        TPxBitmap b;
        b.SetLocation(pxMemory);
        TIOParamsVals params(nullptr);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        if (tga) {
            std::unique_ptr<TPxMask> mask;
            ReadTGA(in, b, params, progress, false, mask, false);
        } else {
            ReadPCX(in, b, params, in.Size(), progress, false);
        }
        if (abort) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(b.ScanLine(kHeight / 2));
    }
    state.SetLabel(kind_name(tga, photo));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Load)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(
    benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
    const bool tga = state.range(0) != 0;
    const bool photo = state.range(1) != 0;
    TPxBitmap b;
    make_picture(b, photo);
    const std::string name = file_name(std::string("out_") + kind_name(tga, photo));
    for (auto _ : state) {
        if (!write_file(name, b, tga)) state.SkipWithError("write failed");
    }
    std::remove(name.c_str());
    state.SetLabel(kind_name(tga, photo));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Save)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace trovane
