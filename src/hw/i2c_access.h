// Register set of one I2C device: 8-bit registers, read one byte per transfer and
// written in bursts of consecutive pending registers.
#pragma once

#include <cstdint>

#include "hw/hardware_access.h"

class I2C_Implement;

class I2CAccess : public ShadowedReg {
public:
    // `device` is the 8-bit bus address (write form). The I2C implementation is
    // borrowed and must outlive the set.
    I2CAccess(I2C_Implement* i2c, uint8_t device, uint32_t count, uint32_t first = 0);

    uint32_t ReadHw(uint32_t reg) override;
    // Writes every pending register, whatever `reg` names.
    int WriteHw(uint32_t reg) override;

    uint8_t DeviceAddress() const { return device_; }

private:
    I2C_Implement* I2c() const { return reinterpret_cast<I2C_Implement*>(BaseAddress()); }

    uint32_t count2_;
    uint8_t device_;
};
