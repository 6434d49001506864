/*
 * Asks the dynamic loader which module contains one of its own functions, then resolves that name
 * to an absolute path.
 */
#include "platform/module_path.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

std::string ModuleFileName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return resolved;
    // Without a resolved path the loader's own name, perhaps relative, still serves.
    return info.dli_fname;
}

std::string ModuleDirectory() {
    const std::string file = ModuleFileName();
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}
