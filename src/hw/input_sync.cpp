/*
 * Programs an input synchronisation block through register fields placed at a block offset.
 * Initialisation writes timing and control tables between setting and clearing the hold field;
 * afterwards the active area and the enable can be changed separately. Settings go through one
 * register access and the status comes through another, which the caller supplies.
 */
#include "hw/input_sync.h"

#include "hw/app_fpga_regs.h"
#include "hw/hardware_access.h"

using namespace app_regs;

InputSync5_7Base::InputSync5_7Base(uint32_t blockOffset, HardwareAccess* parameters,
                                   HardwareAccess* readable)
    : offset_(blockOffset),
      parameters_(parameters),
      readable_(readable),
      hold_(parameters, SyncHold, blockOffset),
      enable_(parameters, SyncEnable, blockOffset),
      frameStatus_(readable, {kSyncHoldStatus, kSyncStatusFrameBit, kSyncStatusFrameBit},
                   blockOffset) {}

void InputSync5_7Base::SetPair(const RegFieldDef& start, const RegFieldDef& end,
                               uint32_t startValue, uint32_t endValue) {
    // The start is written with flush 0 and the end with flush 1, so the flush is asked for only
    // once both values have been given.
    LongLogReg(parameters_, start, offset_).Write(startValue, 0);
    LongLogReg(parameters_, end, offset_).Write(endValue, 1);
}

void InputSync5_7Base::Init() {
    // Hold is flushed at once so that it is in force before the tables are written, and is
    // released only after the last control field has been flushed.
    hold_.Write(1, 1);
    for (const SyncInitPair& p : kSyncTimingInit)
        SetPair(p.first.field, p.second.field, p.first.value, p.second.value);
    for (const SyncInitField& f : kSyncControlInit)
        LongLogReg(parameters_, f.field, offset_).Write(f.value, 0);
    LongLogReg(parameters_, kSyncControlInitLast.field, offset_)
        .Write(kSyncControlInitLast.value, 1);
    hold_.Write(0, 1);
}

void InputSync5_7Base::SetActiveArea(int x, int y, int width, int height) {
    const auto ux = static_cast<uint32_t>(x);
    const auto uy = static_cast<uint32_t>(y);
    // The end is start plus width: x = 16 and width = 640 give 16 and 656. The vertical range is
    // written to two pairs.
    SetPair(SyncActiveXStart, SyncActiveXEnd, ux, ux + static_cast<uint32_t>(width));
    SetPair(SyncActiveYStart, SyncActiveYEnd, uy, uy + static_cast<uint32_t>(height));
    SetPair(SyncActiveY2Start, SyncActiveY2End, uy, uy + static_cast<uint32_t>(height));
}

void InputSync5_7Base::SetSyncEnable(bool on) { enable_.Write(on ? 1 : 0, 1); }

int InputSync5_7Base::ReadSyncStatus() {
    // Reading straight from the hardware bypasses the shadow, which could hold an old status. The
    // field is a single bit, so the result is 0 or 1.
    return static_cast<int>(frameStatus_.Read(kReadHardware));
}

InputSync7::InputSync7(uint32_t blockOffset, HardwareAccess* parameters, HardwareAccess* readable)
    : InputSync5_7Base(blockOffset, parameters, readable) {
    // The base constructor does not call Init, so the derived class has to.
    Init();
}

// Differs from the base version in leaving the second vertical pair unwritten.
void InputSync7::SetActiveArea(int x, int y, int width, int height) {
    const auto ux = static_cast<uint32_t>(x);
    const auto uy = static_cast<uint32_t>(y);
    SetPair(SyncActiveXStart, SyncActiveXEnd, ux, ux + static_cast<uint32_t>(width));
    SetPair(SyncActiveYStart, SyncActiveYEnd, uy, uy + static_cast<uint32_t>(height));
}
