/*
 * Turns what sysfs says about PCI devices into a list of boards ready for VFIO, plus a readable
 * reason for a known board that has to be left out. Identities come first, built-in ones and those
 * from the settings; a device directory is then matched against them, and its windows and IOMMU
 * group are read. The listing next checks driver, group, group neighbours and node permission, in
 * that order, and stops at the first failure. The functions keep no state between calls, so a new
 * call sees the current bindings. The last two functions word the errno of a failed group open or
 * DMA mapping for the user.
 */
#include "driver/vfio_sysfs.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/settings.h"

namespace {
// The family's device identifiers (vendor 0x1FCB): those discovery knows an
// identification memory address for.
constexpr uint16_t kFamilyVendor = 0x1FCB;
constexpr uint16_t kFamilyDevices[] = {2, 3, 6, 7, 11, 16, 17, 22, 23, 25};
// Keys Vfio\Device0 to Vfio\Device15 are tried; a gap in the numbering does not end the search.
constexpr int kSettingsIdentities = 16;
constexpr uint64_t kIoResource = 0x100;  // IORESOURCE_IO in a resource line's flags
constexpr uint64_t kMemResource = 0x200;

std::string EnvOr(const char* name, const char* def) {
    // Test seams: a set-user-ID program must not have them point elsewhere.
    const char* v = secure_getenv(name);
    // A variable set to the empty string counts as unset and gives the default, so a path is never
    // built on an empty root.
    return (v && *v) ? v : def;
}

// False for an empty file as well as for one that does not open; a blank first line is read
// successfully as "".
bool ReadLine(const std::string& path, std::string* line) {
    std::ifstream in(path);
    return in && std::getline(in, *line);
}

// Base 16 accepts the 0x prefix sysfs writes, so "0x1fcb" gives 0x1FCB. On failure *value is left
// alone, and callers depend on that: their zero initialiser stays in force.
bool ReadHex(const std::string& path, uint32_t* value) {
    std::string line;
    if (!ReadLine(path, &line)) return false;
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an old error
    // would reject a good value.
    errno = 0;
    const unsigned long v = std::strtoul(line.c_str(), &end, 16);
    if (errno != 0 || end == line.c_str() || v > 0xFFFFFFFFul) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Last path element of a symbolic link's target; "" when there is no link.
std::string LinkName(const std::string& path) {
    // readlink adds no terminator, hence the byte held back for it; a longer target is cut.
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

std::vector<std::string> DirEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(dir);
    // readdir gives no fixed order; sorting makes the boards come out in the same order on each
    // listing. A directory that does not open gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

bool ParseAddress(const std::string& name, VfioBoard* b) {
    unsigned domain = 0, bus = 0, slot = 0, function = 0;
    // Catches text after the function number: "0000:03:00.0" converts four fields, while
    // "0000:03:00.0-a" converts five and is refused.
    char tail = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &slot, &function, &tail) != 4 ||
        bus > 0xFF || slot > 0x1F || function > 7)
        return false;
    b->address = name;
    b->bus = static_cast<uint8_t>(bus);
    b->slot = static_cast<uint8_t>(slot);
    b->function = static_cast<uint8_t>(function);
    return true;
}

void ReadBars(const std::string& dir, VfioBoard* b) {
    std::ifstream in(dir + "/resource");
    std::string line;
    // The first six lines of the resource file are the BARs 0 to 5. A skipped line still advances
    // i, so an unused BAR does not shift the numbers of those behind it.
    for (int i = 0; i < 6 && std::getline(in, line); ++i) {
        uint64_t start = 0, end = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &start, &end, &flags) !=
                3 ||
            end < start || (start == 0 && end == 0))
            continue;
        b->bars[i].address = start;
        // The end address is inclusive: 0xF7000000 to 0xF700FFFF is a window of 0x10000 bytes.
        b->bars[i].length = end - start + 1;
        b->bars[i].memory = (flags & kMemResource) != 0 && (flags & kIoResource) == 0;
    }
}

