// Decode and encode of a 100-frame 640 x 480 animation: every frame read on its own, the last
// frame composed over all before it (what a viewer of the animation shows), the animation
// written frame by frame into one file (the application's "all into one"), and every frame
// written on its own. The sample file is written once to the temporary folder and removed at
// the end; pass its name to the peers to compare (it is printed by BM_GifWriteSample).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/gif_codec.h"
#include "io/gif_lzw.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"

namespace trovane {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 100;

// 200 colours in diagonal bands that move with the frame, and a square of its own colour
// crossing the picture: each frame differs everywhere, as in a video.
void make_frame(TPxBitmap& b, int k) {
    b.SetLocation(pxMemory);
    b.Allocate(kWidth, kHeight, pxRGB24);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const int c = ((x + 2 * k) / 6 + y / 10) % 200;
            row[x] = TRGB{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                          static_cast<std::uint8_t>((c * 7) & 0xFF)};
        }
    }
    const int sx = (k * 5) % (kWidth - 80), sy = (k * 3) % (kHeight - 80);
    for (int y = sy; y < sy + 80; ++y)
        for (int x = sx; x < sx + 80; ++x) b.SetPixelRGB(x, y, TRGB{250, 250, 10});
}

void set_coders(TIOParamsVals& p) {
    p.GifLzwDecoder = GifLzwDecompress;
    p.GifLzwEncoder = GifLzwCompress;
    p.BitsPerSample = 8;
    p.GifDelay = 4;
}

// The animation in memory, as the application builds it: the first frame written, the others
// inserted one after the other.
std::vector<std::uint8_t> build_animation(const std::vector<std::unique_ptr<TPxBitmap>>& frames) {
    platform::TMemoryStream ms;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    TIOParamsVals p(nullptr);
    set_coders(p);
    WriteGIF(ms, *frames[0], p, progress);
    for (int k = 1; k < kFrames && !abort; ++k) {
        ms.SetPosition(0);
        p.GifImageIndex = k;
        InsertGIFFrameStream(ms, *frames[static_cast<std::size_t>(k)], p, progress);
    }
    const auto* d = static_cast<const std::uint8_t*>(ms.Memory());
    return abort ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(d, d + ms.Size());
}

const std::vector<std::unique_ptr<TPxBitmap>>& frames() {
    static const auto f = [] {
        std::vector<std::unique_ptr<TPxBitmap>> v;
        for (int k = 0; k < kFrames; ++k) {
            v.push_back(std::make_unique<TPxBitmap>());
            make_frame(*v.back(), k);
        }
        return v;
    }();
    return f;
}

struct SampleFile {
    std::string name;
    ~SampleFile() {
        if (!name.empty()) std::remove(name.c_str());
    }
};

const std::string& sample_file() {
    static SampleFile file;
    if (file.name.empty()) {
        file.name = (std::filesystem::temp_directory_path() /
                     ("trovane_gif_bench_" + std::to_string(::getpid()) + ".gif"))
                        .string();
        const std::vector<std::uint8_t> b = build_animation(frames());
        platform::TFileStream out(file.name, platform::fmCreate);
        out.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    }
    return file.name;
}

void BM_GifReadEveryFrame(benchmark::State& state) {
    const std::string& name = sample_file();
    for (auto _ : state) {
        const std::vector<std::uint8_t> data = platform::ReadWholeFile(name);
        for (int k = 0; k < kFrames; ++k) {
            TPxMemStream s(data.data(), static_cast<std::int64_t>(data.size()));
            TPxBitmap b;
            b.SetLocation(pxMemory);
            TIOParamsVals p(nullptr);
            set_coders(p);
            p.GifImageIndex = k;
            bool abort = false;
            TPxIOProgress progress;
            progress.AbortFlag = &abort;
            std::unique_ptr<TPxMask> mask;
            std::int32_t count = 0;
            ReadGIF(s, b, count, p, progress, false, mask, false);
            if (abort || count != kFrames) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(b.ScanLine(kHeight / 2));
        }
    }
    state.SetLabel("100 frames, each read on its own");
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GifReadEveryFrame)->Unit(benchmark::kMillisecond);

void BM_GifLoadComposedLastFrame(benchmark::State& state) {
    const std::string& name = sample_file();
    for (auto _ : state) {
        TPxBitmap b;
        TImagingIO io;
        io.SetAttachedPxBitmap(&b);
        io.Params().GifLzwDecoder = GifLzwDecompress;
        io.Params().SetFrameIndex(kFrames - 1);
        if (io.LoadGIFFile(name) != kFrames || io.AbortFlag()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(b.ScanLine(kHeight / 2));
    }
    state.SetLabel("frames 0..99 composed, as -coalesce does");
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GifLoadComposedLastFrame)->Unit(benchmark::kMillisecond);

void BM_GifWriteAllIntoOne(benchmark::State& state) {
    const auto& f = frames();
    const std::string name = sample_file() + ".out.gif";
    for (auto _ : state) {
        const std::vector<std::uint8_t> b = build_animation(f);
        if (b.empty()) state.SkipWithError("write failed");
        platform::TFileStream out(name, platform::fmCreate);
        out.WriteBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    }
    std::remove(name.c_str());
    state.SetLabel("first frame written, 99 inserted");
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GifWriteAllIntoOne)->Unit(benchmark::kMillisecond);

void BM_GifWriteEveryFrame(benchmark::State& state) {
    const auto& f = frames();
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            platform::TMemoryStream ms;
            bool abort = false;
            TPxIOProgress progress;
            progress.AbortFlag = &abort;
            TIOParamsVals p(nullptr);
            set_coders(p);
            WriteGIF(ms, *f[static_cast<std::size_t>(k)], p, progress);
            if (abort) state.SkipWithError("write failed");
            benchmark::DoNotOptimize(ms.Memory());
        }
    }
    state.SetLabel("100 one-frame files");
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GifWriteEveryFrame)->Unit(benchmark::kMillisecond);

// Leaves a copy of the sample for the peers: TROVANE_GIF_SAMPLE=path.
void BM_GifWriteSample(benchmark::State& state) {
    const char* keep = std::getenv("TROVANE_GIF_SAMPLE");
    for (auto _ : state) {
        if (keep != nullptr)
            std::filesystem::copy_file(sample_file(), keep,
                                       std::filesystem::copy_options::overwrite_existing);
    }
}
BENCHMARK(BM_GifWriteSample)->Iterations(1);

}  // namespace
}  // namespace trovane
