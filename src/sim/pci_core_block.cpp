#include "sim/pci_core_block.h"

#include <memory>

#include "sim/sim_board.h"

SimPciCoreBlock::SimPciCoreBlock(const SimBoard& board) {
    const SimBoardDescription& d = board.Description();
    spec_.offset = kSimPciIdentityOffset;
    spec_.name = "PciIdentity";
    spec_.reset = (uint32_t{d.coreVersionMajor} << 16) | (uint32_t{d.coreVersionMinor} << 8) |
                  (d.hexSwitch & 0xFu);
    spec_.readOnly = 0x00FFFFFF;
}

namespace {
std::unique_ptr<RegBlock> MakePciCore(SimBoard& board) {
    return std::make_unique<SimPciCoreBlock>(board);
}
const SimBlockRegistrar kRegistrar{"pci_core", 0, 1, 0, &MakePciCore};
}  // namespace
