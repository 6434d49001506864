// The simulated machine as a driver back end: answers every request of the driver
// contract with the records of that contract.
#pragma once

#include <memory>
#include <string>

#include "driver/device_channel.h"

class SimMemory;

// The simulator's own driver version.
constexpr int kSimDriverMajor = 1;
constexpr int kSimDriverMinor = 0;
constexpr int kSimDriverBuild = 1;

class SimChannel final : public DeviceChannel {
public:
    explicit SimChannel(SimMemory& memory);
    bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned) override;
    bool DriverVersion(int* major, int* minor, int* build) override;

private:
    SimMemory& memory_;
};

// A channel on the machine of the environment; null (with `error` set) when its
// description cannot be read.
std::unique_ptr<DeviceChannel> OpenSimChannel(std::string* error);
