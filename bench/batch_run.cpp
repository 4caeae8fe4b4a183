// batch_run CONFIG.cfg LIST.txt [--answer yes|no|yes-all|no-all]
//
// Runs the conversion of the program without its windows: the options come from a
// configuration file, the sources from a list-of-files file (one full path per line). The log
// goes to stdout, each written file as a line "[result] PATH". The overwrite question is
// answered by --answer (no when it is missing). Ctrl-C or SIGTERM stops the run: a long
// operation ends at its next row band, its file is not written and the run ends; a second
// signal ends the program at once. The log is flushed line by line.
// Exit status: 0 when the run reached its summary line with every file converted, 3 when it
// did but a file failed or the run was stopped, 1 for an empty list, 2 on a usage error or an
// exception that ended the run.

#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "app/actions.h"
#include "app/conversion_run.h"
#include "app/main_settings.h"
#include "io/gif_lzw.h"
#include "picture/helpers.h"
#include "platform/rtl.h"

namespace {

using namespace trovane;

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int sig) {
    if (g_interrupted.exchange(true)) {
        // Asked twice: the default action of the signal ends the program.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    AbortOperations = true;
}

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

class StdoutHost : public TConversionHost {
public:
    StdoutHost(TOverwriteAnswer answer, TConversionRun*& run) : m_answer(answer), m_run(run) {}
    // Flushed line by line: a run killed half-way keeps its log so far.
    void PrintLog(const std::string& Line) override { std::cout << Line << std::endl; }
    void SetProgress(int) override {}
    void AddResultFile(const std::string& Path) override {
        if (Path == m_last_result) return;
        m_last_result = Path;
        std::cout << "[result] " << Path << std::endl;
    }
    TOverwriteAnswer AskOverwrite(const std::string& Question) override {
        std::cout << "[question] " << Question << std::endl;
        return m_answer;
    }
    void ProcessMessages() override {
        if (g_interrupted && m_run != nullptr) m_run->RequestStop();
    }

private:
    TOverwriteAnswer m_answer;
    TConversionRun*& m_run;
    std::string m_last_result;
};

int usage() {
    std::cerr << "usage: batch_run CONFIG.cfg LIST.txt [--answer yes|no|yes-all|no-all]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return usage();
    TOverwriteAnswer answer = oaNo;
    if (argc == 5) {
        const std::string flag = argv[3];
        const std::string value = argv[4];
        if (flag != "--answer") return usage();
        if (value == "yes")
            answer = oaYes;
        else if (value == "no")
            answer = oaNo;
        else if (value == "yes-all")
            answer = oaYesForAll;
        else if (value == "no-all")
            answer = oaNoForAll;
        else
            return usage();
    }
    const std::string config = argv[1];
    if (!platform::FileExists(config)) {
        std::cerr << "batch_run: no configuration file " << config << '\n';
        return 2;
    }
    std::ifstream list(argv[2]);
    if (!list) {
        std::cerr << "batch_run: cannot read the list " << argv[2] << '\n';
        return 2;
    }

    // As the log window does when it is created.
    InstallGifLzwHooks();
    TMainSettings settings;
    settings.SetDefaults();
    std::vector<std::string> files;
    std::vector<command> actions;
    try {
        settings.LoadFromFile(config, kModeConfigFile);
        for (std::string line; std::getline(list, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!platform::Trim(line).empty()) files.push_back(line);
        }
        // Without a window the keyword names the action in the log.
        for (const std::string& a : ActionsFromSettings(settings.Actions))
            actions.push_back(command{a, a.substr(0, a.find('('))});
    } catch (const std::exception& e) {
        std::cerr << "batch_run: " << e.what() << '\n';
        return 2;
    }

    // The text watermark draws with Qt's fonts; without a display it draws offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QGuiApplication qt_app(qt_argc, argv);

    install_stop_signals();
    TConversionRun* run_ptr = nullptr;
    StdoutHost host(answer, run_ptr);
    TConversionRun run(host, settings);
    run_ptr = &run;
    try {
        const bool finished = run.Run_Conversion(files, actions);
        std::cout.flush();
        if (!finished) return 1;
        const bool all =
            run.ProcessedCount() == static_cast<std::int64_t>(files.size()) && !run.StopRequested();
        return all ? 0 : 3;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "batch_run: the run ended: " << e.what() << '\n';
    } catch (...) {
        std::cout.flush();
        std::cerr << "batch_run: the run ended by an exception\n";
    }
    return 2;
}
