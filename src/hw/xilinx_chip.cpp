/*
 * Creates the register set, numbered from 0, that the chip owns and shares.
 */
#include "hw/xilinx_chip.h"

XilinxChip::XilinxChip(uintptr_t window, uint32_t registerCount, RevisionList* revisions)
    : regs_(std::make_unique<XilinxHwAccess>(window, registerCount, 0)), revisions_(revisions) {}

XilinxChip::~XilinxChip() = default;
