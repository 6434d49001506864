#include "board/board_timing.h"

std::unique_ptr<BoardTiming> MakeBoardTiming(GrabberDig&, SlaveChip7&, PciChipDig&) {
    // The timing manager's adapter is made here once it exists.
    return nullptr;
}
