/*
 * Sums the user and system time getrusage reports for the process or its children.
 */
#include "platform/cpu_time.h"

#include <sys/resource.h>

namespace trovane::platform {

namespace {

double seconds_of(int who) {
    rusage u{};
    // A failed query reads as zero seconds; callers see no error.
    if (::getrusage(who, &u) != 0) return 0.0;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

double ProcessCpuSeconds() { return seconds_of(RUSAGE_SELF); }

double ChildProcessesCpuSeconds() { return seconds_of(RUSAGE_CHILDREN); }

}  // namespace trovane::platform
