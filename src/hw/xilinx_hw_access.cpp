#include "hw/xilinx_hw_access.h"

#include "driver/mmio.h"

XilinxWrOnlyHwAccess::XilinxWrOnlyHwAccess(uintptr_t windowBase, uint32_t count, uint32_t first)
    : ShadowedReg(windowBase, 32, count, first) {}

uint32_t XilinxWrOnlyHwAccess::ReadHw(uint32_t reg) { return Shadow(Index(reg)); }

int XilinxWrOnlyHwAccess::WriteHw(uint32_t reg) {
    const uint32_t index = Index(reg);
    if (!Pending(index)) return 0;
    ++accesses_;
    MmioWrite32(Address(reg), Shadow(index));
    SetPending(index, false);
    return 0;
}

XilinxHwAccess::XilinxHwAccess(uintptr_t windowBase, uint32_t count, uint32_t first)
    : XilinxWrOnlyHwAccess(windowBase, count, first) {}

uint32_t XilinxHwAccess::ReadHw(uint32_t reg) {
    (void)Index(reg);
    ++accesses_;
    return MmioRead32(Address(reg));
}
