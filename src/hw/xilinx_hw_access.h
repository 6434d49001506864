// Memory-mapped register sets of the boards' FPGAs: 32-bit registers, register r at
// base + 4 × r of the mapped window.
#pragma once

#include <cstdint>

#include "hw/hardware_access.h"

// A window whose registers cannot be read back: reads answer from the shadow.
class XilinxWrOnlyHwAccess : public ShadowedReg {
public:
    XilinxWrOnlyHwAccess(uintptr_t windowBase, uint32_t count, uint32_t first = 0);

    uint32_t ReadHw(uint32_t reg) override;
    int WriteHw(uint32_t reg) override;

    // Register accesses this set made on the window (reads and writes).
    uint64_t AccessCount() const { return accesses_; }

protected:
    uintptr_t Address(uint32_t reg) const {
        return BaseAddress() + 4u * static_cast<uintptr_t>(reg);
    }
    uint64_t accesses_ = 0;
};

class XilinxHwAccess : public XilinxWrOnlyHwAccess {
public:
    XilinxHwAccess(uintptr_t windowBase, uint32_t count, uint32_t first = 0);

    uint32_t ReadHw(uint32_t reg) override;
};
