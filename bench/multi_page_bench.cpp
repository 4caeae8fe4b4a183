// Many small sources into one multi-page target (all into one), by the batch_run program beside
// this one: 500, 1,000 and 2,000 PNG files of 48 x 32 pixels into one TIF, GIF or PDF file. Each
// page should cost the same however many came before it, so 2,000 pages should take about four
// times what 500 take. One to one into BMP files (2,000 saves, each flushed to the disk before
// it is renamed into place) shows what the flushes cost.
//
// Times are the processor time (user + system) of the child processes, as in job_a_bench; the
// wall-clock time is given beside it, since a flush mostly waits. TROVANE_BATCH_RUN names
// another batch_run to measure (an older build, for a before-and-after comparison);
// TROVANE_PAGES_RUNS the repetitions (default 3). The table at the end gives the medians and
// the ratio of 2,000 pages to 500.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "picture/bitmap.h"
#include "platform/cpu_time.h"
#include "platform/rtl.h"

namespace {

namespace fs = std::filesystem;
using namespace trovane;
using trovane::bench::median;
using trovane::bench::register_child_runs;

constexpr int kMaxFiles = 2000;
const int kCounts[] = {500, 1000, 2000};

struct Job {
    fs::path dir;

    Job() {
        std::string pattern = (fs::temp_directory_path() / "trovane-pages-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        fs::create_directory(dir / "src");
        std::vector<std::string> names;
        std::uint32_t seed = 1;
        for (int i = 0; i < kMaxFiles; ++i) {
            TPxBitmap picture;
            picture.SetLocation(pxMemory);
            picture.Allocate(48, 32, pxRGB24);
            for (int y = 0; y < 32; ++y) {
                auto* row = reinterpret_cast<TRGB*>(picture.ScanLine(y));
                for (int x = 0; x < 48; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    row[x] = TRGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(x * 5),
                                  static_cast<std::uint8_t>((seed >> 24) & 0x3F)};
                }
            }
            TImagingIO io;
            io.SetAttachedPxBitmap(&picture);
            std::string file = "s";
            file += std::to_string(10000 + i);
            file += ".png";
            const std::string name = (dir / "src" / file).string();
            io.SavePNGFile(name);
            names.push_back(name);
        }
        for (const int n : kCounts) {
            std::ofstream list(dir / ("list" + std::to_string(n) + ".txt"));
            for (int i = 0; i < n; ++i) list << names[static_cast<std::size_t>(i)] << '\n';
        }
        for (const char* ext : {"TIF", "GIF", "PDF", "BMP"}) {
            TMainSettings s;
            s.SetDefaults();
            s.DestExt = ext;
            s.SameAsSource = false;
            s.DestPath = (dir / ("out_" + std::string(ext))).string();
            const bool bmp = std::string(ext) == "BMP";
            s.MultipageOption = bmp ? 1 : 2;
            s.MultipageOneToOne = bmp;
            s.MultipageAllToOne = !bmp;
            s.SaveToFile((dir / (std::string(ext) + ".cfg")).string(), kModeConfigFile);
        }
        std::cerr << "multi-page bench files in " << dir.string() << '\n';
    }
    ~Job() { fs::remove_all(dir); }
};

Job& job() {
    static Job j;
    return j;
}

std::string batch_run() {
    const char* v = std::getenv("TROVANE_BATCH_RUN");
    return v != nullptr && *v != '\0' ? v : platform::ProgramFolder() + "batch_run";
}

struct Figures {
    std::vector<double> cpu, wall;
};
std::map<std::string, Figures> g_figures;

void run_case(benchmark::State& state, const std::string& ext, int files) {
    const Job& j = job();
    const fs::path out = j.dir / ("out_" + ext);
    const std::string cmd = batch_run() + " " + (j.dir / (ext + ".cfg")).string() + " " +
                            (j.dir / ("list" + std::to_string(files) + ".txt")).string() +
                            " --answer yes-all > /dev/null 2>&1";
    const std::string label = ext + "/" + std::to_string(files);
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directory(out);
        const double cpu_before = platform::ChildProcessesCpuSeconds();
        const auto wall_before = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("batch_run failed");
            break;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        const double cpu = platform::ChildProcessesCpuSeconds() - cpu_before;
        state.SetIterationTime(cpu);
        state.counters["wall_s"] = wall;
        g_figures[label].cpu.push_back(cpu);
        g_figures[label].wall.push_back(wall);
    }
}

int runs() {
    const char* v = std::getenv("TROVANE_PAGES_RUNS");
    return std::clamp(v != nullptr ? std::atoi(v) : 3, 1, 100);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int n = runs();
    const auto add = [n](const std::string& ext, int files) {
        register_child_runs("AllIntoOne/" + ext + "/" + std::to_string(files),
                            [=](benchmark::State& s) { run_case(s, ext, files); }, n);
    };
    for (const char* ext : {"TIF", "GIF", "PDF"})
        for (const int files : kCounts) add(ext, files);
    register_child_runs(
        "OneToOne/BMP/2000", [](benchmark::State& s) { run_case(s, "BMP", 2000); }, n);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%s, medians of %d runs: processor s (wall s)\n", batch_run().c_str(), n);
    for (const char* ext : {"TIF", "GIF", "PDF"}) {
        std::printf("  %s", ext);
        for (const int files : kCounts) {
            const Figures& f = g_figures[std::string(ext) + "/" + std::to_string(files)];
            std::printf("  %5d: %7.3f (%7.3f)", files, median(f.cpu), median(f.wall));
        }
        const double a = median(g_figures[std::string(ext) + "/500"].cpu);
        const double b = median(g_figures[std::string(ext) + "/2000"].cpu);
        if (a > 0) std::printf("   2000/500 = %.2f", b / a);
        std::printf("\n");
    }
    const Figures& bmp = g_figures["BMP/2000"];
    std::printf("  BMP one to one, 2000 files: %7.3f (%7.3f)\n", median(bmp.cpu), median(bmp.wall));
    return 0;
}
