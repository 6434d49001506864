/*
 * Models two ways of programming a clock and derives the pixel clock from whichever applies. Words
 * written to the programmer are kept per synthesizer register, and its busy time is counted in
 * register reads, not in real time. PixelClockHzLocked computes the frequency afresh from the
 * stored registers and words at each call, so a newly programmed value counts at once.
 */
#include "sim/clock_synth.h"

#include <cstring>

#include "hw/cy22395_regs.h"
#include "hw/pci_fpga_regs.h"
#include "sim/i2c_master.h"
#include "sim/pci_fpga_block.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace {
constexpr double kReferenceHz = pci_regs::kReferenceMHz * 1e6;
}  // namespace

void SimClockProgrammer::PowerUp() {
    std::memset(&state_, 0, sizeof state_);
    state_.busyPerWord = kSimClockWordReads;
}

void SimClockProgrammer::Written(SimBoard& board, uint32_t written) {
    if (pci_regs::ClockProgBusy.Get(written) == 0) return;
    // Only reads run the counter down, so a host that writes words without polling in between
    // loses all but the first.
    if (state_.busyReads > 0 || state_.stuck) {
        ++state_.dropped;
        board.Trace("clock programmer written while busy; word 0x%06X dropped",
                    pci_regs::ClockProgWord.Get(written));
        return;
    }
    const uint32_t word = pci_regs::ClockProgWord.Get(written);
    const uint32_t reg = icd_word::Register.Get(word);
    state_.lastWord[reg] = word;
    // The register number comes from three word bits, so it stays within 0 to 7 and fits both the
    // array and this mask.
    state_.received |= 1u << reg;
    ++state_.words;
    // With a count of 2, the next two reads show busy and the third shows idle.
    state_.busyReads = state_.busyPerWord;
}

// Each call uses up one busy read, so reading has a side effect. Bits other than busy come from
// the stored value.
uint32_t SimClockProgrammer::Read(uint32_t stored) {
    bool busy = state_.stuck != 0;
    if (state_.busyReads > 0) {
        busy = true;
        --state_.busyReads;
    }
    return pci_regs::ClockProgBusy.Put(stored, busy ? 1 : 0);
}

double SimIcdWordHz(uint32_t word) {
    const double p = icd_word::P.Get(word) + icd_word::kPOffset;
    const double q = icd_word::Q.Get(word) + icd_word::kQOffset;
    // With equal P and Q totals, M = 1 gives the reference frequency itself and M = 3 a quarter of
    // it.
    return 2 * kReferenceHz * p / q / static_cast<double>(1u << icd_word::M.Get(word));
}

double SimCy22395PllHz(const uint8_t* registers, int group) {
    using namespace cy22395_regs;
    if (group < 0 || group >= kPllGroups) return 0;
    auto field = [registers](const RegFieldDef& f) { return f.Get(registers[f.offset]); };
    if (field(PllEnable(group)) == 0) return 0;
    const uint32_t p = field(PllP(group)) | field(PllPHigh(group)) << 8;
    // With the offsets 3 and 2 given in the header, P = 97, P0 = 1 and Q = 8 make 201 / 10, or
    // 20.1 times the reference.
    const double pTotal = 2.0 * (p + kPOffset) + field(PllP0(group));
    const double qTotal = field(PllQ(group)) + kQOffset;
    return kReferenceHz * pTotal / qTotal;
}

double SimCy22395OutputHz(const uint8_t* registers, int output) {
    using namespace cy22395_regs;
    if (output < 0 || output >= kOutputs) return 0;
    const RegFieldDef dividerField = OutputDivider(output);
    const RegFieldDef sourceField = OutputSource(output);
    const uint32_t divider = dividerField.Get(registers[dividerField.offset]);
    // Zero means the output is off, and must be caught before the division below.
    if (divider == 0) return 0;
    const uint32_t source = sourceField.Get(registers[sourceField.offset]);
    const double in = source == kSourceReference
                          ? kReferenceHz
                          : SimCy22395PllHz(registers, SourcePllGroup(source));
    return in / divider;
}

double PixelClockHzLocked(SimBoard& board) {
    using namespace cy22395_regs;
    SimI2cBus bus(SimI2cStateOf(board).bus);
    if (const SimI2cDeviceState* d = bus.Find(kDeviceAddress)) {
        if (d->kind == static_cast<uint8_t>(SimI2cDeviceKind::Cy22395)) {
            const double hz = SimCy22395OutputHz(d->bytes, OutputIndex(kPixelClockOutput));
            if (hz > 0) return hz;
        }
    }
    const SimClockProgrammerState& clock = SimPciFpgaStateOf(board).clock;
    // The received bit tells a register that was never programmed from one whose word happens to
    // be zero.
    if (clock.received & 1u) return SimIcdWordHz(clock.lastWord[0]);
    return 0;
}

// For callers without the machine lock; code that already holds it uses PixelClockHzLocked.
double PixelClockHz(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return PixelClockHzLocked(board);
}