// The first hit wins, so the order of the identities decides between a narrow entry and a broad
// one. A negative subVendor or subsystem matches any value.
const VfioIdentity* Match(const std::vector<VfioIdentity>& identities, const VfioBoard& b) {
    for (const VfioIdentity& id : identities) {
        if (id.vendor != b.vendor || id.device != b.device) continue;
        if (id.subVendor >= 0 && id.subVendor != b.subVendor) continue;
        if (id.subsystem >= 0 && id.subsystem != b.subsystem) continue;
        return &id;
    }
    return nullptr;
}

std::string Describe(const VfioBoard& b) {
    char text[64];
    std::snprintf(text, sizeof text, "board %s (%04x:%04x)", b.address.c_str(), b.vendor, b.device);
    return text;
}

// Drivers with which a group stays viable: vfio-pci itself, none, and pci-stub.
bool GroupFriendly(const std::string& driver) {
    // The empty name is what LinkName returns when a device has no driver link.
    return driver.empty() || driver == "vfio-pci" || driver == "pci-stub";
}

// A bridge (a header type other than the normal one) never keeps a group from being
// viable, whatever drives it.
bool IsBridge(const std::string& deviceDir) {
    std::ifstream in(deviceDir + "/config", std::ios::binary);
    char head[16] = {};
    // If the header cannot be read the device counts as no bridge, so a foreign driver on it still
    // blocks the group.
    if (!in.read(head, sizeof head)) return false;
    // Byte 0x0E is the header type; its top bit only marks a multi-function device and is masked
    // off. 0x80 is thus a normal device and 0x81 a bridge.
    return (static_cast<uint8_t>(head[0x0E]) & 0x7F) != 0;
}

// The other devices of the board's group that keep the group from being viable.
std::string Blockers(const std::string& root, const VfioBoard& b) {
    // An empty result means the group is viable; otherwise it is a list ready for the message,
    // such as "0000:03:00.1 (bound to snd_hda_intel)".
    std::string names;
    const std::string groupDir =
        root + "/kernel/iommu_groups/" + std::to_string(b.group) + "/devices";
    for (const std::string& other : DirEntries(groupDir)) {
        if (other == b.address) continue;
        const std::string driver = LinkName(groupDir + "/" + other + "/driver");
        if (GroupFriendly(driver) || IsBridge(groupDir + "/" + other)) continue;
        if (!names.empty()) names += ", ";
        names += other + " (bound to " + driver + ")";
    }
    return names;
}

// Reads one board of the listing; false when the directory is no known board.
bool ReadBoard(const std::string& root, const std::string& name,
               const std::vector<VfioIdentity>& identities, VfioBoard* b) {
    const std::string dir = root + "/bus/pci/devices/" + name;
    uint32_t vendor = 0, device = 0, subVendor = 0, subsystem = 0;
    // ParseAddress may already have filled part of *b when a later check returns false, so callers
    // pass a new board for each name and drop it on failure.
    if (!ParseAddress(name, b) || !ReadHex(dir + "/vendor", &vendor) ||
        !ReadHex(dir + "/device", &device) || vendor > 0xFFFF || device > 0xFFFF)
        return false;
    // Most devices of a machine are none of ours: their subsystem is not read.
    if (std::none_of(identities.begin(), identities.end(), [&](const VfioIdentity& id) {
            return id.vendor == vendor && id.device == device;
        }))
        return false;
    (void)ReadHex(dir + "/subsystem_vendor", &subVendor);
    (void)ReadHex(dir + "/subsystem_device", &subsystem);
    b->vendor = static_cast<uint16_t>(vendor);
    b->device = static_cast<uint16_t>(device);
    b->subVendor = static_cast<uint16_t>(subVendor);
    b->subsystem = static_cast<uint16_t>(subsystem);
    // The test above compared vendor and device alone; a board can still fail here when the
    // entries for it ask for another subsystem. An unreadable subsystem file counts as 0.
    const VfioIdentity* id = Match(identities, *b);
    if (!id) return false;
    b->identity = *id;
    ReadBars(dir, b);
    const std::string group = LinkName(dir + "/iommu_group");
    char* end = nullptr;
    const long g = group.empty() ? -1 : std::strtol(group.c_str(), &end, 10);
    // The link's last element is the group number, "12" giving 12. No link, or a name that is not
    // wholly a number, gives -1, which the listing reports as having no IOMMU group.
    b->group = (g >= 0 && end && *end == '\0') ? static_cast<int>(g) : -1;
    return true;
}
}  // namespace

