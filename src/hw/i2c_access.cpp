/*
 * Connects the shadowed register scheme to an I2C device. Reads fetch one byte from the bus, while
 * a flush of any register scans the whole set and sends each run of pending neighbours as one
 * burst.
 */
#include "hw/i2c_access.h"

#include <vector>

#include "hw/i2c_implement.h"

I2CAccess::I2CAccess(I2C_Implement* i2c, uint8_t device, uint32_t count, uint32_t first)
    : ShadowedReg(reinterpret_cast<uintptr_t>(i2c), 8, count, first),
      count2_(count),
      device_(device) {}

uint32_t I2CAccess::ReadHw(uint32_t reg) {
    (void)Index(reg);
    uint8_t value = 0;
    I2c()->Read(reg, &value, 1, device_, -1);
    return value;
}

int I2CAccess::WriteHw(uint32_t) {
    std::vector<uint8_t> run;
    uint32_t index = 0;
    while (index < count2_) {
        if (!Pending(index)) {
            ++index;
            continue;
        }
        const uint32_t start = index;
        run.clear();
        // With First() at 0x10 and indexes 1, 2 and 5 pending, two bytes go to 0x11 and then one
        // byte to 0x15.
        while (index < count2_ && Pending(index)) {
            SetPending(index, false);
            run.push_back(static_cast<uint8_t>(Shadow(index)));
            ++index;
        }
        // The device register of index i is First() + i, as for reads.
        I2c()->Write(First() + start, run.data(), static_cast<int>(run.size()), device_, -1);
    }
    return 0;
}
