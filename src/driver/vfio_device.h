// Real boards on stock Linux: the boards are bound to the kernel's vfio-pci driver and
// this back end answers the driver contract through VFIO. One container per process
// (type1v2 IOMMU) holds the groups of the boards in use; register windows are mmaps of
// the BAR regions; locked and common-buffer memory is mapped into the IOMMU at I/O
// addresses of our own choosing, which is what the page lists give the boards; the
// board's interrupt (MSI, else INTx) goes to an eventfd, and a service thread does what
// a driver's interrupt handler does for the contract.
//
// VFIO gives a group to one process at a time: a board is opened when the library first
// maps one of its windows, attaches it or asks for its events, and closed again when none
// of these is left, so that a process that only listed the boards lets go of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/device_channel.h"
#include "driver/vfio_iova.h"
#include "driver/vfio_share.h"
#include "driver/vfio_sysfs.h"

class VfioChannel final : public DeviceChannel {
public:
    VfioChannel();
    ~VfioChannel() override;
    VfioChannel(const VfioChannel&) = delete;
    VfioChannel& operator=(const VfioChannel&) = delete;

    bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned) override;
    bool DriverVersion(int* major, int* minor, int* build) override;

    struct Device;

private:
    // Reads the usable boards from sysfs into boards_, noting each board left out.
    void Refresh();
    bool Enum(const void* in, uint32_t inLen, void* out, uint32_t outLen, uint32_t* returned);
    bool MapBar(const void* in, uint32_t inLen, void* out, uint32_t outLen, uint32_t* returned);
    bool UnmapBar(const void* in, uint32_t inLen);
    bool MapDma(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                uint32_t* returned);
    bool UnmapDma(uint32_t code, const void* in, uint32_t inLen);
    bool PageList(const void* in, uint32_t inLen, void* out, uint32_t outLen, uint32_t* returned);
    bool Attach(uint32_t code, const void* in, uint32_t inLen);
    bool Events(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                uint32_t* returned);
    bool Config(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                uint32_t* returned);

    // The board with this first-window address, or with a window holding `physical`.
    int BoardByBar0(uint32_t bar0) const;
    int BoardHolding(uint64_t physical, uint64_t length, int* bar) const;
    // Opens the board's device (and its group and the container) if it is not open.
    Device* Use(int board);
    void Release(Device* device);
    // A device whose descriptor another process lent (its group is that process's).
    Device* Borrowed(int board, int fd);
    void ReadRegions(Device* device);
    // In a child made by fork(): lets go of the parent's state without touching it.
    void ForgetInherited();
    bool OpenContainer();
    // Reads the IOMMU's valid I/O address ranges after the container's groups changed.
    void ReadValidRanges();
    uint64_t DmaLimit() const;

    struct DmaMapping {
        uint64_t vaddr;
        uint64_t size;
        bool contiguous;  // memory of ours, unmapped from the process when freed
    };
    struct BarMapping {
        std::string board;  // PCI address
        void* base;
        size_t length;
    };
    struct Group {
        int fd = -1;
        int users = 0;
    };
    // Takes the group out of the container and closes it; no device of it is open.
    void DropGroup(std::map<int, Group>::iterator group);

    pid_t owner_;
    uint64_t page_;
    std::vector<VfioBoard> boards_;
    int container_ = -1;
    bool iommuSet_ = false;
    std::map<int, Group> groups_;
    std::map<std::string, std::unique_ptr<Device>> devices_;  // by PCI address
    VfioIovaSpace iova_;
    std::map<uint64_t, DmaMapping> dma_;       // by I/O address
    std::map<uintptr_t, BarMapping> barMaps_;  // by the address handed out
    VfioLender lender_;                        // lends the devices of the groups this process holds
};

// Writes a problem of the back end to the trace log, and once per process to the standard
// error stream, so that a user of any program sees why a board is missing.
void VfioNote(const std::string& text);
// The last problem noted, for tests.
std::string VfioLastNote();

std::unique_ptr<DeviceChannel> OpenVfioChannel();
