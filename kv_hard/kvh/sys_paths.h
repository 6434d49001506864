// Where the library finds the system's interfaces. Each path can be moved with an
// environment variable, so tests run against a fake sysfs tree, a file standing in for
// physical memory and a fake page map. set-user-id programs ignore the variables; a
// relative value leaves the path empty, which every use refuses with EINVAL.
#pragma once

#include <string>

namespace kvh {

struct SysPaths {
    std::string sysfs;           // KVH_SYSFS, "/sys"
    std::string devMem;          // KVH_DEVMEM, "/dev/mem"
    std::string pageMap;         // KVH_PAGEMAP, "/proc/self/pagemap"
    std::string devDir;          // KVH_DEV_DIR, "/dev": the driver connection's device
    std::string modulesDir;      // KVH_MODULES_DIR, "/lib/modules/<release>/extra"
    std::string modulesLoadDir;  // KVH_MODULES_LOAD_DIR, "/etc/modules-load.d"
};

// Read from the environment at each call.
SysPaths CurrentSysPaths();

// `dir` + "/" + `name`, without doubling a slash that `dir` already ends with.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace kvh
