/*
 * Simulates loading a bitstream into the application FPGA through a control register and a data
 * register. Writes to the control register move the port between reset and receiving; data words
 * then collect in a buffer until the header gives the total length, and the finished image is
 * either accepted or refused. Phase and counters sit in the shared state, while the bytes stay in
 * this object's own buffer, and a session number ties the two together. Control reads also drive
 * the model, since its waiting times are counted in polls.
 */
#include "sim/config_port.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera/wildcard.h"
#include "hw/bitstream_format.h"
#include "hw/pci_fpga_regs.h"
#include "sim/machine_description.h"
#include "sim/sim_board.h"

namespace {
// Builds the value byte by byte, so host byte order does not matter: 10 02 00 00 gives 0x210.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct DesignFit {
    const char* design;
    const char* boardPattern;
    bool memoryModule;
};
// The same identifier patterns serve m4k2 and m4k2_so; only the memory module flag separates them.
// A design fits if any one of its rows matches in full.
constexpr DesignFit kDesignFits[] = {
    {"m4k2", "?-M4K2-*100*", false},   {"m4k2", "?-M4K2-*110*", false},
    {"m4k2_so", "?-M4K2-*100*", true}, {"m4k2_so", "?-M4K2-*110*", true},
    {"m4k2_cl", "?-M4K2-*200*", true}, {"m4k2_cl", "?-ROLM-*800*", true},
};
}  // namespace

bool SimDesignFitsBoard(const char* design, const SimBoardDescription& board) {
    for (const DesignFit& f : kDesignFits) {
        if (std::strcmp(design, f.design) == 0 && f.memoryModule == board.memoryModule &&
            WildcardMatch(f.boardPattern, board.identifier.c_str()))
            return true;
    }
    return false;
}

void SimConfigPort::SetConfigured(bool configured) {
    // Release order lets a thread that reads 1 with acquire order also see the phase and design
    // written before it, which is why Finish sets the flag after filling them in.
    std::atomic_ref<uint32_t>(board_.State().appConfigured)
        .store(configured ? 1u : 0u, std::memory_order_release);
}

void SimConfigPort::PowerUp() {
    std::memset(&state_, 0, sizeof state_);
    // An FPGA that just powered up has cleared itself and waits for data.
    state_.phase = static_cast<uint32_t>(SimConfigPhase::Receiving);
    // The flag lies outside state_, so the memset above does not clear it.
    SetConfigured(false);
}

bool SimConfigPort::InitReady() const {
    // A threshold of 0 or 1 means ready at once, even before any read. With 3, two control reads
    // show not ready and the third shows ready, because ControlRead counts the read before asking.
    return state_.initReadyAtRead <= 1 || state_.readsSinceRelease >= state_.initReadyAtRead;
}

void SimConfigPort::HoldInReset() {
    state_.phase = static_cast<uint32_t>(SimConfigPhase::Reset);
    state_.bytesReceived = 0;
    state_.expectedBytes = 0;
    state_.busyReadsLeft = 0;
    state_.design[0] = '\0';
    SetConfigured(false);
    // A buffer left from an older session is kept here; DataWritten empties it when the next
    // session's first word arrives.
    if (bufferSession_ == state_.session) buffer_.clear();
}

void SimConfigPort::Release() {
    state_.phase = static_cast<uint32_t>(SimConfigPhase::Receiving);
    // The new number marks every buffer filled earlier as stale.
    ++state_.session;
    state_.readsSinceRelease = 0;
    state_.bytesReceived = 0;
    state_.expectedBytes = 0;
}

void SimConfigPort::ControlWritten(uint32_t written) {
    // The phase stands in for the bit's previous level, so only a change acts. Writing 1 again
    // while receiving does not restart the load, whereas writing 0 drops a finished design or
    // leaves the error phase.
    const bool released = pci_regs::ProgBusy.Get(written) != 0;
    const auto phase = static_cast<SimConfigPhase>(state_.phase);
    if (!released && phase != SimConfigPhase::Reset) {
        HoldInReset();
    } else if (released && phase == SimConfigPhase::Reset) {
        Release();
    }
}

uint32_t SimConfigPort::ControlRead(uint32_t stored) {
    bool busy = false;
    bool ready = false;
    bool error = false;
    switch (static_cast<SimConfigPhase>(state_.phase)) {
        case SimConfigPhase::Reset:
            busy = true;
            break;
        case SimConfigPhase::Receiving:
            ++state_.readsSinceRelease;
            busy = true;
            ready = InitReady();
            break;
        case SimConfigPhase::Configured:
            ready = true;
            // With doneAfterReads at 2, two reads show ready and busy together, and the third
            // shows ready alone.
            if (state_.busyReadsLeft > 0) {
                busy = true;
                --state_.busyReadsLeft;
            }
            break;
        case SimConfigPhase::Error:
            error = true;
            break;
    }
    uint32_t value = stored;
    value = pci_regs::ProgBusy.Put(value, busy ? 1 : 0);
    value = pci_regs::InitReady.Put(value, ready ? 1 : 0);
    value = pci_regs::ConfigError.Put(value, error ? 1 : 0);
    return value;
}

