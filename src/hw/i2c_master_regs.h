// Register map of the I2C master in the PCI FPGA (first window). Offsets are relative to
// the master's base offset in the window, which is 0 on the M4K2 boards.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

namespace i2c_regs {

constexpr uint32_t kControl = 0x00;
constexpr uint32_t kData = 0x04;

constexpr RegFieldDef I2cDevice{kControl, 31, 24};     // 8-bit device address
constexpr RegFieldDef I2cSetting{kControl, 23, 20};    // 15 after reset, 10 in use
constexpr RegFieldDef I2cBusSelect{kControl, 18, 16};  // must be 0 for the board's bus
constexpr RegFieldDef I2cError{kControl, 8, 8};        // last transfer not acknowledged
constexpr RegFieldDef I2cReset{kControl, 7, 7};        // pulsed before each transfer
constexpr RegFieldDef I2cStartBusy{kControl, 6, 6};    // write 1: start; read: running
constexpr RegFieldDef I2cReadCount{kControl, 5, 3};    // bytes read after the write phase
constexpr RegFieldDef I2cWriteCount{kControl, 2, 0};   // bytes written, register included

constexpr RegFieldDef I2cData0{kData, 7, 0};  // register address / first byte received
constexpr RegFieldDef I2cData1{kData, 15, 8};
constexpr RegFieldDef I2cData2{kData, 23, 16};
constexpr RegFieldDef I2cData3{kData, 31, 24};

// Deferred-write command slots (AutoWriteList), 0x20 + 4 × i.
constexpr uint32_t kCommandSlot0 = 0x20;
constexpr int kCommandSlots = 4;

constexpr int kMaxReadBlock = 4;   // bytes per read transfer
constexpr int kMaxWriteBlock = 3;  // data bytes per write transfer (plus the register)

}  // namespace i2c_regs
