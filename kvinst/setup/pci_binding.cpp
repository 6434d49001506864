#include "pci_binding.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "util/tree_file.h"

namespace {

// Every path below is relative to the sysfs root and opened so that no link leads out
// of it: sysfs itself is made of links inside the tree, a planted one must not turn a
// write into one elsewhere.

// The number in a sysfs attribute such as "0x1fcb\n"; false when unreadable.
bool ReadNumber(const std::string& root, const std::string& path, unsigned long* value) {
    const int fd = kvtree::OpenBeneath(root, path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoul(text, &end, 0);
    return errno == 0 && end != text && (*end == '\0' || *end == '\n');
}

bool Matches(const std::string& root, const std::string& device, const HardwareId& id) {
    unsigned long v = 0;
    if (!ReadNumber(root, device + "vendor", &v) || v != id.vendor) return false;
    if (!ReadNumber(root, device + "device", &v) || v != id.device) return false;
    if (id.hasSubsystem) {
        if (!ReadNumber(root, device + "subsystem_vendor", &v) || v != id.subsystemVendor)
            return false;
        if (!ReadNumber(root, device + "subsystem_device", &v) || v != id.subsystemDevice)
            return false;
    }
    if (id.hasRevision) {
        if (!ReadNumber(root, device + "revision", &v) || v != id.revision) return false;
    }
    return true;
}

// Writes `text` to an existing attribute; sysfs takes one value per write. 0 or errno.
int WriteAttribute(const std::string& root, const std::string& path, const std::string& text,
                   int extraFlags) {
    // O_NONBLOCK: a FIFO planted in the tree gives ENXIO instead of holding the call.
    const int fd = kvtree::OpenBeneath(root, path, O_WRONLY | O_NOCTTY | O_NONBLOCK | extraFlags);
    if (fd < 0) return errno;
    int error = 0;
    ssize_t n;
    do {
        n = write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
    } else if (static_cast<size_t>(n) != text.size()) {
        error = EIO;
    }
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

// The last element of the link `path` points to, or "".
std::string LinkName(const std::string& root, const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink((root + "/" + path).c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    const std::string link(target, static_cast<size_t>(n));
    return link.substr(link.rfind('/') + 1);
}

std::vector<std::string> DeviceNames(const std::string& root, int* error) {
    std::vector<std::string> names;
    const int fd = kvtree::OpenBeneath(root, "bus/pci/devices", O_RDONLY | O_DIRECTORY);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        *error = errno;
        if (fd >= 0) close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    *error = 0;
    return names;
}

// A module name as the kernel compares them: '-' and '_' are the same.
std::string Normalised(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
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

bool DriverLoaded(const std::string& sysfsRoot, const std::string& driver) {
    const int fd = kvtree::OpenDirBeneath(sysfsRoot, "bus/pci/drivers/" + driver);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::set<std::string> InstalledModules(const std::string& modulesRoot) {
    std::string index, builtin;
    kvtree::ReadRegularFile(modulesRoot + "/modules.dep", 64u << 20, &index);
    kvtree::ReadRegularFile(modulesRoot + "/modules.builtin", 64u << 20, &builtin);
    index += "\n" + builtin;
    // Each line starts with the module's path, "kernel/drivers/vfio/pci/vfio-pci.ko.xz:".
    std::set<std::string> modules;
    for (size_t begin = 0; begin < index.size();) {
        size_t end = index.find('\n', begin);
        if (end == std::string::npos) end = index.size();
        std::string path = index.substr(begin, end - begin);
        path = path.substr(0, path.find(':'));
        std::string file = path.substr(path.rfind('/') + 1);
        const size_t ko = file.find(".ko");
        if (ko != std::string::npos) modules.insert(Normalised(file.substr(0, ko)));
        begin = end + 1;
    }
    return modules;
}

std::string ChooseDriver(const std::vector<std::string>& candidates, const std::string& sysfsRoot,
                         const std::string& modulesRoot, std::string* why) {
    for (const std::string& c : candidates) {
        if (DriverLoaded(sysfsRoot, c)) {
            *why = "loaded";
            return c;
        }
    }
    const std::set<std::string> installed = InstalledModules(modulesRoot);
    for (const std::string& c : candidates) {
        if (installed.count(Normalised(c))) {
            *why = "installed, not loaded";
            return c;
        }
    }
    *why = "neither loaded nor installed";
    return candidates.empty() ? std::string() : candidates.front();
}

int BindDevices(const std::string& sysfsRoot, const HardwareId& id, const std::string& driver,
                bool* rebootNeeded, std::vector<BoundDevice>* bound) {
    *rebootNeeded = false;
    if (!IsDriverName(driver)) return EINVAL;
    int error = 0;
    const std::vector<std::string> names = DeviceNames(sysfsRoot, &error);
    if (error) return error;

    bool found = false;
    for (const std::string& name : names) {
        const std::string device = "bus/pci/devices/" + name + "/";
        if (!Matches(sysfsRoot, device, id)) continue;
        found = true;
        // The override makes the driver take the device whatever its own id table says,
        // and keeps any other driver from taking it on the next probe.
        if ((error =
                 WriteAttribute(sysfsRoot, device + "driver_override", driver + "\n", O_TRUNC))) {
            return error;
        }
        const std::string current = LinkName(sysfsRoot, device + "driver");
        if (current != driver) {
            if (!current.empty() && (error = WriteAttribute(sysfsRoot, device + "driver/unbind",
                                                            name + "\n", O_APPEND))) {
                return error;
            }
            if ((error =
                     WriteAttribute(sysfsRoot, "bus/pci/drivers_probe", name + "\n", O_APPEND))) {
                return error;
            }
        }
        BoundDevice b;
        b.name = name;
        b.driver = LinkName(sysfsRoot, device + "driver");
        b.iommuGroup = LinkName(sysfsRoot, device + "iommu_group");
        if (b.driver != driver) *rebootNeeded = true;
        if (bound) bound->push_back(b);
    }
    return found ? 0 : ENODEV;
}
