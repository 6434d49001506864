#include "kvh/sys_paths.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace kvh {
namespace {
// A relative value is refused (the path stays empty and every use of it gives EINVAL):
// the working directory must not choose where root writes.
std::string FromEnv(const char* variable, std::string fallback) {
    const char* value = secure_getenv(variable);
    if (!value || !*value) return fallback;
    return value[0] == '/' ? std::string(value) : std::string();
}

std::string DefaultModulesDir() {
    utsname u{};
    // If the kernel release cannot be read, the path simply lacks the release directory.
    if (uname(&u) != 0) return "/lib/modules/extra";
    return std::string("/lib/modules/") + u.release + "/extra";
}
}  // namespace

SysPaths CurrentSysPaths() {
    SysPaths p;
    p.sysfs = FromEnv("KVH_SYSFS", "/sys");
    p.devMem = FromEnv("KVH_DEVMEM", "/dev/mem");
    p.pageMap = FromEnv("KVH_PAGEMAP", "/proc/self/pagemap");
    p.devDir = FromEnv("KVH_DEV_DIR", "/dev");
    p.modulesDir = FromEnv("KVH_MODULES_DIR", DefaultModulesDir());
    p.modulesLoadDir = FromEnv("KVH_MODULES_LOAD_DIR", "/etc/modules-load.d");
    return p;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // An empty `dir` gives the bare name, a relative path, instead of "/name" at the root.
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace kvh
