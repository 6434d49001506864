// Register map of the application FPGA's DMA channels (second window, BAR1): the shared
// channel status register, one control register per channel and one counter block per
// channel. The channel classes, the simulated DMA engine and the tests all take offsets,
// fields and event numbers from here.
//
// Per-channel fields are declared relative: offset 0 and bit numbers counted from the
// channel's own bit position; `LongLogReg(set, field, registerOffset)` places them.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

namespace dma_regs {

constexpr uint32_t kChannelCount = 3;

// Standard layout (HardwareDescriptor7 with its layout flag clear).
constexpr uint32_t kStatus = 0x300;
constexpr uint32_t ControlRegister(uint32_t n) { return 0x304 + 4 * n; }
constexpr uint32_t CounterBase(uint32_t n) { return 0x400 + 0x100 * n; }
constexpr uint32_t BitPosition(uint32_t n) { return 8 * n; }
constexpr uint32_t kCounterStride = 1;

// Words of a counter block, in units of 4 × stride bytes.
constexpr uint32_t kScriptAddressAWord = 0;
constexpr uint32_t kScriptAddressBWord = 1;
// The next three words are not used by the library; the simulated engine shows in them
// where it stands and where it stopped (read only).
constexpr uint32_t kScriptPositionWord = 2;
constexpr uint32_t kFaultAddressWord = 3;
constexpr uint32_t kFrameCounterWord = 5;
constexpr uint32_t BlockWordOffset(uint32_t word, uint32_t stride = kCounterStride) {
    return 4 * word * stride;
}

// The channel's event word as the interrupt code reads it: (channel × 256) + 0x4FC.
constexpr uint32_t ChannelEventRegister(uint32_t n) { return 0x4FC + 0x100 * n; }

// ---- control register (relative) ----------------------------------------------------
constexpr RegFieldDef EventEnables{0, 6, 0};
constexpr RegFieldDef EventFlags{0, 22, 16};   // a flag is cleared by writing 1 to it
constexpr RegFieldDef ControlLow{0, 22, 0};    // enables and flags as one value
constexpr RegFieldDef StateIdle{0, 30, 30};    // 1 while the channel waits for a frame
constexpr RegFieldDef StateActive{0, 31, 31};  // 1 while the channel is started
constexpr uint32_t kEventFirst = 16;

// Event numbers (bit numbers of the control register). Enable bit k - 16 enables event k.
constexpr uint32_t kEventFrameStart = 16;   // the first bytes of a frame were written
constexpr uint32_t kEventAcqEnd = 17;       // a single acquisition ended its last frame
constexpr uint32_t kEventOverrun = 18;      // a frame came while the last was still written
constexpr uint32_t kEventScriptError = 19;  // the script was malformed; the channel stopped
constexpr uint32_t kEventFrameEnd = 21;     // the last piece of a frame was written
constexpr uint32_t kEventTrigger = 22;      // set by the trigger logic of the timing block
constexpr uint32_t EventBit(uint32_t event) { return 1u << event; }
constexpr RegFieldDef OverrunFlag{0, kEventOverrun, kEventOverrun};

// ---- status register (relative to the channel's bit position) ------------------------
constexpr RegFieldDef RunBit{0, 0, 0};
constexpr RegFieldDef ModeBit{0, 1, 1};  // 1: continuous, 0: single acquisition
constexpr RegFieldDef StatusBits32{0, 3, 2};
constexpr RegFieldDef StatusBit4{0, 4, 4};
constexpr RegFieldDef StatusBit5{0, 5, 5};
constexpr RegFieldDef StatusBit6{0, 6, 6};
// A relative status field at the channel's bit position.
constexpr RegFieldDef AtBit(const RegFieldDef& field, uint32_t statusOffset, uint32_t position) {
    return RegFieldDef{statusOffset, static_cast<uint8_t>(field.high + position),
                       static_cast<uint8_t>(field.low + position)};
}

// ---- counter block --------------------------------------------------------------------
constexpr RegFieldDef ScriptAddress{0, 31, 2};  // physical address / 4
constexpr RegFieldDef FrameCounter{0, 31, 0};

// ---- global interrupt status (first window, PCI FPGA) ---------------------------------
// Bit c is set while channel c has an enabled event flag set.
constexpr uint32_t kGlobalIrqStatus = 0x18;

}  // namespace dma_regs
