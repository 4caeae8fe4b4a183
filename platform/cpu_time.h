#pragma once
// Processor time, for measurements on a machine that other work shares: unlike the wall
// clock it does not grow while this process waits for a core.

namespace trovane::platform {

// User plus system time of this process so far, in seconds.
double ProcessCpuSeconds();
// User plus system time of the child processes waited for so far, in seconds.
double ChildProcessesCpuSeconds();

}  // namespace trovane::platform
