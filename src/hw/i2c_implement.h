// Transfers on a board's I2C bus, as the register sets of I2C devices and the board code
// use them.
#pragma once

#include <cstdint>

class I2C_Implement {
public:
    I2C_Implement() = default;
    I2C_Implement(const I2C_Implement&) = delete;
    I2C_Implement& operator=(const I2C_Implement&) = delete;

    /* 0 */ virtual ~I2C_Implement() = default;
    // Reads `count` bytes of `device` (8-bit address, write form) from register `reg` on.
    // `piece` splits the request: negative means one piece, otherwise pieces of `piece`
    // bytes. Gives `count`; a piece that fails after its retries raises -99.
    /* 1 */ virtual int Read(uint32_t reg, uint8_t* buffer, int count, uint8_t device,
                             int piece) = 0;
    /* 2 */ virtual int Write(uint32_t reg, const uint8_t* data, int count, uint8_t device,
                              int piece) = 0;
};
