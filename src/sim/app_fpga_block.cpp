/*
 * Simulates the input stage of the application FPGA. The constructor lists the registers the block
 * answers for, Read lays the FPGA's own bits over the stored value, and AfterWrite watches the
 * reset bit. A reset pulse restarts a read counter that Read advances, and the ready bit rises
 * once the counter reaches the configured delay. The state lives in the board's input area under
 * the machine lock, while the fields that mirror registers are decoded only into the copy a
 * snapshot returns.
 */
#include "sim/app_fpga_block.h"

#include <cstring>
#include <memory>

#include "hw/app_fpga_regs.h"
#include "sim/pci_fpga_block.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

using namespace app_regs;

namespace {

constexpr uint32_t kSyncBase = 0;  // the one synchronisation block of these boards

// In address order, because the constructor pairs entry i with the register at kUserRegisterFirst
// + 4 * i.
const char* const kUserNames[kUserRegisterCount] = {
    "User3C0", "User3C4", "User3C8", "User3CC", "User3D0", "User3D4", "User3D8", "User3DC",
    "User3E0", "User3E4", "User3E8", "User3EC", "User3F0", "User3F4", "User3F8", "User3FC"};

uint32_t App(SimBoard& board, uint32_t offset) { return board.Reg(SimWindow::App, offset); }

// The decoded view of the register file (only snapshots ask for it, so it is made then).
void Decode(SimBoard& board, SimInputStageState& s) {
    const uint32_t signals = App(board, kCameraSignals);
    s.frameValidHigh = static_cast<uint8_t>(FrameValidHigh.Get(signals));
    s.lineValidHigh = static_cast<uint8_t>(LineValidHigh.Get(signals));
    s.activeAreaEnable = static_cast<uint8_t>(ActiveAreaEnable.Get(signals));
    s.dataValidEnable = static_cast<uint8_t>(DataValidEnable.Get(signals));
    s.syncEnabled = static_cast<uint8_t>(SyncEnable.Get(App(board, kSyncBase + kSyncControl)));
    s.syncHeld = static_cast<uint8_t>(SyncHold.Get(App(board, kSyncBase + kSyncHoldStatus)));
    const uint32_t x = App(board, kSyncBase + kSyncActiveX);
    const uint32_t y = App(board, kSyncBase + kSyncActiveY);
    s.activeXStart = SyncActiveXStart.Get(x);
    s.activeXEnd = SyncActiveXEnd.Get(x);
    s.activeYStart = SyncActiveYStart.Get(y);
    s.activeYEnd = SyncActiveYEnd.Get(y);

    const uint32_t global = App(board, kGlobalStat);
    s.signalStandard = static_cast<uint8_t>(SignalStandard.Get(global));
    s.dataMode = static_cast<uint8_t>(DataMode.Get(global));
    s.chipClosed = ChipClosed.Get(App(board, kChipState));
    s.outputsA = OutputsA.Get(App(board, kOutputsA));

    const uint32_t mem = App(board, kMemControl);
    const uint32_t timing = App(board, kMemTiming);
    const uint32_t geometry = App(board, kMemGeometry);
    s.memEnabled = static_cast<uint8_t>(MemEnable.Get(mem));
    s.memCasLatency = static_cast<uint8_t>(MemCasLatency.Get(mem));
    s.memRefresh = static_cast<uint8_t>(MemRefresh.Get(timing));
    s.memRowPrecharge = static_cast<uint8_t>(MemRowPrecharge.Get(timing));
    s.memRowToColumn = static_cast<uint8_t>(MemRowToColumn.Get(timing));
    s.memTwoRows = static_cast<uint8_t>(MemTwoRows.Get(geometry));
    s.memRowCode = static_cast<uint8_t>(MemRowCode.Get(geometry));
    s.memColumnCode = static_cast<uint8_t>(MemColumnCode.Get(geometry));
    // The registers are four bytes apart, so index 15 is 60 bytes after the first. The count must
    // not exceed the 16 entries of userRegisters.
    for (uint32_t i = 0; i < kUserRegisterCount; ++i)
        s.userRegisters[i] = App(board, kUserRegisterFirst + 4 * i);
}

// The count is compared before Read advances it. With a delay of 2, the first two status reads
// after a reset show 0 and the third shows 1; with a delay of 0 the first already shows 1.
bool Ready(const SimInputStageState& s) {
    return s.resetHeld == 0 && s.readsSinceReset >= s.readyDelayReads;
}

}  // namespace

