// The seam between the driver interface and whatever answers its requests: a simulated
// machine, real boards through VFIO, a kernel driver's device node, or nothing at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DeviceChannel {
public:
    virtual ~DeviceChannel() = default;

    // One request of the driver contract (driver_contract.h). `in` and `out` may be the
    // same buffer. False when the request fails; `*returned` is the number of bytes
    // written to `out`.
    virtual bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned) = 0;

    // Version of the driver behind the channel; false when it cannot be read.
    virtual bool DriverVersion(int* major, int* minor, int* build) = 0;
};

enum class DeviceKind { Sim, Vfio, Node, None };

// KVVIX716_DEVICE=sim|vfio|node|none; unset: vfio when a board the library knows is bound
// to vfio-pci, else node when /dev/<baseName> exists, else sim. An unknown value counts as
// none.
DeviceKind ChosenDeviceKind(const char* baseName);

// Opens the channel the environment chooses; null when there is none (no driver).
std::unique_ptr<DeviceChannel> OpenDeviceChannel(const char* baseName);
