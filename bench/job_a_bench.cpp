// Job A, the conversion users run most: six 12-megapixel JPEG photos (4000 x 3000, quality 92)
// resized to 1600 px wide with Lanczos3 and saved as JPEG quality 75, one thread. The job runs
// through the conversion run (the batch_run program beside this one) and, on the same files,
// through libjpeg-turbo's djpeg (decoding alone: the floor), libvips and ImageMagick, each
// held to one thread. Times are the processor time (user + system) of the child processes,
// so that other work on a shared machine does not count; the table at the end gives the
// medians over TROVANE_JOB_A_RUNS runs (default 5) and our ratio to each. With
// TROVANE_BASELINE_BATCH_RUN an older batch_run runs too and the outputs are compared.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/main_settings.h"
#include "bench/child_runs.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "platform/cpu_time.h"
#include "platform/rtl.h"

namespace {

namespace fs = std::filesystem;
using namespace trovane;
using trovane::bench::median;
using trovane::bench::register_child_runs;

constexpr int kFiles = 6;
// TROVANE_JOB_A_MP=24 makes the photos 6000 x 4000 instead.
const bool kBig = [] {
    const char* v = std::getenv("TROVANE_JOB_A_MP");
    return v != nullptr && std::string(v) == "24";
}();
const int kWidth = kBig ? 6000 : 4000;
const int kHeight = kBig ? 4000 : 3000;

// A plasma of seeded sine waves per channel with grain on top: smooth areas, edges of every
// direction and noise, which is what makes a photograph costly to decode and to filter.
void make_plasma(TPxBitmap& b, std::uint32_t seed) {
    b.SetLocation(pxMemory);
    b.Allocate(kWidth, kHeight, pxRGB24);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    auto unit = [&next] {
        return static_cast<double>(next() >> 8) / static_cast<double>(1u << 24);
    };
    // Per channel, three waves along x, y and the diagonal, precomputed as tables.
    std::vector<float> wx[3], wy[3], wd[3];
    for (int ch = 0; ch < 3; ++ch) {
        const double fx = 0.002 + 0.02 * unit(), fy = 0.002 + 0.02 * unit(),
                     fd = 0.001 + 0.01 * unit();
        const double px = 6.3 * unit(), py = 6.3 * unit(), pd = 6.3 * unit();
        wx[ch].resize(kWidth);
        wy[ch].resize(kHeight);
        wd[ch].resize(kWidth + kHeight);
        for (int x = 0; x < kWidth; ++x) wx[ch][x] = static_cast<float>(std::sin(fx * x + px));
        for (int y = 0; y < kHeight; ++y) wy[ch][y] = static_cast<float>(std::sin(fy * y + py));
        for (int d = 0; d < kWidth + kHeight; ++d)
            wd[ch][d] = static_cast<float>(std::sin(fd * d + pd));
    }
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                const float v = 128.0f + 40.0f * (wx[ch][x] + wy[ch][y] + wd[ch][x + y]);
                const int grain = static_cast<int>(next() >> 28) - 8;
                row[3 * x + ch] =
                    static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255));
            }
        }
    }
}

struct Job {
    fs::path dir;
    std::vector<std::string> photos;
    std::string config, before_config, list;

