#include "sim_fixture.h"

#include <unistd.h>

#include <cstdlib>

#include "driver/driver_interface_nt.h"
#include "driver/drv_functions.h"
#include "driver/win_driver_interface.h"
#include "platform/runtime_dir.h"
#include "sim/sim_machine.h"

void ReopenDriver() {
    DrvExit();
    DrvInit(3);
}

CDriverInterfaceNT* Lower() {
    auto* upper = dynamic_cast<CWinDriverInterface_NT40*>(DrvInterface());
    return upper ? upper->Lower() : nullptr;
}

ScopedMachine::ScopedMachine(const std::string& description) {
    const std::string path = dir_.File("machine.txt");
    kvtest::WriteFile(path, description);
    setenv("KVVIX716_SIM", path.c_str(), 1);
    SimMachine::Restart();
    ReopenDriver();
}

ScopedMachine::~ScopedMachine() {
    // The description was a temporary file: its machine is not wanted again.
    const std::string segment = SimMachine::Instance().SegmentName();
    if (!segment.empty()) {
        unlink(RuntimeObjectPath(segment.c_str(), "shm").c_str());
    }
    unsetenv("KVVIX716_SIM");
    SimMachine::Restart();
    ReopenDriver();
}
