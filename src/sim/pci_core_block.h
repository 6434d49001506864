// The PCI FPGA's identity register (window 0, offset 0x14): the board-number hex switch in
// bits 3..0 (read-only, bits 7..4 read as 0), the core version in bits 23..8 (read-only)
// and the application FPGA enable in bit 31.
#pragma once

#include <cstdint>

#include "hw/pci_fpga_regs.h"
#include "sim/reg_block.h"

constexpr uint32_t kSimPciIdentityOffset = pci_regs::kIdentity;

class SimPciCoreBlock : public RegBlock {
public:
    explicit SimPciCoreBlock(const SimBoard& board);
    const char* Name() const override { return "pci_core"; }
    SimWindow Window() const override { return SimWindow::Pci; }
    std::span<const RegRule> Registers() const override { return {&rule_, 1}; }

private:
    RegRule rule_;
};
