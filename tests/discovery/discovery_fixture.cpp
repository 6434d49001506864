#include "discovery_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "api/grabber_err.h"
#include "driver/drv_functions.h"
#include "sim/sim_machine.h"

namespace {
void Reopen() {
    DrvExit();
    SimMachine::Restart();
    DrvInit(3);
}
}  // namespace

ScopedMachine::ScopedMachine(const std::string& description) {
    const std::string path = dir_.File("machine.txt");
    kvtest::WriteFile(path, description);
    setenv("KVVIX716_SIM", path.c_str(), 1);
    Reopen();
    // The shared state of a description outlives the test program; start from power-up.
    SimMachine::Instance().PowerCycle();
}

ScopedMachine::~ScopedMachine() {
    unsetenv("KVVIX716_SIM");
    Reopen();
}

SimBoard& ScopedMachine::Board(int index) {
    SimBoard* board = SimMachine::Instance().Board(index);
    if (!board) throw std::runtime_error("no such simulated board");
    return *board;
}

std::string BoardSection(int index, const std::string& extra) {
    return "[Board" + std::to_string(index) + "]\n" + extra;
}

int RaisedCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const GrabberErr& e) {
        return e.code;
    }
    return 1;
}
