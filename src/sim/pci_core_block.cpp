/*
 * Gives the board's engine one rule and no hooks: reads and writes of this register are served
 * from the reset value and read-only mask alone.
 */
#include "sim/pci_core_block.h"

#include <memory>

#include "sim/sim_board.h"

SimPciCoreBlock::SimPciCoreBlock(const SimBoard& board) {
    const SimBoardDescription& d = board.Description();
    rule_.offset = kSimPciIdentityOffset;
    rule_.name = "PciIdentity";
    rule_.reset = pci_regs::HexSwitch.Put(
        pci_regs::CoreVersionMinor.Put(pci_regs::CoreVersionMajor.Put(0, d.coreVersionMajor),
                                       d.coreVersionMinor),
        d.hexSwitch);
    // Bits 23..0 keep their reset value, so a write of 0xFFFFFFFF changes only bits 31..24.
    rule_.readOnly = 0x00FFFFFF;
}

namespace {
std::unique_ptr<RegBlock> MakePciCore(SimBoard& board) {
    return std::make_unique<SimPciCoreBlock>(board);
}
const SimBlockRegistrar kRegistrar{"pci_core", 0, 1, 0, &MakePciCore};
}  // namespace
