// Addresses of the simulated register windows. One range of address space is reserved
// without access rights; each board window owns a fixed 1 MiB slot of it (board b, window
// w: slot 2b + w). A mapping of a board's BAR hands out an address in its slot, and
// MmioRead32/MmioWrite32 recognise such addresses by one range check and route them to
// the board model. A stray access through an ordinary pointer faults instead of
// corrupting anything.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/reg_block.h"

class SimBoard;

constexpr uint32_t kSimWindowSlotShift = 20;
constexpr uint32_t kSimWindowSlotBytes = 1u << kSimWindowSlotShift;

namespace simwindows {
// Start and length of the reserved range; 0 and 0 until it is reserved.
extern std::atomic<uintptr_t> g_base;
extern std::atomic<uintptr_t> g_span;
}  // namespace simwindows

inline bool IsSimWindowAddress(uintptr_t address) {
    return address - simwindows::g_base.load(std::memory_order_relaxed) <
           simwindows::g_span.load(std::memory_order_relaxed);
}

// Address of `offset` in a board window, reserving the range on first use; 0 when the
// range cannot be reserved or the board index is out of range.
uintptr_t SimWindowAddress(int board, SimWindow window, uint32_t offset);

// Connects a slot to its board model (null disconnects).
void SimWindowInstall(int board, SimWindow window, SimBoard* model);

// Accesses of an address inside the range. A slot without a board reads all ones and
// ignores writes.
uint32_t SimWindowRead32(uintptr_t address);
void SimWindowWrite32(uintptr_t address, uint32_t value);
