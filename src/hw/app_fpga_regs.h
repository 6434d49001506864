// Register map of the application FPGA (second window, BAR1): the board's camera input
// stage. The chip classes build their fields from these, the simulated board decodes
// accesses with them and tests read registers by the same names. The DMA channels
// (hw/dma_regs.h) and the UART (hw/uart_regs.h) have maps of their own.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

namespace app_regs {

// The readable register set covers registers 0..999 (byte offsets 0x000..0xF9C); the
// write-only parameter set of the synchronisation blocks registers 0..127.
constexpr uint32_t kRegisterCount = 1000;
constexpr uint32_t kParameterRegisterCount = 128;

// ---- camera signal options (register 0x000, shared with synchronisation block 0) ----
constexpr uint32_t kCameraSignals = 0x000;
constexpr RegFieldDef FrameValidHigh{kCameraSignals, 31, 31};
constexpr RegFieldDef LineValidHigh{kCameraSignals, 30, 30};
constexpr RegFieldDef ActiveAreaEnable{kCameraSignals, 29, 29};
constexpr RegFieldDef DataValidEnable{kCameraSignals, 28, 28};

// ---- input synchronisation block i at kSyncBlockStride × i ---------------------------
// Offsets relative to the block; the parameter registers (0x00..0x28 and the hold bit)
// are written through the write-only set, the status bits read through the readable set.
constexpr uint32_t kSyncBlockStride = 128;
constexpr uint32_t kSyncControl = 0x00;
constexpr uint32_t kSyncTiming04 = 0x04;
constexpr uint32_t kSyncTiming08 = 0x08;
constexpr uint32_t kSyncTiming0C = 0x0C;
constexpr uint32_t kSyncActiveX = 0x10;
constexpr uint32_t kSyncTiming14 = 0x14;
constexpr uint32_t kSyncActiveY = 0x18;
constexpr uint32_t kSyncActiveY2 = 0x1C;
constexpr uint32_t kSyncTiming20 = 0x20;
constexpr uint32_t kSyncTiming24 = 0x24;
constexpr uint32_t kSyncTiming28 = 0x28;
constexpr uint32_t kSyncHoldStatus = 0x2C;
constexpr uint32_t kSyncStatus2 = 0x30;
constexpr uint32_t kSyncBlockRegisters = 13;  // 0x00..0x30

// Fields of a block's control register with the values Init writes, in Init's order.
struct SyncInitField {
    RegFieldDef field;
    uint32_t value;
};
constexpr RegFieldDef SyncEnable{kSyncControl, 31, 31};
constexpr RegFieldDef SyncControl30{kSyncControl, 30, 30};
constexpr SyncInitField kSyncControlInit[] = {
    {{kSyncControl, 14, 12}, 0}, {{kSyncControl, 17, 15}, 4},
    {{kSyncControl, 20, 18}, 1}, {{kSyncControl, 23, 21}, 1},
    {{kSyncControl, 25, 25}, 1}, {{kSyncControl, 26, 26}, 1},
    {{kSyncControl, 27, 27}, 0}, {{kSyncControl, 28, 28}, 1},
    {{kSyncControl, 29, 29}, 0}, {SyncEnable, 0},
};
constexpr SyncInitField kSyncControlInitLast{SyncControl30, 1};  // written flushed

// The register pairs Init writes, in its order: the first field into the shadow, the
// second flushed with it.
struct SyncInitPair {
    SyncInitField first;
    SyncInitField second;
};
constexpr RegFieldDef SyncActiveXStart{kSyncActiveX, 13, 0};
constexpr RegFieldDef SyncActiveXEnd{kSyncActiveX, 29, 16};
constexpr RegFieldDef SyncActiveYStart{kSyncActiveY, 13, 0};
constexpr RegFieldDef SyncActiveYEnd{kSyncActiveY, 29, 16};
constexpr RegFieldDef SyncActiveY2Start{kSyncActiveY2, 11, 0};
constexpr RegFieldDef SyncActiveY2End{kSyncActiveY2, 27, 16};
constexpr SyncInitPair kSyncTimingInit[] = {
    {{{kSyncTiming04, 12, 0}, 59}, {{kSyncTiming04, 29, 16}, 797}},
    {{{kSyncTiming08, 28, 16}, 113}, {{kSyncTiming08, 12, 0}, 100}},
    {{{kSyncTiming0C, 12, 0}, 604}, {{kSyncTiming0C, 28, 16}, 201}},
    {{SyncActiveXStart, 125}, {SyncActiveXEnd, 765}},
    {{{kSyncTiming14, 27, 16}, 261}, {{kSyncTiming14, 13, 0}, 262}},
    {{SyncActiveYStart, 20}, {SyncActiveYEnd, 260}},
    {{SyncActiveY2Start, 20}, {SyncActiveY2End, 260}},
    {{{kSyncTiming20, 11, 0}, 20}, {{kSyncTiming20, 27, 16}, 260}},
    {{{kSyncTiming24, 11, 0}, 20}, {{kSyncTiming24, 27, 16}, 260}},
    {{{kSyncTiming28, 12, 0}, 125}, {{kSyncTiming28, 28, 16}, 765}},
};
constexpr RegFieldDef SyncHold{kSyncHoldStatus, 31, 31};
constexpr RegFieldDef SyncStatusBits{kSyncHoldStatus, 7, 0};
constexpr uint32_t kSyncStatusBitCount = 8;
constexpr uint32_t kSyncStatusFrameBit = 4;  // the one status bit the library reads
constexpr RegFieldDef SyncStatus2{kSyncStatus2, 31, 0};

// ---- input logic ----------------------------------------------------------------------
constexpr uint32_t kInputControl = 0x240;
constexpr RegFieldDef InputControl1{kInputControl, 1, 1};

// Twelve line selectors: in register kLineSelectors + 4k, byte j holds a 3-bit selector
// (bits 8j+2..8j) and three flags (8j+3, 8j+4, 8j+5).
constexpr uint32_t kLineSelectors = 0x250;
constexpr uint32_t kLineSelectorRegisters = 4;
constexpr uint32_t kLineSelectorsPerRegister = 3;
constexpr uint32_t kLineSelectorCount = kLineSelectorRegisters * kLineSelectorsPerRegister;
constexpr uint32_t kLineSelectorInit = 5;
constexpr RegFieldDef LineSelector(uint32_t k, uint32_t j) {
    return {kLineSelectors + 4 * k, static_cast<uint8_t>(8 * j + 2), static_cast<uint8_t>(8 * j)};
}
constexpr RegFieldDef LineSelectorFlag(uint32_t k, uint32_t j, uint32_t flag) {
    return {kLineSelectors + 4 * k, static_cast<uint8_t>(8 * j + 3 + flag),
            static_cast<uint8_t>(8 * j + 3 + flag)};
}

constexpr uint32_t kGlobalStat = 0x280;
constexpr RegFieldDef InputReset{kGlobalStat, 31, 31};  // pulsed 1 then 0
constexpr RegFieldDef InputReady{kGlobalStat, 30, 30};  // read: input logic ready
constexpr RegFieldDef GlobalStat24{kGlobalStat, 24, 24};
constexpr RegFieldDef FirmwareMajor{kGlobalStat, 23, 16};
constexpr RegFieldDef FirmwareMinor{kGlobalStat, 15, 8};
constexpr RegFieldDef SignalStandard{kGlobalStat, 5, 4};
constexpr RegFieldDef DataMode{kGlobalStat, 3, 0};
constexpr uint32_t kSerialSignalStandard = 3;  // what opening the serial port selects

constexpr uint32_t kChipState = 0x284;
constexpr RegFieldDef ChipClosed{kChipState, 0, 0};  // 0 while the library drives the chip

// ---- DMA channels: registers 0x300..0x6FF, map in hw/dma_regs.h -------------------

// ---- camera user registers -----------------------------------------------------------
// Camera sections name fields here ("URegNr%d"); the FPGA gives them to camera options
// such as a test pattern.
constexpr uint32_t kUserRegisterFirst = 0x3C0;
constexpr uint32_t kUserRegisterCount = 16;

// ---- outputs, timing generator and trigger ------------------------------------------
constexpr uint32_t kOutputsA = 0x800;
constexpr RegFieldDef OutputsA{kOutputsA, 3, 0};

constexpr uint32_t kTimingControl = 0x804;
constexpr RegFieldDef CCxSel{kTimingControl, 31, 24};
constexpr RegFieldDef ClockShift{kTimingControl, 23, 22};
constexpr RegFieldDef EnExpose{kTimingControl, 21, 21};
constexpr RegFieldDef EnPrin{kTimingControl, 20, 20};
constexpr RegFieldDef EnTrigout{kTimingControl, 19, 19};
constexpr RegFieldDef TriginOpt{kTimingControl, 18, 16};
constexpr RegFieldDef TiginTTL{kTimingControl, 15, 13};
constexpr RegFieldDef ContrMode{kTimingControl, 11, 9};
constexpr RegFieldDef TriginSelect{kTimingControl, 8, 6};
constexpr RegFieldDef TriggerActiveHigh{kTimingControl, 5, 5};
constexpr RegFieldDef PrinActiveHigh{kTimingControl, 4, 4};
constexpr RegFieldDef ExpActiveHigh{kTimingControl, 3, 3};
constexpr RegFieldDef TimeBaseSelect{kTimingControl, 2, 0};

constexpr uint32_t kTimingValues = 0x808;  // T0..T6, one register each
constexpr uint32_t kTimingValueCount = 7;
constexpr RegFieldDef TimingValue(uint32_t k) { return {kTimingValues + 4 * k, 31, 0}; }

constexpr uint32_t kTimingFlags = 0x824;
constexpr RegFieldDef TimingStart{kTimingFlags, 31, 31};
constexpr RegFieldDef UpdateHold{kTimingFlags, 30, 30};
constexpr RegFieldDef OutputsB{kTimingFlags, 5, 2};

constexpr uint32_t kLineControl = 0x828;
constexpr RegFieldDef EnNrOfLines{kLineControl, 17, 17};
constexpr RegFieldDef LineScan{kLineControl, 16, 16};
constexpr RegFieldDef LineCount{kLineControl, 13, 0};

// ---- SO-DIMM controller --------------------------------------------------------------
constexpr uint32_t kMemControl = 0x900;
constexpr RegFieldDef MemEnable{kMemControl, 31, 31};
constexpr RegFieldDef MemCasLatency{kMemControl, 6, 4};
constexpr uint32_t kMemTiming = 0x904;
constexpr RegFieldDef MemRefresh{kMemTiming, 31, 24};
constexpr RegFieldDef MemRowPrecharge{kMemTiming, 15, 12};
constexpr RegFieldDef MemRowToColumn{kMemTiming, 11, 8};
constexpr uint32_t kMemGeometry = 0x908;
constexpr RegFieldDef MemTwoRows{kMemGeometry, 4, 4};
constexpr RegFieldDef MemRowCode{kMemGeometry, 3, 2};
constexpr RegFieldDef MemColumnCode{kMemGeometry, 1, 0};
// The memory clock the controller's timing counts in.
constexpr double kMemoryClockMHz = 66.0;

}  // namespace app_regs
