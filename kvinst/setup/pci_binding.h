// Binding PCI devices to a driver through sysfs.
#pragma once

#include <string>

#include "hardware_id.h"

// Binds every device under `<sysfsRoot>/bus/pci/devices` that matches `id` to `driver`:
// the device's driver_override gets the driver's name, a device driven by another driver
// is unbound from it, and the bus is asked to probe the device again. `*rebootNeeded`
// becomes true when a device is not driven by `driver` afterwards (the driver is not
// loaded yet). 0 on success, ENODEV when no device matches, else the errno of the step
// that failed.
int BindDevices(const std::string& sysfsRoot, const HardwareId& id, const std::string& driver,
                bool* rebootNeeded);

// A name the kernel can have for a driver, and that keeps a path inside its directory.
bool IsDriverName(const std::string& name);