std::string VfioSysfsRoot() { return EnvOr("KVVIX716_SYSFS", "/sys"); }
std::string VfioDeviceDir() { return EnvOr("KVVIX716_VFIO_DIR", "/dev/vfio"); }

std::string VfioGroupNode(int group) { return VfioDeviceDir() + "/" + std::to_string(group); }

std::vector<VfioIdentity> VfioIdentities() {
    std::vector<VfioIdentity> ids;
    for (uint16_t device : kFamilyDevices) {
        VfioIdentity id;
        id.vendor = kFamilyVendor;
        id.device = device;
        ids.push_back(id);
    }
    for (int i = 0; i < kSettingsIdentities; ++i) {
        const std::string key = "Vfio\\Device" + std::to_string(i);
        const int32_t vendor = ReadSetting(0, key.c_str(), "VendorId", -1);
        const int32_t device = ReadSetting(0, key.c_str(), "DeviceId", -1);
        // -1 is the default for a missing value, so an absent or out-of-range identifier skips the
        // whole key.
        if (vendor < 0 || vendor > 0xFFFF || device < 0 || device > 0xFFFF) continue;
        VfioIdentity id;
        id.vendor = static_cast<uint16_t>(vendor);
        id.device = static_cast<uint16_t>(device);
        const int32_t sv = ReadSetting(0, key.c_str(), "SubVendorId", -1);
        const int32_t ss = ReadSetting(0, key.c_str(), "SubsystemId", -1);
        // A value above 0xFFFF becomes -1 and, like a negative one, matches any subsystem vendor;
        // the subsystem below is treated alike.
        id.subVendor = sv <= 0xFFFF ? sv : -1;
        id.subsystem = ss <= 0xFFFF ? ss : -1;
        const int32_t bits = ReadSetting(0, key.c_str(), "DmaBits", 32);
        // Widths outside 12 to 64 fall back to 32: 40 is kept, 8 becomes 32.
        id.dmaBits = bits >= 12 && bits <= 64 ? static_cast<uint32_t>(bits) : 32;
        const int32_t status = ReadSetting(0, key.c_str(), "IrqStatus", 0x18);
        // The offset must be a multiple of 4; 0x1A, for example, is replaced by 0x18.
        id.irqStatus = status >= 0 && status % 4 == 0 ? static_cast<uint32_t>(status) : 0x18;
        const int32_t ack = ReadSetting(0, key.c_str(), "IrqAcknowledge", -1);
        id.irqAcknowledge = ack >= 0 && ack % 4 == 0 ? ack : -1;
        id.msi = ReadSetting(0, key.c_str(), "Msi", 1) != 0;
        // A setting comes before the built-in entry of the same identity.
        ids.insert(ids.begin(), id);
    }
    return ids;
}

