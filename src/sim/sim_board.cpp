/*
 * Runs the register files of one simulated board. The constructor builds the blocks and maps each
 * claimed register to its owner and rule; Read32 and Write32 check the offset, take the machine
 * lock and pass the access to the engine, which applies the rule and calls the owner's hook.
 * Register contents live in the state passed in, while the maps and blocks belong to this object.
 * Building a board leaves register contents alone; PowerUp sets them.
 */
#include "sim/sim_board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/sim_machine.h"
#include "sim/sim_trace.h"

namespace {
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
}

SimBoard::SimBoard(SimMachine& machine, int index, const SimBoardDescription& description,
                   SimBoardState* state)
    : machine_(machine), index_(index), description_(description), state_(state) {
    // A described window longer than the register file is cut to it, so an index that passes the
    // map's bounds check also fits the file.
    const uint32_t lengths[2] = {std::min(description_.bar0Length, kSimPciWindowBytes),
                                 std::min(description_.bar1Length, kSimAppWindowBytes)};
    for (int w = 0; w < 2; ++w) {
        windows_[w].length = lengths[w];
        windows_[w].owner.assign(lengths[w] / 4, 0);
        windows_[w].rule.assign(lengths[w] / 4, nullptr);
    }
    for (const SimBlockKind& kind : RegisteredSimBlocks()) {
        std::unique_ptr<RegBlock> block = kind.factory(*this);
        if (block && !Attach(std::move(block)))
            SimTrace("board %d: block %s claims a register already taken; left out", index_,
                     kind.name);
    }
}

SimBoard::~SimBoard() {
    // The blocks' threads (camera, trigger source) look blocks up in the list: they end
    // before the list changes. Then the later blocks go first (a block may use blocks made
    // before it).
    for (auto& block : blocks_) block->StopThreads();
    while (!blocks_.empty()) blocks_.pop_back();
}

uint32_t SimBoard::WindowLength(SimWindow window) const {
    return windows_[static_cast<int>(window)].length;
}

uint32_t* SimBoard::File(SimWindow window) {
    return window == SimWindow::Pci ? state_->pciRegs : state_->appRegs;
}

// Direct access for device code: no rule is applied and no hook runs. The modulo wraps an offset
// beyond the file back to its start instead of reaching past the array.
uint32_t& SimBoard::Reg(SimWindow window, uint32_t offset) {
    return File(window)[(offset / 4) % (window == SimWindow::Pci ? kSimPciWindowBytes / 4
                                                                 : kSimAppWindowBytes / 4)];
}

uint32_t SimBoard::Read32(SimWindow window, uint32_t offset) {
    if (offset % 4 != 0 || offset >= WindowLength(window)) {
        SimTrace("board %d: read of window %d offset 0x%X outside the window or unaligned", index_,
                 static_cast<int>(window), offset);
        // All ones is what a PCI host reads when no device answers.
        return kAllOnes;
    }
    SimStateLock lock(machine_);
    const uint32_t value = EngineRead(window, offset);
    if (SimTraceRegistersOn())
        SimTrace("board %d: R%d[0x%03X] -> 0x%08X", index_, static_cast<int>(window), offset,
                 value);
    return value;
}

void SimBoard::Write32(SimWindow window, uint32_t offset, uint32_t value) {
    if (offset % 4 != 0 || offset >= WindowLength(window)) {
        SimTrace(
            "board %d: write of 0x%08X to window %d offset 0x%X outside the window or "
            "unaligned; dropped",
            index_, value, static_cast<int>(window), offset);
        return;
    }
    SimStateLock lock(machine_);
    if (SimTraceRegistersOn())
        SimTrace("board %d: W%d[0x%03X] <- 0x%08X", index_, static_cast<int>(window), offset,
                 value);
    EngineWrite(window, offset, value);
}

uint32_t SimBoard::EngineRead(SimWindow window, uint32_t offset) {
    WindowMap& map = Map(window);
    const uint32_t index = offset / 4;
    // Read32 compares bytes, this compares whole words. With a window length of 0x802, offset
    // 0x800 passes there, but its index 512 is past the 512 mapped words.
    if (index >= map.owner.size()) return kAllOnes;
    uint32_t* file = File(window);
    const uint16_t owner = map.owner[index];
    if (owner == 0) return file[index];
    const RegRule& rule = *map.rule[index];
    const uint32_t value =
        blocks_[owner - 1]->Read(*this, offset, file[index]) & ~rule.reservedBits;
    // Cleared only after the hook has run, and on the word as the hook left it. With clearOnRead
    // 0x1 and a stored 0x3, a plain block's read returns 0x3 and leaves 0x2.
    file[index] &= ~rule.clearOnRead;
    return value;
}

