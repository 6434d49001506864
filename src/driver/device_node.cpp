#include "driver/device_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "driver/driver_contract.h"

NodeChannel::NodeChannel(int fd, std::string moduleName)
    : fd_(fd), moduleName_(std::move(moduleName)) {}

// The channel owns the descriptor from construction on.
NodeChannel::~NodeChannel() { close(fd_); }

bool NodeChannel::Control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                          uint32_t* returned) {
    *returned = 0;
    // One buffer carries the record both ways; a request whose input and output are
    // different buffers (the page list) goes through a copy.
    const uint32_t size = std::max(inLen, outLen);
    // At least one byte, so the ioctl gets a real pointer even when both lengths are 0.
    std::vector<uint8_t> buffer(size ? size : 1, 0);
    if (in && inLen) std::memcpy(buffer.data(), in, inLen);
    int rc;
    do {
        rc = ioctl(fd_, static_cast<unsigned long>(code), buffer.data());
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return false;
    // The result is the driver's byte count, capped so the copy stays inside `out`: 64 reported
    // with an outLen of 16 copies 16.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rc), outLen);
    if (out && n) std::memcpy(out, buffer.data(), n);
    *returned = n;
    return true;
}

bool NodeChannel::DriverVersion(int* major, int* minor, int* build) {
    *major = *minor = *build = 0;
    std::ifstream in("/sys/module/" + moduleName_ + "/version");
    std::string text;
    if (in && std::getline(in, text)) {
        int a = 0, b = 0, c = 0;
        // "2.5" is enough and leaves build 0; a lone "2" falls through to the request.
        const int n = std::sscanf(text.c_str(), "%d.%d.%d", &a, &b, &c);
        if (n >= 2) {
            *major = a;
            *minor = b;
            *build = n == 3 ? c : 0;
            return true;
        }
    }
    // The reply packs both numbers: 0x00020005 is major 2, minor 5.
    uint32_t v = 0, got = 0;
    if (!Control(DrvRequest::kDriverVersion, nullptr, 0, &v, sizeof v, &got) || got != 4)
        return false;
    *major = static_cast<int>(v >> 16);
    *minor = static_cast<int>(v & 0xFFFF);
    return true;
}

std::unique_ptr<DeviceChannel> OpenNodeChannel(const std::string& path,
                                               const std::string& moduleName) {
    // Only a driver's character device: a FIFO or a file planted at the path would make
    // the open or the first request wait for ever.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<NodeChannel>(fd, moduleName);
}
