#pragma once
// The one way to drop a failure on purpose. Every other failure is reported: a message box in
// the windows, a log line in the run, an exception or the abort flag below them.

#include <utility>

namespace trovane::platform {

// Runs `f` and drops any exception it throws. For the places where a failure is meant to be
// ignored (a destructor finishing what it can, a best-effort step whose loss nobody sees);
// the caller's comment says why.
template <class F>
void IgnoreFailure(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {}
}

}  // namespace trovane::platform
