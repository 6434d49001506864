// Where a board's identification memory sits on its I2C bus. A fact of the boards, used
// by discovery to look for it and by the simulated boards to put it there.
#pragma once

#include <cstdint>

// Bus address (8-bit form) of the identification memory of a board with these PCI
// identifiers; the user ROM answers at this address with bit 1 inverted.
uint8_t ExpectedIdentificationAddress(uint16_t vendorId, uint16_t deviceId);
