// Register map of the CY22395 clock synthesizer on the board's I2C bus. Its registers are
// 8 bits wide, so the `offset` of each field here is the device's register number (not a
// byte offset in a window). The chip classes, the simulated synthesizer and the tests take
// every register and field from here.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

namespace cy22395_regs {

constexpr uint8_t kDeviceAddress = 0xD2;
constexpr uint32_t kRegisterCount = 0x60;  // registers 0x00..0x5F

// ---- outputs -----------------------------------------------------------------------------
constexpr int kOutputs = 6;
constexpr uint32_t kDividerBase = 0x08;  // output k: register 0x08 + k
constexpr uint32_t kSourceSelect = 0x0E;

constexpr RegFieldDef OutputFlag(int k) { return {kDividerBase + static_cast<uint32_t>(k), 7, 7}; }
constexpr RegFieldDef OutputDivider(int k) {
    return {kDividerBase + static_cast<uint32_t>(k), 6, 0};
}
// Outputs 0 and 1 share bits 1..0, 2 and 3 share bits 3..2; 4 has 5..4 and 5 has 7..6.
constexpr RegFieldDef OutputSource(int k) {
    constexpr uint8_t kLow[kOutputs] = {0, 0, 2, 2, 4, 6};
    return {kSourceSelect, static_cast<uint8_t>(kLow[k] + 1), kLow[k]};
}
constexpr uint32_t kMaxDivider = 127;

// Sources an output can select: the reference or one of the three PLLs.
constexpr uint32_t kSourceReference = 0;
constexpr uint32_t kMaxSource = 3;
// The PLL group source s (1..3) runs on; groups 3..9 are PLL1's alternative settings.
constexpr int SourcePllGroup(uint32_t source) { return static_cast<int>(source) - 1; }

// ---- PLLs --------------------------------------------------------------------------------
constexpr int kPllGroups = 10;
constexpr uint32_t kPllBase[kPllGroups] = {0x40, 0x11, 0x14, 0x43, 0x46,
                                           0x49, 0x4C, 0x4F, 0x52, 0x55};

constexpr RegFieldDef PllQ(int g) { return {kPllBase[g], 7, 0}; }      // Q - 2
constexpr RegFieldDef PllP(int g) { return {kPllBase[g] + 1, 7, 0}; }  // P - 3, low 8 bits
constexpr RegFieldDef PllEnable(int g) { return {kPllBase[g] + 2, 6, 6}; }
constexpr RegFieldDef PllPump(int g) { return {kPllBase[g] + 2, 5, 3}; }
constexpr RegFieldDef PllP0(int g) { return {kPllBase[g] + 2, 2, 2}; }
constexpr RegFieldDef PllPHigh(int g) { return {kPllBase[g] + 2, 1, 0}; }  // P bits 9..8

constexpr uint32_t kPOffset = 3;
constexpr uint32_t kQOffset = 2;

// ---- chip settings -----------------------------------------------------------------------
constexpr RegFieldDef Setting0F_76{0x0F, 7, 6};
constexpr RegFieldDef Setting0F_54{0x0F, 5, 4};
constexpr RegFieldDef Setting0F_3{0x0F, 3, 3};
constexpr RegFieldDef Setting0F_2{0x0F, 2, 2};
constexpr RegFieldDef Setting0F_10{0x0F, 1, 0};
constexpr RegFieldDef Setting10_76{0x10, 7, 6};
constexpr RegFieldDef Setting10_54{0x10, 5, 4};
constexpr RegFieldDef Setting10_32{0x10, 3, 2};
constexpr RegFieldDef Setting10_10{0x10, 1, 0};
constexpr RegFieldDef Setting17_72{0x17, 7, 2};
constexpr RegFieldDef Setting17_10{0x17, 1, 0};

// ---- numbering used by the library -------------------------------------------------------
// Output numbers GetOutput accepts and the output object each names.
struct NumberMap {
    uint32_t number;
    int index;
};
constexpr NumberMap kOutputNumbers[] = {{0, 0}, {1, 2}, {2, 4}, {4, 5}, {16, 1}, {17, 3}};
// PLL numbers GetPll accepts: 1..3 for the three PLLs, 0x11..0x71 for PLL1's alternatives.
constexpr NumberMap kPllNumbers[] = {{1, 0},    {2, 1},    {3, 2},    {0x11, 3}, {0x21, 4},
                                     {0x31, 5}, {0x41, 6}, {0x51, 7}, {0x61, 8}, {0x71, 9}};

// How the board wires the synthesizer: the pixel clock leaves through output number 0 fed
// by PLL 2, the second clock through output number 1 fed by PLL 3.
constexpr uint32_t kPixelClockOutput = 0;
constexpr uint32_t kPixelClockPll = 2;
constexpr uint32_t kSecondClockOutput = 1;
constexpr uint32_t kSecondClockPll = 3;

constexpr int OutputIndex(uint32_t number) {
    for (const NumberMap& m : kOutputNumbers)
        if (m.number == number) return m.index;
    return -1;
}
constexpr int PllIndex(uint32_t number) {
    for (const NumberMap& m : kPllNumbers)
        if (m.number == number) return m.index;
    return -1;
}

}  // namespace cy22395_regs
