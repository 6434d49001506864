#include "acq/board_timing.h"

#include "acq/timing_manager.h"

std::unique_ptr<BoardTiming> MakeBoardTiming(GrabberDig& grabber, SlaveChip7& slave,
                                             PciChipDig& pci) {
    return MakeTimingManager7(grabber, slave, pci);
}
