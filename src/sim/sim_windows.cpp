/*
 * Routes accesses to simulated register windows to the board models. SimWindowAddress reserves the
 * address range on first use and computes an address in a board's slot; the read and write
 * functions take such an address apart again and find the model that SimWindowInstall put there.
 */
#include "sim/sim_windows.h"

#include <sys/mman.h>

#include <mutex>

#include "sim/sim_board.h"
#include "sim/sim_state.h"
#include "sim/sim_trace.h"

namespace simwindows {
std::atomic<uintptr_t> g_base{0};
std::atomic<uintptr_t> g_span{0};
}  // namespace simwindows

namespace {
constexpr uint32_t kSlots = 2 * kSimMaxBoards;
std::atomic<SimBoard*> g_slots[kSlots];

// Runs once per process. After a failed mmap the span stays 0 and there is no second try, so later
// calls return false too.
bool Reserve() {
    static std::once_flag once;
    std::call_once(once, [] {
        // 32 slots of 1 MiB make 32 MiB of address space, without access rights or backing memory.
        const size_t span = size_t{kSlots} * kSimWindowSlotBytes;
        void* p =
            mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            SimTrace("cannot reserve the register window range");
            return;
        }
        simwindows::g_base.store(reinterpret_cast<uintptr_t>(p));
        simwindows::g_span.store(span);
    });
    return simwindows::g_span.load() != 0;
}

// The application FPGA's window is dead until the FPGA holds a good configuration: reads
// give all ones, writes are dropped.
bool Dead(SimBoard& board, SimWindow window) {
    return window == SimWindow::App &&
           std::atomic_ref<uint32_t>(board.State().appConfigured).load(std::memory_order_acquire) ==
               0;
}

// The address must lie inside the range, as the slot number is used unchecked. A distance of
// 0x501234 from the base gives slot 5, which is board 2, window 1, offset 0x1234.
SimBoard* Slot(uintptr_t address, SimWindow* window, uint32_t* offset) {
    const uintptr_t rel = address - simwindows::g_base.load(std::memory_order_relaxed);
    const uint32_t slot = static_cast<uint32_t>(rel >> kSimWindowSlotShift);
    *window = static_cast<SimWindow>(slot & 1);
    *offset = static_cast<uint32_t>(rel & (kSimWindowSlotBytes - 1));
    return g_slots[slot].load(std::memory_order_acquire);
}
}  // namespace

uintptr_t SimWindowAddress(int board, SimWindow window, uint32_t offset) {
    // An offset of a full slot or more would land in the next window.
    if (board < 0 || board >= static_cast<int>(kSimMaxBoards) || offset >= kSimWindowSlotBytes)
        return 0;
    if (!Reserve()) return 0;
    const uint32_t slot = 2 * static_cast<uint32_t>(board) + static_cast<uint32_t>(window);
    return simwindows::g_base.load() + uintptr_t{slot} * kSimWindowSlotBytes + offset;
}

void SimWindowInstall(int board, SimWindow window, SimBoard* model) {
    if (board < 0 || board >= static_cast<int>(kSimMaxBoards)) return;
    // Release pairs with the acquire in Slot, so a thread that sees the pointer also sees the
    // model set up before it.
    g_slots[2 * board + static_cast<int>(window)].store(model, std::memory_order_release);
}

uint32_t SimWindowRead32(uintptr_t address) {
    SimWindow window;
    uint32_t offset;
    SimBoard* board = Slot(address, &window, &offset);
    if (!board) {
        SimTrace("read of 0x%llX: no board behind this window",
                 static_cast<unsigned long long>(address));
        return 0xFFFFFFFF;
    }
    // The model is not asked at all here, so a read of a dead window has no side effects in it.
    if (Dead(*board, window)) return 0xFFFFFFFF;
    return board->Read32(window, offset);
}

void SimWindowWrite32(uintptr_t address, uint32_t value) {
    SimWindow window;
    uint32_t offset;
    SimBoard* board = Slot(address, &window, &offset);
    if (!board) {
        SimTrace("write to 0x%llX: no board behind this window; dropped",
                 static_cast<unsigned long long>(address));
        return;
    }
    if (Dead(*board, window)) {
        board->Trace("write of 0x%08X to window 1 offset 0x%X before configuration; dropped",
                     value, offset);
        return;
    }
    board->Write32(window, offset, value);
}
