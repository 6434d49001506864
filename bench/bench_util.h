// What the benchmarks share.
#pragma once

#include <ctime>

namespace kvbench {

// Processor time of the calling thread, in nanoseconds.
inline double ThreadCpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace kvbench