// Devices that match no identity are passed over silently; a known board ends up either in boards
// or, with one reason, in problems.
VfioListing ListVfioBoards(const std::vector<VfioIdentity>& identities) {
    VfioListing listing;
    const std::string root = VfioSysfsRoot();
    for (const std::string& name : DirEntries(root + "/bus/pci/devices")) {
        VfioBoard b;
        if (!ReadBoard(root, name, identities, &b)) continue;
        const std::string driver = LinkName(root + "/bus/pci/devices/" + name + "/driver");
        if (driver != "vfio-pci") {
            listing.problems.push_back(
                Describe(b) +
                (driver.empty() ? " is bound to no driver" : " is bound to " + driver) +
                ", not to vfio-pci; kvinst with the boards' INF file binds it");
            continue;
        }
        if (b.group < 0) {
            listing.problems.push_back(
                Describe(b) +
                " has no IOMMU group: the IOMMU is off; turn it on in the firmware (VT-d or "
                "AMD-Vi) and on the kernel command line (intel_iommu=on or amd_iommu=on)");
            continue;
        }
        const std::string blockers = Blockers(root, b);
        if (!blockers.empty()) {
            listing.problems.push_back(Describe(b) + ": IOMMU group " + std::to_string(b.group) +
                                       " is not viable: " + blockers +
                                       " must be bound to vfio-pci too (or unbound), or the "
                                       "board moved to a slot of its own group");
            continue;
        }
        const std::string node = VfioGroupNode(b.group);
        // This tests permission without opening the node, so a group held by another process still
        // passes and fails only when it is opened. errno is handed on at once, before another call
        // can change it.
        if (access(node.c_str(), R_OK | W_OK) != 0) {
            listing.problems.push_back(VfioGroupOpenProblem(b, node, errno));
            continue;
        }
        listing.boards.push_back(b);
    }
    return listing;
}

// Asks less than the listing: group, neighbours and node permission are not checked, so this can
// be true while ListVfioBoards returns no board.
bool VfioBoardBound() {
    const std::string root = VfioSysfsRoot();
    const std::vector<VfioIdentity> ids = VfioIdentities();
    // The driver link first: one read, and few devices of a machine are bound to vfio-pci.
    for (const std::string& name : DirEntries(root + "/bus/pci/devices")) {
        VfioBoard b;
        if (LinkName(root + "/bus/pci/devices/" + name + "/driver") == "vfio-pci" &&
            ReadBoard(root, name, ids, &b))
            return true;
    }
    return false;
}

// `error` is the errno of the failed access or open, saved by the caller; values without advice of
// their own end in the strerror text.
std::string VfioGroupOpenProblem(const VfioBoard& board, const std::string& node, int error) {
    if (error == EACCES || error == EPERM)
        return Describe(board) + ": no permission on " + node +
               " (its IOMMU group); the package's udev rule gives it to the group of the "
               "runtime directory: add the user to that group";
    if (error == EBUSY)
        return Describe(board) + ": " + node +
               " is open in another process (a VFIO group has one user at a time)";
    if (error == ENOENT)
        return Describe(board) + ": " + node + " does not exist; load the vfio-pci module";
    return Describe(board) + ": " + node + " does not open (" + std::strerror(error) + ")";
}

std::string VfioDmaMapProblem(uint64_t bytes, int error) {
    char text[512];
    if (error == ENOMEM) {
        // Zeroed first, so that a failing getrlimit prints 0 KiB and not stray memory. The soft
        // limit is shown, in KiB: 8388608 bytes appear as 8192 KiB.
        rlimit limit{};
        (void)getrlimit(RLIMIT_MEMLOCK, &limit);
        char current[48];
        if (limit.rlim_cur == RLIM_INFINITY)
            std::snprintf(current, sizeof current, "unlimited");
        else
            std::snprintf(current, sizeof current, "%llu KiB",
                          static_cast<unsigned long long>(limit.rlim_cur / 1024));
        std::snprintf(text, sizeof text,
                      "locking %llu bytes for DMA: the locked-memory limit (RLIMIT_MEMLOCK, "
                      "ulimit -l: %s) is reached; an administrator raises it with a 'memlock' "
                      "line in /etc/security/limits.conf (LimitMEMLOCK= for a systemd service)",
                      static_cast<unsigned long long>(bytes), current);
    } else if (error == ENOSPC) {
        std::snprintf(text, sizeof text,
                      "locking %llu bytes for DMA: the IOMMU's mapping count limit is reached "
                      "(module parameter dma_entry_limit of vfio_iommu_type1)",
                      static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "locking %llu bytes for DMA failed (%s)",
                      static_cast<unsigned long long>(bytes), std::strerror(error));
    }
    return text;
}
