// What the vfio back end learns about the machine's boards from sysfs, before it opens
// anything: which PCI devices are boards the library knows (or the settings add), which
// of them are bound to vfio-pci, their register windows, IOMMU groups, and why a board
// that is there cannot be used.
//
// The sysfs root is $KVVIX716_SYSFS (default "/sys") and the VFIO device directory
// $KVVIX716_VFIO_DIR (default "/dev/vfio"), so tests run on a fake tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A PCI identity the back end drives, with what it needs to know of the device.
struct VfioIdentity {
    uint16_t vendor = 0;
    uint16_t device = 0;
    int32_t subVendor = -1;  // -1: any
    int32_t subsystem = -1;
    // Address bits the device drives on the bus: every I/O address it is given lies below
    // 2^dmaBits.
    uint32_t dmaBits = 32;
    // Interrupt status register in the first window; the board interrupts while it reads
    // non-zero.
    uint32_t irqStatus = 0x18;
    // Register in the first window that takes the status bits to acknowledge them; -1 when
    // the library's event thread acknowledges the events itself (the boards of the family).
    int64_t irqAcknowledge = -1;
    // MSI when the device offers it; false keeps to the INTx line.
    bool msi = true;
};

// The boards of the family and, from the settings, further identities:
//
//   [Software\Korvel\kvvix716\Vfio\Device0]     (Device0 .. Device15)
//   VendorId=0x1234
//   DeviceId=0x11e8
//   SubVendorId=...  SubsystemId=...  DmaBits=28  IrqStatus=0x24  IrqAcknowledge=0x64  Msi=0
std::vector<VfioIdentity> VfioIdentities();

struct VfioBar {
    uint64_t address = 0;
    uint64_t length = 0;
    bool memory = false;  // a memory (not I/O port) window
};

struct VfioBoard {
    std::string address;  // "0000:03:00.0"
    uint16_t vendor = 0, device = 0, subVendor = 0, subsystem = 0;
    uint8_t bus = 0, slot = 0, function = 0;
    VfioBar bars[6];
    int group = -1;  // IOMMU group
    VfioIdentity identity;
};

struct VfioListing {
    std::vector<VfioBoard> boards;      // usable: bound to vfio-pci, group viable and open to us
    std::vector<std::string> problems;  // one text per board that is there but not usable
};

std::string VfioSysfsRoot();
std::string VfioDeviceDir();
// The node of IOMMU group `group` there.
std::string VfioGroupNode(int group);

// Every known board in sysfs, in PCI address order.
VfioListing ListVfioBoards(const std::vector<VfioIdentity>& identities);

// True when a known board is bound to vfio-pci (the back end's automatic choice).
bool VfioBoardBound();

// Why a group's node does not open, for the trace log and the user.
std::string VfioGroupOpenProblem(const VfioBoard& board, const std::string& node, int error);

// Why memory could not be mapped for the board's DMA, for `bytes` at `error` (errno of
// VFIO_IOMMU_MAP_DMA). Names the locked-memory limit when that is what stopped it.
std::string VfioDmaMapProblem(uint64_t bytes, int error);
