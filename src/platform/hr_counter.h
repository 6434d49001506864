// High-resolution counter: CLOCK_MONOTONIC in nanoseconds, frequency 10^9.
#pragma once

#include <cstdint>

constexpr int64_t kCounterFrequency = 1000000000;

// False when the counter cannot be read.
bool QueryCounter(int64_t* count);
int64_t CounterFrequency();
