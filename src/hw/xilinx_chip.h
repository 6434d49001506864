// A Xilinx FPGA of the board reached through one memory window: its register set and the
// board's revision list, which loading firmware reads and fills.
#pragma once

#include <cstdint>
#include <memory>

#include "hw/xilinx_hw_access.h"

class RevisionList;

class XilinxChip {
public:
    // `window` is the mapped address of register 0; `revisions` is borrowed and must
    // outlive the chip.
    XilinxChip(uintptr_t window, uint32_t registerCount, RevisionList* revisions);
    virtual ~XilinxChip();
    XilinxChip(const XilinxChip&) = delete;
    XilinxChip& operator=(const XilinxChip&) = delete;

    XilinxHwAccess& Registers() { return *regs_; }
    RevisionList* Revisions() const { return revisions_; }

protected:
    std::unique_ptr<XilinxHwAccess> regs_;
    RevisionList* revisions_;
};