SimAppFpgaBlock::SimAppFpgaBlock() {
    int n = 0;
    // There is no bounds check here, and Registers() returns the whole array: kRules in the header
    // has to equal the number of rules added.
    auto add = [&](const RegRule& rule) { rules_[n++] = rule; };

    add({kSyncBase + kSyncControl, "CameraSignals"});
    static const char* const kSyncNames[] = {
        "SyncTiming04", "SyncTiming08", "SyncTiming0C", "SyncActiveX",  "SyncTiming14",
        "SyncActiveY",  "SyncActiveY2", "SyncTiming20", "SyncTiming24", "SyncTiming28"};
    // The names must follow the addresses: index 3 is 12 bytes after the first register and is
    // SyncActiveX, index 5 is SyncActiveY.
    for (uint32_t i = 0; i < 10; ++i) add({kSyncBase + kSyncTiming04 + 4 * i, kSyncNames[i]});
    // The status bits are the FPGA's; the host only holds and releases the block.
    add({kSyncBase + kSyncHoldStatus, "SyncHoldStatus", 0, SyncStatusBits.Mask(), 0, 0,
         ~(SyncHold.Mask() | SyncStatusBits.Mask())});
    // All 32 bits belong to the FPGA, as Read replaces the whole word with syncStatus2.
    add({kSyncBase + kSyncStatus2, "SyncStatus2", 0, 0xFFFFFFFFu});

    add({kInputControl, "InputControl"});
    // Byte j of a selector register uses bits 5..0.
    for (uint32_t k = 0; k < kLineSelectorRegisters; ++k)
        add({kLineSelectors + 4 * k, "LineSelectors", 0, 0, 0, 0, 0xFFC0C0C0u});
    // The ready bit and the version are filled in by Read; the other fields, such as the reset bit
    // and the signal standard, keep what the host wrote.
    add({kGlobalStat, "GlobalStat", 0,
         InputReady.Mask() | FirmwareMajor.Mask() | FirmwareMinor.Mask()});
    add({kChipState, "ChipState", ChipClosed.Put(0, 1), 0, 0, 0, ~ChipClosed.Mask()});
    for (uint32_t i = 0; i < kUserRegisterCount; ++i)
        add({kUserRegisterFirst + 4 * i, kUserNames[i]});
    // For this register and the memory registers below, the mask is the complement of exactly the
    // fields Decode reads, so a newly modelled field has to be added in both places.
    add({kOutputsA, "OutputsA", 0, 0, 0, 0, ~OutputsA.Mask()});
    add({kMemControl, "MemControl", 0, 0, 0, 0, ~(MemEnable.Mask() | MemCasLatency.Mask())});
    add({kMemTiming, "MemTiming", 0, 0, 0, 0,
         ~(MemRefresh.Mask() | MemRowPrecharge.Mask() | MemRowToColumn.Mask())});
    add({kMemGeometry, "MemGeometry", 0, 0, 0, 0,
         ~(MemTwoRows.Mask() | MemRowCode.Mask() | MemColumnCode.Mask())});
}

// Gives a reference into the board's state, not a copy, so it must not be used after the lock is
// released.
SimInputStageState& SimInputStageStateOf(SimBoard& board) {
    return board.State().input.As<SimInputStageState>();
}

void SimAppFpgaBlock::Reset(SimBoard& board) {
    SimInputStageState& s = SimInputStageStateOf(board);
    // Zeroing also drops a ready delay and status bits set by a test, so those have to be set
    // after the reset.
    std::memset(&s, 0, sizeof s);
    board.State().input.version = SimInputStageState::kVersion;
}

