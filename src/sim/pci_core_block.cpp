#include "sim/pci_core_block.h"

#include <memory>

#include "sim/sim_board.h"

SimPciCoreBlock::SimPciCoreBlock(const SimBoard& board) {
    const SimBoardDescription& d = board.Description();
    spec_.offset = kSimPciIdentityOffset;
    spec_.name = "PciIdentity";
    spec_.reset = pci_regs::HexSwitch.Put(
        pci_regs::CoreVersionMinor.Put(pci_regs::CoreVersionMajor.Put(0, d.coreVersionMajor),
                                       d.coreVersionMinor),
        d.hexSwitch);
    spec_.readOnly = 0x00FFFFFF;
}

namespace {
std::unique_ptr<RegBlock> MakePciCore(SimBoard& board) {
    return std::make_unique<SimPciCoreBlock>(board);
}
const SimBlockRegistrar kRegistrar{"pci_core", 0, 1, 0, &MakePciCore};
}  // namespace
