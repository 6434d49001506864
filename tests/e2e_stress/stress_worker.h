// The stress workload of one process on one board, through the public API: rounds of
// open, several threads at once (single acquisitions with window changes and frame-stamp
// checks, polling and timing changes, the Camera Link serial port), and a close while they
// still run.
#pragma once

#include <chrono>
#include <string>

namespace stresstest {

// Runs rounds on the board numbered `boardNumber` for about `duration`. False when
// something other than a documented refusal happened (the report says what); the report
// also counts rounds and frames.
bool RunStress(int boardNumber, std::chrono::milliseconds duration, std::string* report);

}  // namespace stresstest
