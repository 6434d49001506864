// Busy waits on the monotonic clock.
#pragma once

#include <cstdint>

namespace kvh {

// Spins until `ms` milliseconds (fractions allowed) have passed. False when the clock
// cannot be read; after the first such failure every call reports it at once.
bool HighResolutionWait(double ms);

// The export's wait: 0 after spinning on the clock; without the clock a counting loop of
// us × 200 steps, whose step count is the result (at most INT32_MAX).
int32_t WaitMicroseconds(uint32_t us);

}  // namespace kvh
