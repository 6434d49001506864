// The only way hw/ reaches board registers. Addresses of simulated register windows go to
// the board model; every other address is a real mapping and gets a volatile access.
#pragma once

#include <cstdint>

uint32_t MmioRead32(uintptr_t address);
void MmioWrite32(uintptr_t address, uint32_t value);
