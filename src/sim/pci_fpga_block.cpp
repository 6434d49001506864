/*
 * Connects four registers of window 0 to two device models, SimConfigPort and SimClockProgrammer.
 * The board's engine applies the rules set in the constructor, then calls Read or AfterWrite,
 * which pick the model by offset. The models work on the board's shared fpga state; only the
 * configuration buffer and its session number belong to this process. The hooks run with the
 * machine lock already held, while the free functions that read or set test state take it
 * themselves.
 */
#include "sim/pci_fpga_block.h"

#include <memory>

#include "hw/pci_fpga_regs.h"
#include "sim/dma_engine.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

SimPciFpgaBlock::SimPciFpgaBlock() {
    using namespace pci_regs;
    rules_[0] = RegRule{kClockProgrammer,
                        "ClockProgrammer",
                        0,
                        0,
                        0,
                        0,
                        ~(ClockProgBusy.Mask() | ClockProgWord.Mask())};
    // Only the reset line is written; released at power-up.
    rules_[1] = RegRule{kConfigControl, "ConfigControl", ProgBusy.Put(0, 1), ~ProgBusy.Mask()};
    rules_[2] = RegRule{kConfigData, "ConfigData"};
    // All bits are read-only, so a host write leaves the stored word alone, and AfterWrite has no
    // case for it.
    rules_[3] = RegRule{kConfigAck, "ConfigAck", 0, 0xFFFFFFFFu};
}

// The reference points into shared state, so the caller must hold the machine lock for as long as
// it uses it, not just for this call.
SimPciFpgaState& SimPciFpgaStateOf(SimBoard& board) {
    return board.State().fpga.As<SimPciFpgaState>();
}

SimConfigPort SimPciFpgaBlock::Port(SimBoard& board) {
    return SimConfigPort(board, SimPciFpgaStateOf(board).config, buffer_, bufferSession_);
}

void SimPciFpgaBlock::Reset(SimBoard& board) {
    Port(board).PowerUp();
    SimClockProgrammer(SimPciFpgaStateOf(board).clock).PowerUp();
    buffer_.clear();
    bufferSession_ = ~0u;
    // PowerUpLocked has zeroed the whole board state before this runs, this version included, so
    // it is set again at each power-up.
    board.State().fpga.version = SimPciFpgaState::kVersion;
}

uint32_t SimPciFpgaBlock::Read(SimBoard& board, uint32_t offset, uint32_t stored) {
    switch (offset) {
        case pci_regs::kClockProgrammer:
            return SimClockProgrammer(SimPciFpgaStateOf(board).clock).Read(stored);
        case pci_regs::kConfigControl:
            return Port(board).ControlRead(stored);
        case pci_regs::kConfigAck: {
            // Once the application FPGA runs, the register gives the global interrupt status.
            const uint32_t ack = Port(board).AckRead();
            // AckRead runs even when its result is dropped, and appConfigured is looked at only
            // afterwards, so the choice reflects the state after that call.
            return board.State().appConfigured ? SimDmaGlobalIrqStatus(board) : ack;
        }
        default:
            return stored;
    }
}

// The models get the word as the host wrote it, before the read-only and reserved masks. The
// engine calls this for each write, even one that repeats the stored word, so equal configuration
// words in a row all reach the port.
void SimPciFpgaBlock::AfterWrite(SimBoard& board, uint32_t offset, uint32_t before,
                                 uint32_t written) {
    (void)before;
    switch (offset) {
        case pci_regs::kClockProgrammer:
            SimClockProgrammer(SimPciFpgaStateOf(board).clock).Written(board, written);
            break;
        case pci_regs::kConfigControl:
            Port(board).ControlWritten(written);
            break;
        case pci_regs::kConfigData:
            Port(board).DataWritten(written);
            break;
        default:
            break;
    }
}

SimPciFpgaState SimPciFpgaSnapshot(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return SimPciFpgaStateOf(board);
}

bool SimAppConfigured(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return board.State().appConfigured != 0;
}

std::string SimRunningDesign(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return SimPciFpgaStateOf(board).config.design;
}

void SimFpgaSetInitReadyAtRead(SimBoard& board, uint32_t read) {
    SimStateLock lock(board.Machine());
    SimPciFpgaStateOf(board).config.initReadyAtRead = read;
}

void SimFpgaSetDoneAfterReads(SimBoard& board, uint32_t reads) {
    SimStateLock lock(board.Machine());
    SimPciFpgaStateOf(board).config.doneAfterReads = reads;
}

void SimFpgaCorruptNextConfiguration(SimBoard& board) {
    SimStateLock lock(board.Machine());
    SimPciFpgaStateOf(board).config.corruptNext = 1;
}

void SimClockProgrammerSetTiming(SimBoard& board, uint32_t reads, bool stuck) {
    SimStateLock lock(board.Machine());
    SimClockProgrammerState& clock = SimPciFpgaStateOf(board).clock;
    clock.busyPerWord = reads;
    clock.stuck = stuck ? 1 : 0;
    // Ending the stuck state also drops the count of busy reads still pending; the new `reads`
    // value is kept in busyPerWord.
    if (!stuck) clock.busyReads = 0;
}

namespace {
std::unique_ptr<RegBlock> MakePciFpga(SimBoard&) { return std::make_unique<SimPciFpgaBlock>(); }
// Order 10 puts this block's creation and reset after pci_core, which has order 0. A layout change
// that leaves the size of SimPciFpgaState the same needs a new kVersion, or the segment name would
// not change.
const SimBlockRegistrar kRegistrar{"pci_fpga", 10, SimPciFpgaState::kVersion,
                                   static_cast<uint32_t>(sizeof(SimPciFpgaState)), &MakePciFpga};
}  // namespace