    Job() {
        std::string pattern = (fs::temp_directory_path() / "trovane-job-a-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        for (const char* sub : {"src", "out", "before", "vips", "magick"})
            fs::create_directory(dir / sub);
        std::ofstream names(dir / "list.txt");
        for (int i = 0; i < kFiles; ++i) {
            TPxBitmap picture;
            make_plasma(picture, 1000u + static_cast<std::uint32_t>(i));
            TImagingIO io;
            io.SetAttachedPxBitmap(&picture);
            io.Params().JpegQuality = 92;
            const fs::path name = dir / "src" / ("photo_" + std::to_string(i + 1) + ".jpg");
            io.SaveJPEGFile(name.string());
            photos.push_back(name.string());
            names << name.string() << '\n';
        }
        list = (dir / "list.txt").string();
        TMainSettings s;
        s.SetDefaults();
        s.DestExt = "JPG";
        s.JPGQuality = 75;
        s.SameAsSource = false;
        s.DestPath = (dir / "out").string();
        // 1600 px wide, the height from the width's ratio (1200).
        s.Actions = {"resize(1600;1200;0;2)"};
        config = (dir / "job.cfg").string();
        s.SaveToFile(config, kModeConfigFile);
        s.DestPath = (dir / "before").string();
        before_config = (dir / "before.cfg").string();
        s.SaveToFile(before_config, kModeConfigFile);
        std::cerr << "job A files in " << dir.string() << '\n';
    }
    // TROVANE_JOB_A_KEEP=1 keeps the folder, for profiling or timing by hand.
    ~Job() {
        if (std::getenv("TROVANE_JOB_A_KEEP") == nullptr) fs::remove_all(dir);
    }
};

Job& job() {
    static Job j;
    return j;
}

std::map<std::string, std::vector<double>> g_seconds;

bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs the commands one after another; the processor time they took, or -1 on a failure.
double run_all(const std::vector<std::string>& commands) {
    const double before = platform::ChildProcessesCpuSeconds();
    for (const std::string& c : commands)
        if (std::system((c + " > /dev/null 2>&1").c_str()) != 0) return -1;
    return platform::ChildProcessesCpuSeconds() - before;
}

void run_case(benchmark::State& state, const std::string& label, const std::string& tool,
              std::vector<std::string> (*commands)(const Job&)) {
    if (!tool.empty() && !have(tool)) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    const std::vector<std::string> list = commands(job());
    for (auto _ : state) {
        const double s = run_all(list);
        if (s < 0) {
            state.SkipWithError((label + " failed").c_str());
            break;
        }
        state.SetIterationTime(s);
        g_seconds[label].push_back(s);
    }
}

std::vector<std::string> ours(const Job& j) {
    return {platform::ProgramFolder() + "batch_run " + j.config + " " + j.list +
            " --answer yes-all"};
}

// TROVANE_BASELINE_BATCH_RUN: an older batch_run on the same files, into a folder of its own.
std::vector<std::string> before(const Job& j) {
    return {bench::baseline_batch_run() + " " + j.before_config + " " + j.list +
            " --answer yes-all"};
}

std::vector<std::string> floor_djpeg(const Job& j) {
    std::vector<std::string> c;
    for (const std::string& p : j.photos) c.push_back("djpeg -outfile /dev/null " + p);
    return c;
}

std::vector<std::string> vips(const Job& j) {
    std::vector<std::string> c;
    for (const std::string& p : j.photos)
        c.push_back("vips --vips-concurrency=1 resize " + p + " '" +
                    (j.dir / "vips" / fs::path(p).filename()).string() +
                    "[Q=75]' 0.4 --kernel lanczos3");
    return c;
}

// The distribution's own binary, not a wrapper script in front of it.
std::string magick_tool() {
    return fs::exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : "convert";
}

std::vector<std::string> magick(const Job& j) {
    std::vector<std::string> c;
    for (const std::string& p : j.photos)
        c.push_back(magick_tool() + " -limit thread 1 " + p +
                    " -filter Lanczos -resize 1600x -quality 75 " +
                    (j.dir / "magick" / fs::path(p).filename()).string());
    return c;
}

int runs() {
    const char* v = std::getenv("TROVANE_JOB_A_RUNS");
    const int n = v != nullptr ? std::atoi(v) : 5;
    return std::clamp(n, 1, 100);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int n = runs();
    const auto add = [n](const char* name, const std::string& label, const std::string& tool,
                         std::vector<std::string> (*commands)(const Job&)) {
        register_child_runs(
            name, [=](benchmark::State& s) { run_case(s, label, tool, commands); }, n);
    };
    add("JobA/trovane", "trovane", "", ours);
    if (!bench::baseline_batch_run().empty()) add("JobA/before", "before", "", before);
    add("JobA/djpeg_floor", "djpeg", "djpeg", floor_djpeg);
    add("JobA/vips_1thread", "vips", "vips", vips);
    add("JobA/magick_1thread", "magick", magick_tool(), magick);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double t = median(g_seconds["trovane"]);
    std::printf("\njob A, processor seconds for the six photos (median of %d runs)\n", n);
    for (const char* label : {"trovane", "before", "djpeg", "vips", "magick"}) {
        const double m = median(g_seconds[label]);
        if (m <= 0) {
            std::printf("  %-8s  not run\n", label);
            continue;
        }
        std::printf("  %-8s %7.3f s", label, m);
        if (t > 0 && std::string(label) != "trovane")
            std::printf("   trovane / %s = %.2f", label, t / m);
        std::printf("\n");
    }
    if (median(g_seconds["before"]) > 0)
        std::printf("  outputs differing from before's: %d\n",
                    bench::differing_files(job().dir / "out", job().dir / "before"));
    return 0;
}
