/*
 * Makes the board's timing manager by passing all three references to MakeTimingManager7.
 */
#include "acq/board_timing.h"

#include "acq/timing_manager.h"

std::unique_ptr<BoardTiming> MakeBoardTiming(TimingBoard& board, SlaveChip7& slave,
                                             PciChipDig& pci) {
    return MakeTimingManager7(board, slave, pci);
}
