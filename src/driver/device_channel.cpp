#include "driver/device_channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/device_node.h"
#include "driver/vfio_device.h"
#include "driver/vfio_sysfs.h"
#include "sim/sim_channel.h"

namespace {
std::string NodePath(const char* baseName) { return std::string("/dev/") + baseName; }

bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}
}  // namespace

DeviceKind ChosenDeviceKind(const char* baseName) {
    const char* choice = std::getenv("KVVIX716_DEVICE");
    if (!choice || !*choice) {
        if (VfioBoardBound()) return DeviceKind::Vfio;
        return IsCharacterDevice(NodePath(baseName)) ? DeviceKind::Node : DeviceKind::Sim;
    }
    if (std::strcmp(choice, "sim") == 0) return DeviceKind::Sim;
    if (std::strcmp(choice, "vfio") == 0) return DeviceKind::Vfio;
    if (std::strcmp(choice, "node") == 0) return DeviceKind::Node;
    return DeviceKind::None;
}

std::unique_ptr<DeviceChannel> OpenDeviceChannel(const char* baseName) {
    switch (ChosenDeviceKind(baseName)) {
        case DeviceKind::Sim: {
            std::string error;
            auto channel = OpenSimChannel(&error);
            // The description is the user's own file: say what is wrong with it, once,
            // rather than leave only "driver not present".
            if (!channel) std::fprintf(stderr, "kvvix716: simulated machine: %s\n", error.c_str());
            return channel;
        }
        case DeviceKind::Vfio:
            return OpenVfioChannel();
        case DeviceKind::Node:
            return OpenNodeChannel(NodePath(baseName), baseName);
        case DeviceKind::None:
            break;
    }
    return nullptr;
}
