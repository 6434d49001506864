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

namespace {
// A heap object: the load step may run before this file's dynamic initialisers.
std::string*& LibraryDirectoryText() {
    static std::string* text = nullptr;
    return text;
}
}  // namespace

const std::string& LibraryDirectory() {
    std::string*& text = LibraryDirectoryText();
    if (!text) text = new std::string(ModuleDirectory());
    return *text;
}

void SetLibraryDirectoryForTest(const std::string& directory) {
    std::string*& text = LibraryDirectoryText();
    if (!text) text = new std::string();
    *text = directory;
    if (directory.empty() || directory.back() != '/') *text += '/';
}
