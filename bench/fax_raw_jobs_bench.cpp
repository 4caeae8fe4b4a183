// Two whole conversions against the tools users compare us with, on the same files:
//   g4: one 20-page Group 4 TIFF (A4 at 300 dpi, typed-looking pages) to an uncompressed
//       20-page TIFF through the conversion run (batch_run), beside "tiffcp -c none".
//   g4pages: the same pages as 20 one-page files, one batch_run beside 20 tiffcp runs.
//   dng: a 20-megapixel DNG to JPEG quality 90, beside "dcraw_emu -q 0" piped into cjpeg.
// Times are the processor time (user + system) of the child processes, every command pinned to
// the same core (TROVANE_BENCH_CORE, default 2) and the cases interleaved within each
// repetition, so that a load change on the shared machine hits all of them alike. The table at
// the end gives the medians over TROVANE_FAX_RAW_RUNS repetitions (default 5) and our ratios;
// "start-up" is batch_run on an empty list, the cost before any page is read. With
// TROVANE_BASELINE_BATCH_RUN an older batch_run runs too and its outputs are compared with ours.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/main_settings.h"
#include "bench/bench_pictures.h"
#include "bench/child_runs.h"
#include "platform/rtl.h"
#include "tests/io/dng_fixture.h"
#include "tests/io/fax_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace trovane;
using namespace trovane::bench;

constexpr int kPages = 20;
constexpr int kPageWidth = 2480;  // A4 at 300 dpi
constexpr int kPageHeight = 3508;

fax_test::Page typed_page(unsigned seed) {
    return fax_test::typed_page(kPageWidth, kPageHeight, seed);
}

std::string pinned(const std::string& command) {
    const char* core = std::getenv("TROVANE_BENCH_CORE");
    return "taskset -c " + std::string(core != nullptr ? core : "2") + " " + command;
}

struct Files {
    fs::path dir;
    bool ok = true;

