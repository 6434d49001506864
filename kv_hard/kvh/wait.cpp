/*
 * Busy waits that poll the monotonic clock, with a counted loop as the fallback when it cannot be
 * read.
 */
#include "kvh/wait.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace kvh {
namespace {

bool Now(int64_t* ns) {
    timespec t{};
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return false;
    *ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    return true;
}

std::atomic<bool> g_clockMissing{false};

}  // namespace

bool HighResolutionWait(double ms) {
    if (g_clockMissing.load(std::memory_order_relaxed)) return false;
    int64_t now = 0;
    if (!Now(&now)) {
        g_clockMissing = true;
        return false;
    }
    const int64_t target = now + static_cast<int64_t>(ms * 1e6);
    while (now < target) {
        if (!Now(&now)) return false;
    }
    return true;
}

int32_t WaitMicroseconds(uint32_t us) {
    if (us == 0) return 0;
    if (HighResolutionWait(us / 1000.0)) return 0;
    // Widened before multiplying: 30000000 us gives 6000000000 steps, which 32 bits cannot hold.
    // The loop runs them all; just the result is capped.
    const uint64_t steps = static_cast<uint64_t>(us) * 200;
    // The empty asm statement keeps the compiler from removing the loop.
    for (uint64_t i = 0; i < steps; ++i) asm volatile("" ::: "memory");
    return steps > INT32_MAX ? INT32_MAX : static_cast<int32_t>(steps);
}

}  // namespace kvh
