// Register map of the Camera Link UART in the application FPGA (second window). The port
// builds its fields from these, the simulator decodes accesses with them.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

namespace uart_regs {

constexpr uint32_t kControl = 0x824;      // shared with the timing generator's flags
constexpr uint32_t kTxDataLow = 0x840;    // bytes 0..3 of a chunk, byte 0 in bits 7..0
constexpr uint32_t kTxDataHigh = 0x844;   // bytes 4..7
constexpr uint32_t kTxControl = 0x848;    // start / busy and byte count
constexpr uint32_t kLineControl = 0x84C;  // enable, reset, divisor; receive register

constexpr RegFieldDef UartControl{kControl, 3, 0};
constexpr RegFieldDef TxDataLow{kTxDataLow, 31, 0};
constexpr RegFieldDef TxDataHigh{kTxDataHigh, 31, 0};
constexpr RegFieldDef TxStartBusy{kTxControl, 31, 31};  // write 1: send; reads 1 while sending
constexpr RegFieldDef TxCount{kTxControl, 3, 0};        // bytes in the chunk, 1..8
constexpr RegFieldDef UartEnable{kLineControl, 31, 31};
constexpr RegFieldDef UartReset{kLineControl, 30, 30};  // held at 1 while the divisor changes
constexpr RegFieldDef UartFlag29{kLineControl, 29, 29};
constexpr RegFieldDef UartFlag28{kLineControl, 28, 28};
constexpr RegFieldDef BaudDivisor{kLineControl, 27, 12};
// Bit 8: a byte is there, bits 7..0: the byte. Every read of the register takes the byte,
// whichever field the read was made for.
constexpr RegFieldDef Receive{kLineControl, 8, 0};
constexpr uint32_t kReceiveValid = 0x100;

constexpr int kChunkBytes = 8;               // bytes one start sends
constexpr int kBitClocks = 16;               // UART clocks per bit
constexpr double kClockPeriod_s = 1.515e-8;  // the FPGA's 66 MHz clock
constexpr int kBitsPerByte = 10;             // start bit, eight data bits, stop bit
constexpr uint32_t kMaxDivisor = 0xFFFF;

// Divisor of a bit rate: clock periods per bit / 16, rounded.
constexpr uint32_t DivisorForRate(double rate) {
    return static_cast<uint32_t>(1.0 / (rate * kClockPeriod_s * kBitClocks) + 0.5);
}

// Duration of one bit at `divisor`, in nanoseconds.
constexpr double BitTime_ns(uint32_t divisor) {
    return static_cast<double>(divisor) * kBitClocks * kClockPeriod_s * 1e9;
}

}  // namespace uart_regs
