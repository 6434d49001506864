// A kernel driver's device node as the driver back end: one ioctl per request, with the
// request's record as the argument. The driver writes its output over the input and
// returns the number of bytes it wrote.
#pragma once

#include <string>

#include "driver/device_channel.h"

class NodeChannel final : public DeviceChannel {
public:
    // `moduleName`: the kernel module whose version the driver version is (under
    // /sys/module); falls back to the driver's version request.
    NodeChannel(int fd, std::string moduleName);
    ~NodeChannel() override;
    NodeChannel(const NodeChannel&) = delete;
    NodeChannel& operator=(const NodeChannel&) = delete;

    bool Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned) override;
    bool DriverVersion(int* major, int* minor, int* build) override;

private:
    int fd_;
    std::string moduleName_;
};

// Opens `path` for reading and writing; null when it does not open.
std::unique_ptr<DeviceChannel> OpenNodeChannel(const std::string& path,
                                               const std::string& moduleName);
