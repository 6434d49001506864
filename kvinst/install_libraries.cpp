#include "install_libraries.h"

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "con_stream.h"

namespace {

InstallFunctions g_functions;

void* LoadBackend() {
    // Only the library's own directory: a bare name would go through the loader's search
    // path and an environment variable, a relative one through the current directory.
    const std::string directory = OwnDirectory();
    if (directory.empty()) return nullptr;
    return dlopen((directory + kSetupBackendFile).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The file of the mapping that holds `address`, from the kernel's list of this process's
// mappings; used when the loader knows the library only by a relative name.
std::string MappedFile(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const size_t dash = range.find('-');
        if (dash == std::string::npos) continue;
        const uintptr_t start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        const uintptr_t end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        if (where >= start && where < end) return path.empty() || path[0] != '/' ? "" : path;
    }
    return {};
}

}  // namespace

const InstallFunctions& InstallLibraries() { return g_functions; }

std::string OwnDirectory() {
    Dl_info info{};
    void* self = reinterpret_cast<void*>(&OwnDirectory);
    if (!dladdr(self, &info) || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    if (file.empty() || file[0] != '/') file = MappedFile(self);
    // Through links, the back end sits beside the file the links lead to.
    char resolved[PATH_MAX];
    if (file.empty() || !realpath(file.c_str(), resolved)) return {};
    file = resolved;
    return file.substr(0, file.rfind('/') + 1);
}

int LoadInstallLibraries() {
    ConStream& con = Con();
    FreeInstallLibraries();
    g_functions.updateModule = LoadBackend();
    if (!g_functions.updateModule) {
        con << "    ERROR newdev.dll not found !!" << std::endl;
        FreeInstallLibraries();
        return kUpdateLibraryMissing;
    }
    int result = 0;
    g_functions.updateDriver = reinterpret_cast<UpdateDriverForPlugAndPlayDevicesFn>(
        dlsym(g_functions.updateModule, kUpdateDriverName));
    if (!g_functions.updateDriver) {
        con << "    ERROR: UpdateDriverForPlugAndPlayDevicesA not exported by newdev.dll"
            << std::endl;
        result = kUpdateFunctionMissing;
    }
    g_functions.copyModule = LoadBackend();
    if (!g_functions.copyModule) {
        con << "    ERROR setupapi.dll not found !!" << std::endl;
        FreeInstallLibraries();
        return kCopyLibraryMissing;
    }
    g_functions.copyOemInf =
        reinterpret_cast<SetupCopyOEMInfFn>(dlsym(g_functions.copyModule, kSetupCopyOEMInfName));
    if (!g_functions.copyOemInf) {
        con << "    ERROR: SetupCopyOEMInfA not exported by setupapi.dll" << std::endl;
        FreeInstallLibraries();
        return kCopyFunctionMissing;
    }
    g_functions.lastReport =
        reinterpret_cast<LastReportFn>(dlsym(g_functions.updateModule, kLastReportName));
    if (result != 0) FreeInstallLibraries();
    return result;
}

void FreeInstallLibraries() {
    if (g_functions.updateModule) dlclose(g_functions.updateModule);
    if (g_functions.copyModule) dlclose(g_functions.copyModule);
    g_functions = InstallFunctions{};
}
