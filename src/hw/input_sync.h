// Input synchronisation blocks of the application FPGA: they frame the active image area
// of the camera's signals. Their parameter registers are written through the chip's
// write-only set and never read back; their status bits are read through the readable
// set.
#pragma once

#include <cstdint>

#include "hw/log_reg.h"

class HardwareAccess;

class InputSync {
public:
    InputSync() = default;
    InputSync(const InputSync&) = delete;
    InputSync& operator=(const InputSync&) = delete;

    /* 0 */ virtual ~InputSync() = default;
    /* 1 */ virtual void Init() = 0;
    /* 2 */ virtual void SetActiveArea(int x, int y, int width, int height) = 0;
    /* 3 */ virtual void SetSyncEnable(bool on) = 0;
    /* 4 */ virtual int ReadSyncStatus() = 0;
};

class InputSync5_7Base : public InputSync {
public:
    // `blockOffset` is the byte offset of the block in the window; both sets are borrowed
    // from the chip and must outlive the block. No register is accessed.
    InputSync5_7Base(uint32_t blockOffset, HardwareAccess* parameters, HardwareAccess* readable);

    // Holds the block, writes its parameter registers with their start values and
    // releases it again.
    void Init() override;
    // Horizontal and both vertical pairs of the active area.
    void SetActiveArea(int x, int y, int width, int height) override;
    void SetSyncEnable(bool on) override;
    // The block's frame status bit, read from the hardware.
    int ReadSyncStatus() override;

    uint32_t BlockOffset() const { return offset_; }

protected:
    void SetPair(const RegFieldDef& start, const RegFieldDef& end, uint32_t startValue,
                 uint32_t endValue);

    uint32_t offset_;
    HardwareAccess* parameters_;
    HardwareAccess* readable_;
    LongLogReg hold_;
    LongLogReg enable_;
    LongLogReg frameStatus_;
};

// The block of this board family; its construction runs Init.
class InputSync7 : public InputSync5_7Base {
public:
    InputSync7(uint32_t blockOffset, HardwareAccess* parameters, HardwareAccess* readable);

    // Leaves the second vertical pair as it is.
    void SetActiveArea(int x, int y, int width, int height) override;
};