    Files() {
        std::string pattern = (fs::temp_directory_path() / "trovane-fax-raw-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        fs::create_directory(dir / "pages");
        std::string plain;
        std::ofstream pages(dir / "g4pages.txt");
        for (int i = 0; i < kPages; ++i) {
            const fax_test::Page pg = typed_page(100u + static_cast<unsigned>(i));
            fax_test::TiffPage t;
            t.width = kPageWidth;
            t.height = kPageHeight;
            fax_test::Bytes px;
            for (const fax_test::Bytes& r : pg.rows)
                px.insert(px.end(), r.begin(), r.begin() + (kPageWidth + 7) / 8);
            t.strips.push_back(px);
            const std::string name = (dir / "pages" / ("p" + std::to_string(i) + ".tif")).string();
            fax_test::write_file_bytes(name, fax_test::wrap_tiff(t));
            plain += " " + name;
            ok = ok && std::system(("tiffcp -c g4 " + name + " " + g4_page(i) + " > /dev/null 2>&1")
                                       .c_str()) == 0;
            pages << g4_page(i) << '\n';
        }
        ok = ok &&
             std::system(("tiffcp -c g4" + plain + " " + g4() + " > /dev/null 2>&1").c_str()) == 0;
        fs::remove_all(dir / "pages");

        fixtures::Dng d;
        d.w = 5472;
        d.h = 3648;
        d.photo = true;
        save_bytes(d.build(), dng());

        std::ofstream(dir / "g4.txt") << g4() << '\n';
        std::ofstream(dir / "dng.txt") << dng() << '\n';
        std::ofstream(dir / "none.txt") << "";
        TMainSettings s;
        s.SetDefaults();
        s.SameAsSource = false;
        s.DestExt = "TIF";
        s.TIFCompression = 0;  // none
        s.MultipageOneToOne = true;
        s.MultipageOption = 1;
        for (const char* job : {"g4", "g4pages"})
            for (const char* who : {"trovane", "before"}) {
                const std::string name = std::string(job) + "_" + who;
                s.DestPath = (dir / name).string();
                s.SaveToFile((dir / (name + ".cfg")).string(), kModeConfigFile);
            }
        s.DestExt = "JPG";
        s.JPGQuality = 90;
        for (const char* who : {"trovane", "before"}) {
            s.DestPath = (dir / (std::string("dng_") + who)).string();
            s.SaveToFile((dir / (std::string("dng_") + who + ".cfg")).string(), kModeConfigFile);
        }
        std::cerr << "files in " << dir.string() << '\n';
    }
    // TROVANE_FAX_RAW_KEEP=1 keeps the folder, for profiling or timing by hand.
    ~Files() {
        if (std::getenv("TROVANE_FAX_RAW_KEEP") == nullptr) fs::remove_all(dir);
    }
    std::string g4() const { return (dir / "pages20.tif").string(); }
    std::string g4_page(int i) const {
        return (dir / ("page" + std::to_string(i) + ".tif")).string();
    }
    std::string dng() const { return (dir / "photo.dng").string(); }
    std::string cfg(const std::string& job, const std::string& who) const {
        return (dir / (job + "_" + who + ".cfg")).string();
    }
    std::string list(const std::string& name) const { return (dir / (name + ".txt")).string(); }
    fs::path out(const std::string& job, const std::string& who) const {
        return dir / (job + "_" + who);
    }
};

Files& files() {
    static Files f;
    return f;
}

std::map<std::string, std::vector<double>> g_seconds;

struct Case {
    std::string label;
    std::vector<std::string> commands;
};

std::vector<Case> cases(const std::string& job) {
    const Files& f = files();
    const std::string ours = platform::ProgramFolder() + "batch_run";
    const std::string baseline = baseline_batch_run();
    auto batch = [&](const std::string& program, const std::string& who) {
        return pinned(program + " " + f.cfg(job, who) + " " + f.list(job) + " --answer yes-all");
    };
    std::vector<Case> c;
    c.push_back({job + "/trovane", {batch(ours, "trovane")}});
    if (!baseline.empty()) c.push_back({job + "/before", {batch(baseline, "before")}});
    if (job == "g4") {
        c.push_back({"g4/tiffcp", {pinned("tiffcp -c none " + f.g4() + " " +
                                          (f.dir / "tiffcp.tif").string())}});
    } else if (job == "g4pages") {
        std::vector<std::string> each;
        for (int i = 0; i < kPages; ++i)
            each.push_back(pinned("tiffcp -c none " + f.g4_page(i) + " " +
                                  (f.dir / ("tiffcp" + std::to_string(i) + ".tif")).string()));
        c.push_back({"g4pages/tiffcp", each});
    } else {
        // On one core LibRaw's OpenMP team is one thread, in dcraw_emu as in batch_run.
        c.push_back({"dng/dcraw_emu+cjpeg",
                     {"sh -c '" + pinned("dcraw_emu -q 0 -Z - " + f.dng()) + " | " +
                      pinned("cjpeg -quality 90 -outfile " + (f.dir / "peer.jpg").string()) +
                      "'"}});
    }
    // An empty list ends with a failure status: only the time counts here.
    c.push_back({job + "/start-up", {pinned(ours + " " + f.cfg(job, "trovane") + " " +
                                            f.list("none") + " --answer yes-all") +
                                     " || true"}});
    return c;
}

void run_job(benchmark::State& state, const std::string& job) {
    if (!files().ok) {
        state.SkipWithError("tiffcp could not make the Group 4 file");
        return;
    }
    for (const char* tool : {"tiffcp", "dcraw_emu", "cjpeg", "taskset"})
        if (!have(tool)) {
            state.SkipWithError((std::string(tool) + " is not installed").c_str());
            return;
        }
    const std::vector<Case> list = cases(job);
    for (auto _ : state) {
        double ours = 0;
        for (const Case& c : list) {
            const double s = run_all(c.commands);
            if (s < 0) {
                state.SkipWithError((c.label + " failed").c_str());
                return;
            }
            g_seconds[c.label].push_back(s);
            if (c.label == job + "/trovane") ours = s;
        }
        state.SetIterationTime(ours);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int n = runs("TROVANE_FAX_RAW_RUNS", 5);
    for (const char* job : {"g4", "g4pages", "dng"})
        register_child_runs(std::string("FaxRawJobs/") + job,
                            [job](benchmark::State& s) { run_job(s, job); }, n);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nprocessor seconds (median of %d interleaved runs, one core)\n", n);
    for (const std::string job : {"g4", "g4pages", "dng"}) {
        const std::string peer = job == "dng" ? "dng/dcraw_emu+cjpeg" : job + "/tiffcp";
        const double t = median(g_seconds[job + "/trovane"]);
        const double p = median(g_seconds[peer]);
        const double up = median(g_seconds[job + "/start-up"]);
        const double b = median(g_seconds[job + "/before"]);
        if (t <= 0 || p <= 0) {
            std::printf("  %s: not run\n", job.c_str());
            continue;
        }
        std::printf("  %-4s trovane %.3f s, %s %.3f s: trovane / peer = %.2f\n", job.c_str(), t,
                    peer.c_str(), p, t / p);
        std::printf("       start-up %.3f s; without it trovane / peer = %.2f\n", up,
                    (t - up) / p);
        if (b > 0)
            std::printf("       before %.3f s (before / now = %.2f), outputs differing: %d\n", b,
                        b / t, differing_files(files().out(job, "trovane"), files().out(job, "before")));
    }
    return 0;
}
