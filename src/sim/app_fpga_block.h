// The application FPGA's input stage in the second window: camera signal options and the
// input synchronisation block (0x000..0x030), input logic reset and ready bit with the
// running firmware's version (0x280), chip state, line selectors, the camera user
// registers, output lines group A (0x800) and the SO-DIMM controller (0x900..0x908).
//
// The board's "input" area keeps the input logic's own state (reset, ready, counts);
// snapshots add what the input stage expects of the camera (polarities, signal standard,
// active area, data mode, sync enable) decoded from the register file. The timing
// generator (0x804..0x828), the DMA channels and the UART belong to other blocks; output
// group B in 0x824 is decoded from the register file.
#pragma once

#include <cstdint>
#include <span>

#include "sim/reg_block.h"

class SimBoard;

struct SimInputStageState {
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kUserRegisters = 16;

    // Input logic.
    uint32_t resetHeld;        // the reset bit is written 1
    uint32_t resets;           // reset pulses (1 then 0) since power-up
    uint32_t readyDelayReads;  // fault: the ready bit reads 0 this often after a reset
    uint32_t readsSinceReset;  // reads of the status register since the last reset
    uint32_t chipClosed;       // 0x284 bit 0: 1 when no library drives the chip

    // What the camera must deliver, as the registers were last written.
    uint8_t frameValidHigh;    // frame-valid input active high
    uint8_t lineValidHigh;     // line-valid input active high
    uint8_t activeAreaEnable;  // only the active area is taken
    uint8_t dataValidEnable;   // the data-valid input is used
    uint8_t signalStandard;    // 0..3
    uint8_t dataMode;          // 0..15
    uint8_t syncEnabled;       // the synchronisation block's enable bit
    uint8_t syncHeld;          // the synchronisation block is held (parameters changing)
    uint32_t activeXStart;     // active area: first pixel and one past the last
    uint32_t activeXEnd;
    uint32_t activeYStart;  // first line and one past the last
    uint32_t activeYEnd;

    // Status bits the synchronisation block shows (the camera model sets them).
    uint32_t syncStatus;   // 0x02C bits 7..0; bit 4: a frame is being framed
    uint32_t syncStatus2;  // 0x030

    // Outputs, group A (0x800 bits 3..0).
    uint32_t outputsA;

    // SO-DIMM controller.
    uint8_t memEnabled;
    uint8_t memCasLatency;
    uint8_t memTwoRows;
    uint8_t memRowCode;
    uint8_t memColumnCode;
    uint8_t memRefresh;       // refresh interval in 0.1 µs
    uint8_t memRowPrecharge;  // clocks
    uint8_t memRowToColumn;   // clocks

    uint32_t userRegisters[kUserRegisters];  // 0x3C0..0x3FC

    uint64_t writes;  // host writes to the block's registers
};

// The input stage of a board as the camera model and tests see it.
struct SimInputStage {
    SimInputStageState state;
    uint32_t outputsB;    // 0x824 bits 5..2
    uint8_t designMajor;  // version of the running design (0 while unconfigured)
    uint8_t designMinor;
    bool configured;  // the FPGA holds a good configuration
};

class SimAppFpgaBlock : public RegBlock {
public:
    SimAppFpgaBlock();
    const char* Name() const override { return "app_fpga"; }
    SimWindow Window() const override { return SimWindow::App; }
    std::span<const RegRule> Registers() const override { return rules_; }
    void Reset(SimBoard& board) override;
    uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) override;
    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) override;

private:
    static constexpr int kRules = 13 + 1 + 4 + 2 + 16 + 1 + 3;
    RegRule rules_[kRules];
};

// The board's state (with the machine lock held).
SimInputStageState& SimInputStageStateOf(SimBoard& board);
// The input stage decoded (with the machine lock held).
SimInputStage SimInputStageOf(SimBoard& board);

// For tests and the camera model from outside a hook; each takes the machine lock.
SimInputStage SimInputStageSnapshot(SimBoard& board);
// The ready bit reads 0 for `reads` reads after each reset (0: at once).
void SimInputSetReadyDelay(SimBoard& board, uint32_t reads);
// Sets the synchronisation block's status bits 7..0 and its second status word.
void SimInputSetSyncStatus(SimBoard& board, uint32_t bits, uint32_t status2);
