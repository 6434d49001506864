// Binding PCI devices to a driver through sysfs.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "hardware_id.h"

// A device BindDevices handled: its bus address, the driver driving it afterwards ("" for
// none) and its IOMMU group ("" without one; vfio-pci cannot drive such a device).
struct BoundDevice {
    std::string name;
    std::string driver;
    std::string iommuGroup;
};

// Binds every device under `<sysfsRoot>/bus/pci/devices` that matches `id` to `driver`:
// the device's driver_override gets the driver's name, a device driven by another driver
// is unbound from it, and the bus is asked to probe the device again. `*rebootNeeded`
// becomes true when a device is not driven by `driver` afterwards (the driver is not
// loaded yet). No path leaves the sysfs tree through a link (EXDEV). 0 on success,
// ENODEV when no device matches, else the errno of the step that failed. The devices
// handled are added to `*bound` when given.
int BindDevices(const std::string& sysfsRoot, const HardwareId& id, const std::string& driver,
                bool* rebootNeeded, std::vector<BoundDevice>* bound = nullptr);

// A name the kernel can have for a driver, and that keeps a path inside its directory.
bool IsDriverName(const std::string& name);

// Whether the PCI driver is registered now (<sysfs>/bus/pci/drivers/<driver>).
bool DriverLoaded(const std::string& sysfsRoot, const std::string& driver);
// The modules the modules tree of the running kernel has (modules.dep, modules.builtin),
// by name with '-' written as '_'.
std::set<std::string> InstalledModules(const std::string& modulesRoot);

// The driver of the INF's candidates to bind to: the first one that is loaded, else the
// first one that is installed, else the first. `*why` says which case it was.
std::string ChooseDriver(const std::vector<std::string>& candidates, const std::string& sysfsRoot,
                         const std::string& modulesRoot, std::string* why);
