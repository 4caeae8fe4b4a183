// Multi-page targets through the batch driver: a run that is stopped or killed leaves the old
// target as it was, pages of one source written to files of their own do not replace each
// other or their source, and a save is on the disk before its name is.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_settings.h"
#include "io/multi_page.h"
#include "platform/rtl.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;

const std::string kExe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";

bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// batch_run with its log on a pipe of one page: once the test stops reading, the run blocks at
// its next few log lines, so that a signal sent then finds it in the middle of its work.
class Driver {
public:
    ~Driver() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Start(const std::string& config, const std::string& list, const std::string& tmp) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 1);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::execl(kExe.c_str(), kExe.c_str(), config.c_str(), list.c_str(), "--answer", "yes-all",
                    nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_fd = fds[0];
        return m_pid > 0;
    }
    // Reads the log until `count` of its lines hold `text`; false when it ends first.
    bool WaitFor(const std::string& text, int count) {
        for (;;) {
            int seen = 0;
            for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos;
                 at = end + 1)
                if (log.substr(at, end - at).find(text) != std::string::npos) ++seen;
            if (seen >= count) return true;
            if (!ReadMore()) return false;
        }
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    // The rest of the log, then the end of the run: its exit status, or -1 for a signal.
    int Finish() {
        while (ReadMore()) {}
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log;

private:
    bool ReadMore() {
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        log.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t m_pid = 0;
    int m_fd = -1;
};

class Targets : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        if (!fs::exists(kExe)) GTEST_SKIP() << "batch_run not built";
        for (const char* sub : {"src", "out", "tmp"}) fs::create_directory(Dir() / sub);
        settings.SetDefaults();
        settings.SameAsSource = false;
        settings.DestPath = Path("out");
    }
    // What the run left in a folder besides what it was given, Qt's runtime folder left out.
    std::vector<std::string> Left(const std::string& sub) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir() / sub)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("runtime-", 0) != 0) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A GIF of `frames` 4 x 3 frames, red and blue by turns, made by Pillow; false without it.
    bool Animation(const std::string& path, int frames) {
        const std::string script =
            "from PIL import Image\n"
            "f = [Image.new('RGB', (4, 3), ((255, 0, 0), (0, 0, 255))[i % 2]) for i in range(" +
            std::to_string(frames) +
            ")]\n"
            "f[0].save('" +
            path + "', save_all=True, append_images=f[1:])\n";
        WriteBytes(Path("animation.py"), script);
        return std::system(
                   ("/usr/bin/python3 '" + Path("animation.py") + "' 2>/dev/null").c_str()) == 0;
    }
    void Job(const std::vector<std::string>& files) {
        settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
        std::string list;
        for (const std::string& f : files) list += f + "\n";
        WriteBytes(Path("list.txt"), list);
    }

    TMainSettings settings;
};

int pages_of(const std::string& file) {
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(file));
    if (ext == ".gif") return CountGIFFrames(file);
    if (ext == ".tif") return CountTIFFPages(file);
    const std::string pdf = ReadBytes(file);
    int n = 0;
    for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos;
         at = pdf.find("/Type /Page\n", at + 1))
        ++n;
    return n;
}

// A run stopped by a signal or killed after a few pages leaves last run's target byte for byte
// and nothing beside it; let through, it replaces the target with every page.
TEST_F(Targets, StoppedOrKilledRunKeepsTheOldTarget) {
    constexpr int kPages = 100;
    std::vector<std::string> stills;
    for (int i = 1; i <= kPages; ++i) {
        stills.push_back(Path("src/" + std::to_string(i) + ".bmp"));
        WriteBmp(stills.back(), 4, 3, TRGB{10, 20, 30}, static_cast<std::uint8_t>(i));
    }
    if (!Animation(Path("src/g.gif"), kPages)) GTEST_SKIP() << "Pillow missing";
    const struct {
        const char* name;
        int option;  // 1 one to one (the animation), 2 all into one (the stills)
        const char* ext;
        const char* target;
    } kCases[] = {
        {"all into one, TIF", 2, "TIF", "1.tif"},
        {"all into one, GIF", 2, "GIF", "1.gif"},
        {"all into one, PDF", 2, "PDF", "1.pdf"},
        {"one to one, GIF to TIF", 1, "TIF", "g.tif"},
        {"one to one, GIF to GIF", 1, "GIF", "g.gif"},
    };
    for (const auto& c : kCases) {
        settings.DestExt = c.ext;
        settings.MultipageOption = c.option;
        settings.MultipageOneToOne = c.option == 1;
        settings.MultipageAllToOne = c.option == 2;
        settings.PDFCompression = 0;
        Job(c.option == 1 ? std::vector<std::string>{Path("src/g.gif")} : stills);
        const std::string target = Path(std::string("out/") + c.target);
        for (const int sig : {SIGKILL, SIGINT, 0}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(sig));
            fs::remove_all(Dir() / "out");
            fs::create_directory(Dir() / "out");
            WriteBytes(target, "last run's pages");
            Driver run;
            ASSERT_TRUE(run.Start(Path("job.cfg"), Path("list.txt"), Path("tmp")));
            if (sig != 0) {
                ASSERT_TRUE(run.WaitFor("was updated (new page added)", 3)) << run.log;
                run.Signal(sig);
            }
            const int status = run.Finish();
            EXPECT_EQ(Left("out"), std::vector<std::string>{c.target});
            EXPECT_TRUE(Left("tmp").empty());
            if (sig == 0) {
                EXPECT_EQ(status, 0) << run.log;
                EXPECT_EQ(pages_of(target), kPages);
                EXPECT_NE(run.log.find("[result] " + target), std::string::npos);
                continue;
            }
            EXPECT_EQ(ReadBytes(target), "last run's pages");
            EXPECT_EQ(run.log.find("[result]"), std::string::npos);
            if (sig == SIGINT) {
                EXPECT_EQ(status, 3);
                EXPECT_NE(run.log.find("The conversion was interrupted by user!"),
                          std::string::npos);
            }
        }
    }
}

