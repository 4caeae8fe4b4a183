#pragma once
// What the benchmarks that time whole conversions share: the processor time (user + system)
// of child processes, so that other work on a shared machine does not count, the median of
// the repetitions, and a byte-for-byte comparison of two output folders.
//
// TROVANE_BASELINE_BATCH_RUN names an older batch_run: the benchmarks then run it on the same
// files as a "before" case and compare its output with ours file by file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/cpu_time.h"

namespace trovane::bench {

inline bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs the commands one after another; the processor time they took, or -1 on a failure.
inline double run_all(const std::vector<std::string>& commands) {
    const double before = platform::ChildProcessesCpuSeconds();
    for (const std::string& c : commands)
        if (std::system((c + " > /dev/null 2>&1").c_str()) != 0) return -1;
    return platform::ChildProcessesCpuSeconds() - before;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Registers a case of child-process runs: it sets its own (processor) time, runs once a
// repetition, and only the aggregates of its n repetitions are reported.
template <class Case>
void register_child_runs(const std::string& name, Case run_case, int n) {
    benchmark::RegisterBenchmark(name.c_str(), run_case)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(n)
        ->ReportAggregatesOnly(true);
}

inline int runs(const char* variable, int fallback) {
    const char* v = std::getenv(variable);
    return std::clamp(v != nullptr ? std::atoi(v) : fallback, 1, 100);
}

inline std::string baseline_batch_run() {
    const char* v = std::getenv("TROVANE_BASELINE_BATCH_RUN");
    return v != nullptr ? v : "";
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Files of the two folders that are missing on one side or differ; 0 when all are identical.
inline int differing_files(const std::filesystem::path& a, const std::filesystem::path& b) {
    namespace fs = std::filesystem;
    std::map<std::string, int> names;
    for (const fs::path& dir : {a, b})
        for (const auto& e : fs::directory_iterator(dir)) ++names[e.path().filename().string()];
    int differing = 0;
    for (const auto& [name, seen] : names)
        if (seen != 2 || file_bytes(a / name) != file_bytes(b / name)) ++differing;
    return differing;
}

}  // namespace trovane::bench
