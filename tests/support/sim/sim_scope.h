// Simulated machines for the tests that link the library's internals (not the e2e
// programs, which see only the public API).
#pragma once

#include <functional>
#include <string>

#include "test_util.h"

class SimBoard;

namespace kvtest {

// Makes the machine of `description` the process's machine (through KVVIX716_SIM),
// re-opens the driver on it and powers its boards up afresh, since the shared state of a
// description outlives a test program. The destructor removes that shared state and
// brings back the environment's machine. `beforeSwitch` runs before each change of
// machine (to close what holds the old one).
class ScopedMachine {
public:
    explicit ScopedMachine(const std::string& description, std::function<void()> beforeSwitch = {});
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    // Board `index` of the machine; throws std::runtime_error when there is none.
    SimBoard& Board(int index);

private:
    TempDir dir_;
    std::function<void()> beforeSwitch_;
};

// Closes and opens the driver again, on the machine the environment names now.
void ReopenDriver();

// Marks the board's application FPGA configured, as a good bitstream would.
void MarkApplicationFpgaConfigured(SimBoard& board);

}  // namespace kvtest
