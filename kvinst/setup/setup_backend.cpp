// libkvinst_setup.so: the built-in set-up back end. The driver store is a directory and
// devices are bound to the driver through sysfs.
#include "setup_backend.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver_store.h"
#include "hardware_id.h"
#include "ini_file.h"
#include "pci_binding.h"

namespace {

constexpr const char* kDefaultStore = "/var/lib/kvvix716/driver-store";
constexpr const char* kDefaultSysfs = "/sys";

// The INF key that names the kernel driver of the listed devices.
constexpr const char* kDriverSection = "Linux";
constexpr const char* kDriverKey = "Driver";

// A directory from the environment, else the default. Not taken from the environment of
// a program running with raised rights, and only as an absolute path, so that neither
// the caller's environment nor its working directory chooses where root writes.
bool Directory(const char* variable, const char* fallback, std::string* path) {
    const char* value = secure_getenv(variable);
    if (!value || !*value) value = fallback;
    if (value[0] != '/') return false;
    *path = value;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return true;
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
    if (const int error = CopyIntoStore(store, SourceInfFileName, &copy)) return Fail(error);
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
    HardwareId id;
    if (!hardwareId || !FullInfPath || !ParseHardwareId(hardwareId, &id)) return Fail(EINVAL);
    IniFile inf;
    if (!inf.Load(FullInfPath)) return Fail(ENOENT);
    const std::string driver = inf.Value(kDriverSection, kDriverKey);
    if (!IsDriverName(driver)) return Fail(EINVAL);
    std::string sysfs;
    if (!Directory("KVINST_SYSFS", kDefaultSysfs, &sysfs)) return Fail(EINVAL);
    bool reboot = false;
    if (const int error = BindDevices(sysfs, id, driver, &reboot)) return Fail(error);
    if (bRebootRequired) *bRebootRequired = reboot ? 1 : 0;
    return 1;
}
