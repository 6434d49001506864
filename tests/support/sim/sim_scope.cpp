/*
 * Switches the whole process between simulated machines through a description file, an environment
 * variable and a restart. The variable must change before the machine restarts, and the driver is
 * reopened after that so it attaches to the new one. Going back follows the same order, once the
 * shared memory object is unlinked.
 */
#include "sim_scope.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "driver/drv_functions.h"
#include "platform/runtime_dir.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace kvtest {

void ReopenDriver() {
    DrvExit();
    DrvInit(3);
}

ScopedMachine::ScopedMachine(const std::string& description, std::function<void()> beforeSwitch)
    : beforeSwitch_(std::move(beforeSwitch)) {
    if (beforeSwitch_) beforeSwitch_();
    const std::string path = dir_.File("machine.txt");
    WriteFile(path, description);
    setenv("KVVIX716_SIM", path.c_str(), 1);
    SimMachine::Restart();
    ReopenDriver();
    SimMachine::Instance().PowerCycle();
}

ScopedMachine::~ScopedMachine() {
    if (beforeSwitch_) beforeSwitch_();
    // The name must be fetched before the restart, while the instance is still the old machine.
    const std::string segment = SimMachine::Instance().SegmentName();
    if (!segment.empty()) unlink(RuntimeObjectPath(segment.c_str(), "shm").c_str());
    unsetenv("KVVIX716_SIM");
    SimMachine::Restart();
    ReopenDriver();
}

SimBoard& ScopedMachine::Board(int index) {
    SimBoard* board = SimMachine::Instance().Board(index);
    if (!board) throw std::runtime_error("no such simulated board");
    return *board;
}

void MarkApplicationFpgaConfigured(SimBoard& board) {
    SimStateLock lock(board.Machine());
    std::atomic_ref<uint32_t>(board.State().appConfigured).store(1, std::memory_order_release);
}

}  // namespace kvtest
