// The batch driver end to end: 50 BMP files of 12 megapixels (4000 x 3000, 24-bit) converted
// to BMP into another folder with a rename mask, by the batch_run program beside this one.
// For a comparison by hand, in the folder the benchmark prints:
//   time mogrify -limit thread 1 -path out-magick -format bmp src/*.bmp

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/main_settings.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "platform/rtl.h"

namespace {

namespace fs = std::filesystem;
using namespace trovane;

constexpr int kFiles = 50;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// The files for the benchmark, in a temporary folder of their own: sources in src, an empty out,
// the list and the configuration for batch_run. The destructor deletes the whole folder.
struct Job {
    fs::path dir;
    std::string config;
    std::string list;

    Job() {
        std::string pattern = (fs::temp_directory_path() / "trovane-batch-bench-XXXXXX").string();
        // mkdtemp() writes the final name into pattern, so dir is taken from it afterwards.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        fs::create_directory(dir / "src");
        fs::create_directory(dir / "out");

        TPxBitmap picture;
        picture.SetLocation(pxMemory);
        picture.Allocate(kWidth, kHeight, pxRGB24);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<TRGB*>(picture.ScanLine(y));
            for (int x = 0; x < kWidth; ++x)
                row[x] = TRGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                              static_cast<std::uint8_t>(x ^ y)};
        }
        TImagingIO io;
        io.SetAttachedPxBitmap(&picture);
        const fs::path first = dir / "src" / "photo_00.bmp";
        io.SaveBMPFile(first.string());
        // The stream is closed when the constructor ends, so the list is complete before batch_run
        // first reads it.
        std::ofstream names(dir / "list.txt");
        names << first.string() << '\n';
        // The picture is encoded once and then copied. Adding 100 and dropping the first digit
        // pads the number: 7 becomes 107, then 07; this holds for up to 100 files.
        for (int i = 1; i < kFiles; ++i) {
            const fs::path copy =
                dir / "src" / ("photo_" + std::to_string(100 + i).substr(1) + ".bmp");
            fs::copy_file(first, copy);
            names << copy.string() << '\n';
        }
        list = (dir / "list.txt").string();

        TMainSettings s;
        s.SetDefaults();
        s.DestExt = "BMP";
        s.SameAsSource = false;
        s.DestPath = (dir / "out").string();
        s.ModifyFilename = true;
        s.Mask = "converted_###";
        config = (dir / "job.cfg").string();
        s.SaveToFile(config, kModeConfigFile);
        std::cerr << "batch bench files in " << dir.string() << '\n';
    }
    ~Job() { fs::remove_all(dir); }
};

void BM_BatchRunBmpToBmp(benchmark::State& state) {
    // Built on the first call, outside the timed loop, and kept until the program ends.
    static Job job;
    const std::string exe = platform::ProgramFolder() + "batch_run";
    // The later rounds find the results of the first, so overwriting is agreed to in advance.
    const std::string cmd =
        exe + " " + job.config + " " + job.list + " --answer yes-all > /dev/null";
    for (auto _ : state) {
        // A single file that fails also gives a non-zero status.
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("batch_run failed");
            break;
        }
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
// The work is done in a child process, so wall time is what counts: 3 rounds of 50 files in 30 s
// show as 5 files/s.
BENCHMARK(BM_BatchRunBmpToBmp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
