/*
 * Finds the lower object by downcasting the open interface; another type or null yields null.
 */
#include "sim_fixture.h"

#include "driver/driver_interface_nt.h"
#include "driver/drv_functions.h"
#include "driver/win_driver_interface.h"

CDriverInterfaceNT* Lower() {
    auto* upper = dynamic_cast<CWinDriverInterface_NT40*>(DrvInterface());
    return upper ? upper->Lower() : nullptr;
}
