// The PCI identity of a board and its register windows: the base of every grabber object,
// and what discovery uses to reach a board for a moment.
#pragma once

#include <cstdint>

#include "driver/driver_contract.h"
#include "kvvix716.h"

struct PciWindow {
    uint32_t physical = 0;
    uint32_t length = 0;
    uintptr_t mapped = 0;  // 0 while not mapped
    DrvHandle handle = nullptr;
};

class PCIDevice {
public:
    static constexpr int kWindows = 6;
    static constexpr uint16_t kUnknown = 0xFFFF;

    PCIDevice() = default;
    PCIDevice(const PCIDevice&) = delete;
    PCIDevice& operator=(const PCIDevice&) = delete;
    // Unmaps every mapped window.
    virtual ~PCIDevice();

    // Identity and the two register windows from the driver's board list.
    void FillFromDriverEntry(const DrvBoardEntry& entry);
    // Identity and the two register windows from a board-info record (open).
    void FillFromBoardInfo(const KV_BOARD_INFO& info);
    // Writes identity and windows into a board-info record as discovery reports them
    // (mapped addresses 0).
    void ToBoardInfo(KV_BOARD_INFO* info) const;

    // Maps window `index` (once) and gives its address in the process; raises code 0 when
    // the driver cannot map it.
    uintptr_t MapWindow(int index);
    void UnmapWindow(int index);
    void UnmapAll();

    // Attaches the board in the driver (attach) or detaches it; 0 or -1.
    int Attach(bool attach);

    uint32_t Identity1() const { return identity1_; }
    uint16_t DeviceNumber() const { return deviceNumber_; }
    uint16_t VendorId() const { return vendorId_; }
    uint16_t DeviceId() const { return deviceId_; }
    uint16_t SubVendorId() const { return subVendorId_; }
    uint16_t SubsystemId() const { return subsystemId_; }
    const PciWindow& Window(int index) const { return windows_[index]; }

protected:
    uint32_t identity1_ = kUnknown;
    uint16_t deviceNumber_ = kUnknown;
    uint16_t vendorId_ = kUnknown;
    uint16_t deviceId_ = kUnknown;
    uint16_t subVendorId_ = kUnknown;
    uint16_t subsystemId_ = kUnknown;
    PciWindow windows_[kWindows];
    uint8_t reserved_ = 0xFF;
};
