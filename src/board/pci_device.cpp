/*
 * Keeps a board's PCI identity and its register windows, and maps those windows into the process
 * through the driver. One of the two fill methods must run first, since mapping and attaching use
 * the stored addresses and the vendor id. A window is mapped at the first request, reused
 * afterwards, and released on unmapping, refilling or destruction.
 */
#include "board/pci_device.h"

#include <cstring>

#include "base/grabber_err.h"
#include "driver/drv_functions.h"
#include "platform/settings.h"

namespace {
constexpr uint32_t kPciInterfaceType = 5;
constexpr int32_t kDefaultBusType = 5;
}  // namespace

PCIDevice::~PCIDevice() { UnmapAll(); }

void PCIDevice::FillFromDriverEntry(const DrvBoardEntry& entry) {
    identity1_ = entry.identity1;
    // Only the low 16 bits are the device number, so 0x00012345 gives 0x2345; identity1_ keeps the
    // full value for Attach.
    deviceNumber_ = static_cast<uint16_t>(entry.identity1 & 0xFFFFu);
    vendorId_ = entry.identity2;
    deviceId_ = entry.identity3;
    subVendorId_ = entry.identity4;
    subsystemId_ = entry.identity5;
    // Must run before the windows are overwritten, as the driver handles needed for unmapping are
    // stored in them.
    UnmapAll();
    windows_[0] = PciWindow{entry.bar0Address, entry.bar0Length, 0, nullptr};
    windows_[1] = PciWindow{entry.bar1Address, entry.bar1Length, 0, nullptr};
}

void PCIDevice::FillFromBoardInfo(const KV_BOARD_INFO& info) {
    identity1_ = info.deviceNumber;
    deviceNumber_ = info.deviceNumber;
    vendorId_ = info.vendorId;
    deviceId_ = info.deviceId;
    subVendorId_ = info.subVendorId;
    subsystemId_ = info.subSystemId;
    UnmapAll();
    windows_[0] = PciWindow{info.bar0Address, info.bar0Length, 0, nullptr};
    windows_[1] = PciWindow{info.bar1Address, info.bar1Length, 0, nullptr};
    reserved_ = info.reserved80;
}

void PCIDevice::ToBoardInfo(KV_BOARD_INFO* info) const {
    info->zero = 0;
    info->deviceNumber = deviceNumber_;
    info->vendorId = vendorId_;
    info->deviceId = deviceId_;
    info->subVendorId = subVendorId_;
    info->subSystemId = subsystemId_;
    info->bar0Address = windows_[0].physical;
    info->bar0Length = windows_[0].length;
    info->bar0Mapped = 0;
    info->bar1Address = windows_[1].physical;
    info->bar1Length = windows_[1].length;
    info->bar1Mapped = 0;
    info->reserved80 = 0xFF;
}

uintptr_t PCIDevice::MapWindow(int index) {
    if (index < 0 || index >= kWindows) KV_RAISE(-24);
    PciWindow& w = windows_[index];
    // Mappings are not counted: however often a window was requested, one UnmapWindow ends it for
    // every user of the address.
    if (w.mapped) return w.mapped;
    const int32_t bus = ReadSetting(vendorId_, "Parameters", "BusType", kDefaultBusType);
    void* user = nullptr;
    DrvHandle handle = nullptr;
    // The length is tested first, so a window that was never filled, such as 2 to 5, raises
    // without a driver call.
    if (w.length == 0 ||
        DrvGetMappedAddress(static_cast<uint32_t>(bus), kPciInterfaceType, 0, w.physical, w.length,
                            &user, &handle) != 0 ||
        !user) {
        KV_RAISE_MSG(0, "register window cannot be mapped");
    }
    w.mapped = reinterpret_cast<uintptr_t>(user);
    w.handle = handle;
    return w.mapped;
}

void PCIDevice::UnmapWindow(int index) {
    if (index < 0 || index >= kWindows) return;
    PciWindow& w = windows_[index];
    // Makes a repeated unmap harmless: the handle is freed once and then cleared.
    if (!w.mapped) return;
    DrvFreeMappedAddress(w.handle);
    w.mapped = 0;
    w.handle = nullptr;
}

void PCIDevice::UnmapAll() {
    for (int i = 0; i < kWindows; ++i) UnmapWindow(i);
}

int PCIDevice::Attach(bool attach) {
    // Window 1 is passed before window 0 here; keep the order when changing the arguments.
    return DrvRegisterBoard(identity1_, windows_[1].physical, windows_[1].length, 0, attach ? 1 : 0,
                            windows_[0].physical, windows_[0].length, deviceId_);
}
