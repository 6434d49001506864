/*
 * Finds the PCI devices that match a hardware id and moves them to a given driver by reading and
 * writing sysfs attributes. BindDevices lists the device directories, filters them with Matches,
 * and for each hit sets the override, unbinds a foreign driver and asks for a new probe, in that
 * order. It stops at the first failing step, and devices handled before that keep their new state.
 */
#include "pci_binding.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// The number in a sysfs attribute such as "0x1fcb\n"; false when unreadable.
bool ReadNumber(const std::string& path, unsigned long* value) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = {};
    // Reading one byte less than the zeroed buffer holds keeps the text terminated for strtoul.
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoul(text, &end, 0);
    // Something must have been parsed, without overflow, and only a newline or the end may follow;
    // "0x1fcb\n" passes as 8139.
    return errno == 0 && end != text && (*end == '\0' || *end == '\n');
}

// `device` must end in '/'. Optional parts are compared only when the id has them, so an id with
// just vendor and device matches every revision and subsystem. An attribute that cannot be read
// counts as no match.
bool Matches(const std::string& device, const HardwareId& id) {
    unsigned long v = 0;
    if (!ReadNumber(device + "vendor", &v) || v != id.vendor) return false;
    if (!ReadNumber(device + "device", &v) || v != id.device) return false;
    if (id.hasSubsystem) {
        if (!ReadNumber(device + "subsystem_vendor", &v) || v != id.subsystemVendor) return false;
        if (!ReadNumber(device + "subsystem_device", &v) || v != id.subsystemDevice) return false;
    }
    if (id.hasRevision) {
        if (!ReadNumber(device + "revision", &v) || v != id.revision) return false;
    }
    return true;
}

// Writes `text` to an existing attribute; sysfs takes one value per write. 0 or errno.
int WriteAttribute(const std::string& path, const std::string& text, int extraFlags) {
    // Without O_CREAT a missing attribute gives ENOENT instead of a new file.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | extraFlags);
    if (fd < 0) return errno;
    int error = 0;
    ssize_t n;
    do {
        n = write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
    } else if (static_cast<size_t>(n) != text.size()) {
        // The rest is not sent in a second write, because sysfs would take it as a separate value.
        error = EIO;
    }
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

// Name of the driver now driving the device, or "".
std::string CurrentDriver(const std::string& device) {
    char target[PATH_MAX];
    const ssize_t n = readlink((device + "driver").c_str(), target, sizeof target - 1);
    // A device without a driver has no such link, so readlink fails and the name is empty.
    // Otherwise the last part of the target is the name: "../../bus/pci/drivers/foo" gives "foo".
    if (n <= 0) return {};
    const std::string link(target, static_cast<size_t>(n));
    return link.substr(link.rfind('/') + 1);
}

std::vector<std::string> DeviceNames(const std::string& devicesDirectory, int* error) {
    std::vector<std::string> names;
    DIR* dir = opendir(devicesDirectory.c_str());
    if (!dir) {
        *error = errno;
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes devices be handled in the same sequence on each
    // run.
    std::sort(names.begin(), names.end());
    *error = 0;
    return names;
}

}  // namespace

bool IsDriverName(const std::string& name) {
    // "." and ".." consist of allowed characters, so the check below would let them through.
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

int BindDevices(const std::string& sysfsRoot, const HardwareId& id, const std::string& driver,
                bool* rebootNeeded) {
    *rebootNeeded = false;
    // Checked before anything is written, since the name goes into driver_override as a single
    // line.
    if (!IsDriverName(driver)) return EINVAL;
    const std::string bus = sysfsRoot + "/bus/pci/";
    int error = 0;
    const std::vector<std::string> names = DeviceNames(bus + "devices", &error);
    if (error) return error;

    bool found = false;
    for (const std::string& name : names) {
        const std::string device = bus + "devices/" + name + "/";
        if (!Matches(device, id)) continue;
        found = true;
        // The override makes the driver take the device whatever its own id table says,
        // and keeps any other driver from taking it on the next probe.
        if ((error = WriteAttribute(device + "driver_override", driver + "\n", O_TRUNC))) {
            return error;
        }
        std::string current = CurrentDriver(device);
        // Already driven by the right one: the override has been written, but the device is not
        // interrupted by an unbind.
        if (current == driver) continue;
        if (!current.empty() &&
            (error = WriteAttribute(device + "driver/unbind", name + "\n", O_APPEND))) {
            return error;
        }
        // Has to follow the unbind, because a probe passes over a device that still has a driver.
        if ((error = WriteAttribute(bus + "drivers_probe", name + "\n", O_APPEND))) return error;
        // The link is read again to see whether the driver really took the device. The flag is not
        // reset for later devices, so one unbound device is enough to set it.
        if (CurrentDriver(device) != driver) *rebootNeeded = true;
    }
    return found ? 0 : ENODEV;
}
