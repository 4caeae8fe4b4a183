// Page-by-page conversion of animated GIFs (640 x 480, 25, 50, 100 and 500 frames made by
// ffmpeg from its testsrc2 pattern) into one PNG per frame through the conversion run (the
// batch_run program beside this one), and the same 100-frame file through ImageMagick,
// GraphicsMagick (both -coalesce, one thread) and gifsicle --unoptimize --explode. Times are
// the processor time of the child processes; the table at the end gives the medians over
// TROVANE_GIF_PAGES_RUNS runs (default 3), our ratio to each peer and how the time grows with
// the frames. With TROVANE_BASELINE_BATCH_RUN (an older batch_run) that program runs on the
// same files too and its pages are compared with ours byte for byte.

#include <benchmark/benchmark.h>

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
#include "platform/rtl.h"

namespace {

namespace fs = std::filesystem;
using namespace trovane;
using namespace trovane::bench;

const int kFrameCounts[] = {25, 50, 100, 500};
constexpr int kPeerFrames = 100;

struct Files {
    fs::path dir;
    bool ok = true;

    Files() {
        std::string pattern = (fs::temp_directory_path() / "trovane-gif-pages-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        for (int n : kFrameCounts) {
            const std::string src = gif(n);
            ok = ok && std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 "
                                    "-frames:v " +
                                    std::to_string(n) + " " + src)
                                       .c_str()) == 0;
            std::ofstream(list(n)) << src << '\n';
            TMainSettings s;
            s.SetDefaults();
            s.DestExt = "PNG";
            s.SameAsSource = false;
            s.DestPath = (dir / ("out_" + std::to_string(n))).string();
            s.MultipageOneToOne = false;
            s.MultipageSeparately = true;
            s.ModifyFilename = true;  // one file per page
            s.Mask = "<filename>_<PAGE:###>";
            s.SaveToFile(config(n), kModeConfigFile);
        }
        std::cerr << "GIF page files in " << dir.string() << '\n';
    }
    ~Files() {
        if (std::getenv("TROVANE_GIF_PAGES_KEEP") == nullptr) fs::remove_all(dir);
    }
    std::string gif(int n) const { return (dir / ("anim_" + std::to_string(n) + ".gif")).string(); }
    std::string list(int n) const { return (dir / ("list_" + std::to_string(n) + ".txt")).string(); }
    std::string config(int n) const { return (dir / ("pages_" + std::to_string(n) + ".cfg")).string(); }
    fs::path out(const std::string& who, int n) const { return dir / (who + "_" + std::to_string(n)); }
};

Files& files() {
    static Files f;
    return f;
}

std::map<std::string, std::vector<double>> g_seconds;

// Each run writes into an emptied folder of its own, so that a comparison sees this run's pages.
void run_case(benchmark::State& state, const std::string& label, const std::string& tool,
              const fs::path& out, const std::vector<std::string>& commands) {
    if (!files().ok) {
        state.SkipWithError("ffmpeg could not make the animations");
        return;
    }
    if (!tool.empty() && !have(tool)) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        const double s = run_all(commands);
        if (s < 0) {
            state.SkipWithError((label + " failed").c_str());
            break;
        }
        state.SetIterationTime(s);
        g_seconds[label].push_back(s);
    }
}

// Our run writes into the configuration's folder; the pages are moved to the case's folder.
std::vector<std::string> batch(const std::string& program, int n, const fs::path& out) {
    const Files& f = files();
    const std::string written = (f.dir / ("out_" + std::to_string(n))).string();
    return {"rm -rf " + written, program + " " + f.config(n) + " " + f.list(n) + " --answer yes-all",
            "mv " + written + "/* " + out.string() + "/"};
}

std::string magick_tool() {
    return fs::exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : "convert";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int n_runs = runs("TROVANE_GIF_PAGES_RUNS", 3);
    const std::string baseline = baseline_batch_run();
    const auto add = [n_runs](const std::string& label, const std::string& tool,
                              const fs::path& out, std::vector<std::string> commands) {
        register_child_runs(
            "GifPages/" + label,
            [=](benchmark::State& s) { run_case(s, label, tool, out, commands); }, n_runs);
    };
    const Files& f = files();
    for (int n : kFrameCounts) {
        const std::string frames = std::to_string(n);
        add("trovane/" + frames, "", f.out("trovane", n),
            batch(platform::ProgramFolder() + "batch_run", n, f.out("trovane", n)));
        if (!baseline.empty())
            add("before/" + frames, "", f.out("before", n), batch(baseline, n, f.out("before", n)));
    }
    const int p = kPeerFrames;
    const std::string src = f.gif(p);
    add("magick/100", magick_tool(), f.out("magick", p),
        {magick_tool() + " -limit thread 1 " + src + " -coalesce " +
         (f.out("magick", p) / "page_%03d.png").string()});
    add("gm/100", "gm", f.out("gm", p),
        {"gm convert -limit threads 1 " + src + " -coalesce +adjoin " +
         (f.out("gm", p) / "page_%03d.png").string()});
    add("gifsicle/100", "gifsicle", f.out("gifsicle", p),
        {"gifsicle --unoptimize --explode " + src + " -o " + (f.out("gifsicle", p) / "page").string()});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nGIF pages to PNG, processor seconds (median of %d runs)\n", n_runs);
    const double t100 = median(g_seconds["trovane/100"]);
    for (int n : kFrameCounts) {
        const std::string frames = std::to_string(n);
        const double t = median(g_seconds["trovane/" + frames]);
        std::printf("  %3d frames  trovane %8.3f s", n, t);
        if (t100 > 0) std::printf("   (x %.2f of 100 frames)", t / t100);
        const double b = median(g_seconds["before/" + frames]);
        if (b > 0) {
            const int differ = differing_files(f.out("trovane", n), f.out("before", n));
            std::printf("   before %8.3f s, before / now = %.2f, pages differing: %d", b, b / t,
                        differ);
        }
        std::printf("\n");
    }
    for (const char* peer : {"magick", "gm", "gifsicle"}) {
        const double m = median(g_seconds[std::string(peer) + "/100"]);
        if (m <= 0) continue;
        std::printf("  100 frames  %-8s %8.3f s   trovane / %s = %.2f\n", peer, m, peer, t100 / m);
    }
    return 0;
}