void SimConfigPort::Refuse(const char* why) {
    state_.phase = static_cast<uint32_t>(SimConfigPhase::Error);
    ++state_.refusals;
    // The reason is copied, so a caller may pass text from a temporary string, as Finish does.
    std::snprintf(state_.refusal, sizeof state_.refusal, "%s", why);
    state_.design[0] = '\0';
    SetConfigured(false);
    buffer_.clear();
    board_.Trace("configuration refused: %s", why);
}

void SimConfigPort::CheckHeader() {
    const uint8_t* b = buffer_.data();
    if (std::memcmp(b, kBitstreamPreamble, sizeof kBitstreamPreamble) != 0 ||
        std::memcmp(b + kBitstreamMagicOffset, kBitstreamMagic, sizeof kBitstreamMagic) != 0) {
        Refuse("no bitstream header");
        return;
    }
    const uint32_t length = Le32(b + kBitstreamLengthOffset);
    // The length must at least cover the header. An expectedBytes of zero means the header has not
    // been accepted yet.
    if (length < kBitstreamBodyOffset || length > kSimMaxBitstreamBytes) {
        Refuse("bitstream length out of range");
        return;
    }
    state_.expectedBytes = length;
}

// Only expectedBytes bytes are parsed, so padding in the last word is ignored: a length of 10001
// completes with word 2501, at 10004 bytes.
void SimConfigPort::Finish() {
    SyntheticBitstreamInfo info;
    if (!ParseSyntheticBitstream(buffer_.data(), state_.expectedBytes, &info)) {
        Refuse("bitstream damaged");
        return;
    }
    const std::string& design = info.design;
    if (!SimDesignFitsBoard(design.c_str(), board_.Description())) {
        Refuse(("design " + design + " is not for this board").c_str());
        return;
    }
    state_.phase = static_cast<uint32_t>(SimConfigPhase::Configured);
    ++state_.configurations;
    std::snprintf(state_.design, sizeof state_.design, "%s", design.c_str());
    std::memcpy(state_.designVersion, info.version, sizeof info.version);
    state_.busyReadsLeft = state_.doneAfterReads;
    buffer_.clear();
    SetConfigured(true);
    board_.Trace("application FPGA configured with %s", state_.design);
}

void SimConfigPort::DataWritten(uint32_t word) {
    ++state_.dataWrites;
    if (static_cast<SimConfigPhase>(state_.phase) != SimConfigPhase::Receiving) {
        board_.Trace("configuration data 0x%08X while the FPGA takes none; dropped", word);
        return;
    }
    if (!InitReady()) {
        board_.Trace("configuration data 0x%08X before InitReady; dropped", word);
        return;
    }
    // The first word of a session finds a mismatch with no bytes counted and claims the session
    // for this buffer. If bytes are already counted, they went into another buffer and the image
    // could not be completed here.
    if (bufferSession_ != state_.session) {
        if (state_.bytesReceived != 0) {
            // Another process started this configuration; its bytes are not ours to see.
            Refuse("configuration data from two processes");
            return;
        }
        buffer_.clear();
        bufferSession_ = state_.session;
    }
    // Before the word is added, bytesReceived / 4 is its index counted from zero. The injected
    // error flips one bit of that word and then disarms itself.
    if (state_.corruptNext && state_.bytesReceived / 4 == kSimCorruptedWord) {
        word ^= 1u << 5;
        state_.corruptNext = 0;
    }
    // Low byte first, matching Le32: 0x44332211 is stored as 11 22 33 44.
    for (int i = 0; i < 4; ++i) buffer_.push_back(static_cast<uint8_t>(word >> (8 * i)));
    state_.bytesReceived += 4;
    if (state_.expectedBytes == 0 && state_.bytesReceived >= kBitstreamBodyOffset) {
        CheckHeader();
        if (static_cast<SimConfigPhase>(state_.phase) != SimConfigPhase::Receiving) return;
    }
    if (state_.expectedBytes != 0 && state_.bytesReceived >= state_.expectedBytes) Finish();
}

uint32_t SimConfigPort::AckRead() {
    ++state_.ackReads;
    // Counts the words accepted since the last release; dropped words are not in it, so a host can
    // compare it with what it sent.
    return static_cast<uint32_t>(state_.bytesReceived / 4);
}
