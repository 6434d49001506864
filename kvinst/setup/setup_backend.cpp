// libkvinst_setup.so: the built-in set-up back end. The driver store is a directory and
// devices are bound to the driver through sysfs.
#include "setup_backend.h"

#include <sys/utsname.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_store.h"
#include "hardware_id.h"
#include "ini_file.h"
#include "util/tree_file.h"
#include "pci_binding.h"

namespace {

constexpr const char* kDefaultStore = "/var/lib/kvvix716/driver-store";
constexpr const char* kDefaultSysfs = "/sys";

// The INF key that names the kernel driver of the listed devices: one name, or several
// separated by commas, the preferred first.
constexpr const char* kDriverSection = "Linux";
constexpr const char* kDriverKey = "Driver";

// A directory from the environment, else the default. Not taken from the environment of
// a program running with raised rights, and only as an absolute path, so that neither
// the caller's environment nor its working directory chooses where root writes.
bool Directory(const char* variable, const char* fallback, std::string* path) {
    const char* value = secure_getenv(variable);
    if (!value || !*value) value = fallback;
    if (value[0] != '/' || kvtree::HasControlCharacter(value)) return false;
    *path = value;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return true;
}

// What the last update did, for the installation's log.
std::string& Report() {
    static std::string report;
    return report;
}

std::string ModulesRoot() {
    utsname u{};
    const std::string fallback =
        std::string("/lib/modules/") + (uname(&u) == 0 ? u.release : "unknown");
    std::string root;
    return Directory("KVINST_MODULES", fallback.c_str(), &root) ? root : std::string();
}

std::vector<std::string> Candidates(const std::string& value) {
    std::vector<std::string> names;
    for (size_t begin = 0; begin <= value.size();) {
        size_t end = value.find(',', begin);
        if (end == std::string::npos) end = value.size();
        std::string name = value.substr(begin, end - begin);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        names.push_back(name);
        begin = end + 1;
    }
    return names;
}

int Fail(int error) {
    errno = error;
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int SetupCopyOEMInfA(
    const char* SourceInfFileName, const char* /*OEMSourceMediaLocation*/,
    unsigned /*OEMSourceMediaType*/, unsigned /*CopyStyle*/, char* DestinationInfFileName,
    unsigned DestinationInfFileNameSize, unsigned* RequiredSize,
    char** DestinationInfFileNameComponent) {
    if (!SourceInfFileName) return Fail(EINVAL);
    std::string store, copy;
    if (!Directory("KVINST_STORE", kDefaultStore, &store)) return Fail(EINVAL);
    const size_t room = DestinationInfFileName ? DestinationInfFileNameSize : SIZE_MAX;
    if (const int error = CopyIntoStore(store, SourceInfFileName, room, &copy)) {
        if (error == ERANGE && RequiredSize) *RequiredSize = static_cast<unsigned>(copy.size() + 1);
        return Fail(error);
    }
    if (RequiredSize) *RequiredSize = static_cast<unsigned>(copy.size() + 1);
    if (DestinationInfFileName) {
        if (copy.size() + 1 > DestinationInfFileNameSize) return Fail(ERANGE);
        std::memcpy(DestinationInfFileName, copy.c_str(), copy.size() + 1);
        if (DestinationInfFileNameComponent) {
            *DestinationInfFileNameComponent = DestinationInfFileName + copy.rfind('/') + 1;
        }
    }
    return 1;
}

extern "C" __attribute__((visibility("default"))) int UpdateDriverForPlugAndPlayDevicesA(
    void* /*hwndParent*/, const char* hardwareId, const char* FullInfPath,
    unsigned /*InstallFlags*/, int* bRebootRequired) {
    if (bRebootRequired) *bRebootRequired = 0;
    Report().clear();
    HardwareId id;
    if (!hardwareId || !FullInfPath || !ParseHardwareId(hardwareId, &id)) return Fail(EINVAL);
    IniFile inf;
    if (!inf.Load(FullInfPath)) return Fail(errno ? errno : ENOENT);
    const std::vector<std::string> candidates = Candidates(inf.Value(kDriverSection, kDriverKey));
    for (const std::string& c : candidates) {
        if (!IsDriverName(c)) return Fail(EINVAL);
    }
    std::string sysfs;
    if (!Directory("KVINST_SYSFS", kDefaultSysfs, &sysfs)) return Fail(EINVAL);
    std::string why;
    const std::string driver = ChooseDriver(candidates, sysfs, ModulesRoot(), &why);
    Report() = "    Driver : " + driver + " (" + why + ")\n";
    bool reboot = false;
    std::vector<BoundDevice> bound;
    const int error = BindDevices(sysfs, id, driver, &reboot, &bound);
    for (const BoundDevice& b : bound) {
        Report() += "    Board " + b.name + " : driver " + (b.driver.empty() ? "none" : b.driver) +
                    ", IOMMU group " + (b.iommuGroup.empty() ? "none" : b.iommuGroup) + "\n";
        if (driver == "vfio-pci" && b.iommuGroup.empty()) {
            Report() += "    (vfio-pci drives a board only in an IOMMU group: turn the IOMMU on)\n";
        }
    }
    if (error) return Fail(error);
    if (bRebootRequired) *bRebootRequired = reboot ? 1 : 0;
    return 1;
}

extern "C" __attribute__((visibility("default"))) const char* KvinstLastReport(void) {
    return Report().c_str();
}
