/*
 * Joins the clock's seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
 */
#include "platform/hr_counter.h"

#include <ctime>

bool QueryCounter(int64_t* count) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *count = static_cast<int64_t>(ts.tv_sec) * kCounterFrequency + ts.tv_nsec;
    return true;
}

int64_t CounterFrequency() { return kCounterFrequency; }
