/*
 * Sends each 32-bit register access to the simulated window or through a volatile pointer, as the
 * address decides on each call.
 */
#include "driver/mmio.h"

#include "sim/sim_windows.h"

uint32_t MmioRead32(uintptr_t address) {
    if (IsSimWindowAddress(address)) return SimWindowRead32(address);
    return *reinterpret_cast<const volatile uint32_t*>(address);
}

void MmioWrite32(uintptr_t address, uint32_t value) {
    if (IsSimWindowAddress(address)) {
        SimWindowWrite32(address, value);
        return;
    }
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}