uint32_t SimAppFpgaBlock::Read(SimBoard& board, uint32_t offset, uint32_t stored) {
    SimInputStageState& s = SimInputStageStateOf(board);
    switch (offset) {
        case kGlobalStat: {
            const uint8_t* version = SimPciFpgaStateOf(board).config.designVersion;
            uint32_t value = InputReady.Put(stored, Ready(s) ? 1 : 0);
            value = FirmwareMajor.Put(value, version[0]);
            value = FirmwareMinor.Put(value, version[1]);
            // Stops at the maximum: wrapping to 0 would make the ready bit fall again without a
            // reset.
            if (s.readsSinceReset < 0xFFFFFFFFu) ++s.readsSinceReset;
            return value;
        }
        case kSyncBase + kSyncHoldStatus:
            // Replaces only the status bits, so the host still reads back the hold bit it wrote.
            return SyncStatusBits.Put(stored, s.syncStatus);
        case kSyncBase + kSyncStatus2:
            return s.syncStatus2;
        default:
            return stored;
    }
}

void SimAppFpgaBlock::AfterWrite(SimBoard& board, uint32_t offset, uint32_t before,
                                 uint32_t written) {
    SimInputStageState& s = SimInputStageStateOf(board);
    ++s.writes;
    if (offset == kGlobalStat) {
        // Releasing the bit makes a reset, not setting it. Writing 1, 1, 0 counts one reset, and a
        // further 0 counts none, so writes to other fields of this register do not restart the
        // counter.
        const uint32_t wasHeld = InputReset.Get(before);
        const uint32_t held = InputReset.Get(written);
        if (held) {
            s.resetHeld = 1;
        } else if (wasHeld || s.resetHeld) {
            // The input logic restarts when the reset line goes low again.
            s.resetHeld = 0;
            ++s.resets;
            s.readsSinceReset = 0;
            board.Trace("input logic reset (%u)", s.resets);
        }
    }
}

SimInputStage SimInputStageOf(SimBoard& board) {
    SimInputStage stage{};
    // A copy, so decoding fills the snapshot and leaves the board's state alone.
    stage.state = SimInputStageStateOf(board);
    Decode(board, stage.state);
    stage.outputsB = OutputsB.Get(App(board, kTimingFlags));
    stage.configured = board.State().appConfigured != 0;
    // While the FPGA is unconfigured the version keeps the zeros of the initialiser.
    if (stage.configured) {
        const uint8_t* version = SimPciFpgaStateOf(board).config.designVersion;
        stage.designMajor = version[0];
        stage.designMinor = version[1];
    }
    return stage;
}

SimInputStage SimInputStageSnapshot(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return SimInputStageOf(board);
}

void SimInputSetReadyDelay(SimBoard& board, uint32_t reads) {
    SimStateLock lock(board.Machine());
    // Applies to the count already running. After 5 reads, a new delay of 8 makes the next three
    // reads show 0.
    SimInputStageStateOf(board).readyDelayReads = reads;
}

void SimInputSetSyncStatus(SimBoard& board, uint32_t bits, uint32_t status2) {
    SimStateLock lock(board.Machine());
    SimInputStageState& s = SimInputStageStateOf(board);
    // Bits above the status field are dropped, so the stored state holds only what the register
    // can show.
    s.syncStatus = bits & SyncStatusBits.Mask();
    s.syncStatus2 = status2;
}

namespace {
std::unique_ptr<RegBlock> MakeAppFpga(SimBoard&) { return std::make_unique<SimAppFpgaBlock>(); }
// Its construction during static initialisation registers the factory, together with the version
// and size of the state the block keeps in the board.
const SimBlockRegistrar kRegistrar{"app_fpga", 30, SimInputStageState::kVersion,
                                   static_cast<uint32_t>(sizeof(SimInputStageState)), &MakeAppFpga};
}  // namespace