void SimBoard::EngineWrite(SimWindow window, uint32_t offset, uint32_t value) {
    WindowMap& map = Map(window);
    const uint32_t index = offset / 4;
    if (index >= map.owner.size()) return;
    uint32_t* file = File(window);
    const uint16_t owner = map.owner[index];
    if (owner == 0) {
        file[index] = value;
        return;
    }
    const RegRule& rule = *map.rule[index];
    const uint32_t before = file[index];
    const uint32_t keep = rule.readOnly | rule.reservedBits;
    // Read-only and reserved win over write-one-to-clear when a rule names a bit in both.
    const uint32_t w1c = rule.writeOneToClear & ~keep;
    // Example: readOnly 0xF0, writeOneToClear 0x0F, old word 0xA5, host writes 0x301. The kept
    // bits give 0xA0, the plain bits 0x300, and the clearable bits 0x5 lose bit 0 and give 0x4, so
    // 0x3A4 is stored.
    const uint32_t stored =
        ((before & keep) | (value & ~keep & ~w1c) | (before & w1c & ~value)) & ~rule.reservedBits;
    file[index] = stored;
    // The word is stored first, so the hook sees the new value through Reg and any change it makes
    // there stands.
    blocks_[owner - 1]->AfterWrite(*this, offset, before, value);
}

void SimBoard::SignalEvents(uint64_t bits) { machine_.SignalEvents(index_, bits); }

void SimBoard::Trace(const char* format, ...) {
    if (!SimTraceOn()) return;
    char line[400];
    va_list args;
    va_start(args, format);
    // Text beyond 399 characters is cut off, with the terminator still in place.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    SimTrace("board %d: %s", index_, line);
}

// Checks all rules before marking any register, so a refused block leaves no partial claim behind.
bool SimBoard::Claim(RegBlock& block, uint16_t ownerId) {
    WindowMap& map = Map(block.Window());
    for (const RegRule& rule : block.Registers()) {
        const uint32_t index = rule.offset / 4;
        if (rule.offset % 4 != 0 || index >= map.owner.size() || map.owner[index] != 0)
            return false;
    }
    for (const RegRule& rule : block.Registers()) {
        map.owner[rule.offset / 4] = ownerId;
        // Points into the block's own rule storage, which is why the span from Registers() must
        // stay valid. Moving the unique_ptr into the list later does not move the block itself.
        map.rule[rule.offset / 4] = &rule;
    }
    return true;
}

bool SimBoard::Attach(std::unique_ptr<RegBlock> block) {
    if (!block || blocks_.size() >= 0xFFFF) return false;
    // The id is the block's coming position in the list plus one, since 0 marks an unclaimed
    // register: the first block gets 1 and the engine finds it at blocks_[0]. Blocks must
    // therefore be appended, never reordered. A refused block is destroyed on return.
    if (!Claim(*block, static_cast<uint16_t>(blocks_.size() + 1))) return false;
    blocks_.push_back(std::move(block));
    return true;
}

RegBlock* SimBoard::FindBlock(const char* name) {
    for (auto& b : blocks_)
        if (std::strcmp(b->Name(), name) == 0) return b.get();
    return nullptr;
}

// The caller holds the machine lock. The power-up count is saved across the memset, so it goes
// from 3 to 4 rather than back to 1.
void SimBoard::PowerUpLocked() {
    const uint32_t powerUps = state_->powerUps;
    std::memset(state_, 0, sizeof *state_);
    for (int w = 0; w < 2; ++w) {
        const SimWindow window = static_cast<SimWindow>(w);
        const WindowMap& map = windows_[w];
        for (size_t i = 0; i < map.rule.size(); ++i)
            if (map.rule[i]) File(window)[i] = map.rule[i]->reset & ~map.rule[i]->reservedBits;
    }
    // PCI configuration space: identity, class "other multimedia", the two BARs.
    uint8_t* cfg = state_->pciConfig;
    auto put16 = [cfg](int at, uint16_t v) { std::memcpy(cfg + at, &v, 2); };
    auto put32 = [cfg](int at, uint32_t v) { std::memcpy(cfg + at, &v, 4); };
    put16(0x00, description_.vendorId);
    put16(0x02, description_.deviceId);
    put16(0x04, 0x0006);  // memory space and bus master enabled
    put16(0x06, 0x0200);  // status: 66 MHz capable
    // The class code fills bits 31..8 and the revision bits 7..0: revision 1 gives 0x04800001.
    put32(0x08, (0x048000u << 8) | description_.pciRevision);
    put32(0x10, description_.bar0Address);
    put32(0x14, description_.bar1Address);
    put16(0x2C, description_.subVendorId);
    put16(0x2E, description_.subsystemId);
    cfg[0x3C] = static_cast<uint8_t>(16 + index_);  // interrupt line
    cfg[0x3D] = 1;                                  // INTA#
    state_->powerUps = powerUps + 1;
    // Comes last, so each block's Reset finds zeroed state with the register reset values already
    // in place.
    for (auto& b : blocks_) b->Reset(*this);
}

void SimBoard::PowerUp() {
    SimStateLock lock(machine_);
    PowerUpLocked();
}

std::unique_ptr<SimBoardState> SimBoard::Snapshot() {
    // Allocated before the lock is taken, so other users of the machine wait only for the copy.
    auto copy = std::make_unique<SimBoardState>();
    SimStateLock lock(machine_);
    std::memcpy(copy.get(), state_, sizeof *state_);
    return copy;
}