// Each page into a file of its own: a name without a page tag gets the page's number, so the
// pages neither replace one another nor, converted beside it, their source.
TEST_F(Targets, PagesOfOneSourceGetNamesOfTheirOwn) {
    const std::string source = Path("src/g.gif");
    if (!Animation(source, 3)) GTEST_SKIP() << "Pillow missing";
    const std::string original = ReadBytes(source);
    settings.MultipageOption = 3;
    settings.MultipageOneToOne = false;
    settings.MultipageSeparately = true;
    const struct {
        const char* name;
        const char* ext;
        bool beside;  // written into the source's folder
    } kCases[] = {{"to BMP", "BMP", false}, {"to GIF beside the source", "GIF", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings.DestExt = c.ext;
        settings.SameAsSource = c.beside;
        Job({source});
        Driver run;
        ASSERT_TRUE(run.Start(Path("job.cfg"), Path("list.txt"), Path("tmp")));
        EXPECT_EQ(run.Finish(), 0) << run.log;
        const std::string folder = c.beside ? "src" : "out";
        const std::string ext = platform::LowerCase(std::string(".") + c.ext);
        std::vector<std::string> expected;
        for (int page = 1; page <= 3; ++page) {
            const std::string name = "g_page_0" + std::to_string(page) + ext;
            expected.push_back(name);
            EXPECT_NE(run.log.find("  File: " + Path(folder + "/" + name) + " was saved"),
                      std::string::npos)
                << run.log;
            if (c.beside) {
                EXPECT_EQ(CountGIFFrames(Path(folder + "/" + name)), 1);
            }
        }
        if (c.beside) expected.push_back("g.gif");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Left(folder), expected);
        EXPECT_EQ(ReadBytes(source), original);
    }
}

// Every save the run reports is flushed before its name goes in place, and the folder after.
TEST_F(Targets, SavesReachTheDiskBeforeTheirNames) {
    // A sandbox may forbid tracing.
    if (!have("strace") || std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace missing or not allowed to trace";
    const std::vector<std::string> files = {Path("src/1.bmp"), Path("src/2.bmp")};
    for (const std::string& f : files) WriteBmp(f, 4, 3, TRGB{10, 20, 30}, 1);
    WriteBmp(Path("out/2.bmp"), 2, 2, TRGB{}, 9);  // replaced through a hidden name
    settings.DestExt = "BMP";
    Job(files);
    const std::string trace = Path("trace.txt");
    // LeakSanitizer cannot work under a tracer.
    const std::string cmd =
        "ASAN_OPTIONS=detect_leaks=0 TMPDIR='" + Path("tmp") + "' strace -f -y -o '" + trace +
        "' -e trace=fsync,fdatasync,rename,renameat,renameat2,linkat " + kExe + " '" +
        Path("job.cfg") + "' '" + Path("list.txt") + "' --answer yes-all >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> lines;
    {
        const std::string text = ReadBytes(trace);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(text.substr(at, end - at));
    }
    const std::string out = Path("out");
    for (const char* name : {"1.bmp", "2.bmp"}) {
        SCOPED_TRACE(name);
        const std::string into = ", \"" + out + "/" + name + "\"";
        std::size_t placed = 0;
        while (placed < lines.size() && lines[placed].find(into) == std::string::npos) ++placed;
        ASSERT_LT(placed, lines.size());
        // The file's flush comes before, with at most the hidden name's link in between.
        bool flushed = false;
        for (std::size_t i = placed; i-- > 0 && !flushed;) {
            if (lines[i].find("fsync(") != std::string::npos) {
                flushed = lines[i].find("<" + out + "/") != std::string::npos;
                break;
            }
        }
        EXPECT_TRUE(flushed);
        ASSERT_LT(placed + 1, lines.size());
        EXPECT_NE(lines[placed + 1].find("fsync("), std::string::npos) << lines[placed + 1];
        EXPECT_NE(lines[placed + 1].find("<" + out + ">"), std::string::npos) << lines[placed + 1];
    }
}

}  // namespace
}  // namespace trovane
