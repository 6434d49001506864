/*
 * Opens the grabber libraries at run time, looks up their functions by name and turns a global
 * port index into a library and a port index of its own. Load takes each port count once, and
 * Locate walks those stored counts in table order, so Load must come first. After Unload the
 * counts are 0 and no index is found.
 */
#include "library_table.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace {

// dlsym gives null for a name the module does not export; the slot then holds null, which callers
// test before calling.
template <typename F>
void Resolve(void* module, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

void LibraryTable::Load(const std::string& directory) {
    // Only the forwarding library's own directory: a relative name would go through the
    // loader's search path and the current directory, neither of which the package controls.
    if (directory.empty() || directory.front() != '/') return;
    for (size_t i = 0; i < kEntries; ++i) {
        GrabberLibrary& entry = entries_[i];
        entry = GrabberLibrary{};
        // The first name that opens wins and the rest are skipped; a null name only fills up a
        // shorter list.
        for (const char* name : kNames[i]) {
            if (!name || entry.module) continue;
            // RTLD_LOCAL keeps the module's functions, named like our own exports, out of global
            // symbol lookup. RTLD_NOW makes an unresolved symbol fail here instead of at a later
            // call.
            entry.module = dlopen((directory + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        if (!entry.module) continue;
        SerialFunctions& fn = entry.fn;
        Resolve(entry.module, "clFlushPort", &fn.flushPort);
        Resolve(entry.module, "clGetErrorText", &fn.getErrorText);
        Resolve(entry.module, "clGetManufacturerInfo", &fn.getManufacturerInfo);
        Resolve(entry.module, "clGetNumBytesAvail", &fn.getNumBytesAvail);
        Resolve(entry.module, "clGetNumSerialPorts", &fn.getNumSerialPorts);
        Resolve(entry.module, "clGetSerialPortIdentifier", &fn.getSerialPortIdentifier);
        Resolve(entry.module, "clGetSupportedBaudRates", &fn.getSupportedBaudRates);
        Resolve(entry.module, "clSetBaudRate", &fn.setBaudRate);
        Resolve(entry.module, "clSerialInit", &fn.serialInit);
        Resolve(entry.module, "clSerialRead", &fn.serialRead);
        Resolve(entry.module, "clSerialWrite", &fn.serialWrite);
        Resolve(entry.module, "clSerialClose", &fn.serialClose);
        // The status is dropped: after a failed count the entry has 0 ports, yet its functions
        // stay callable.
        int32_t status = CL_ERR_NO_ERR;
        entry.portCount = ReportedPorts(entry, &status);
    }
}

void LibraryTable::Unload() {
    for (GrabberLibrary& entry : entries_) {
        if (entry.module) dlclose(entry.module);
        // Clears the function pointers too, since they point into the module just closed.
        entry = GrabberLibrary{};
    }
}

bool LibraryTable::Locate(uint64_t globalIndex, PortLocation* where) const {
    uint64_t index = globalIndex;
    uint32_t before = 0;
    for (const GrabberLibrary& entry : entries_) {
        // With counts 2 and 3, global index 4 fails 4 < 2 and becomes 2 with 2 ports before it; 2
        // < 3 then gives local index 2 in the second library. The subtraction cannot wrap, as it
        // runs only when index is at least portCount.
        if (index < entry.portCount) {
            where->library = &entry;
            where->localIndex = static_cast<uint32_t>(index);
            where->portsBefore = before;
            return true;
        }
        index -= entry.portCount;
        before += entry.portCount;
    }
    return false;
}

uint32_t ReportedPorts(const GrabberLibrary& library, int32_t* status) {
    *status = CL_ERR_NO_ERR;
    if (!library.fn.getNumSerialPorts) return 0;
    uint32_t count = 0;
    *status = library.fn.getNumSerialPorts(&count);
    if (*status != CL_ERR_NO_ERR || count > static_cast<uint32_t>(INT32_MAX)) return 0;
    return count;
}

std::string ForwarderDirectory() {
    Dl_info info{};
    // The address of a function in this library makes dladdr name the file it was loaded from.
    if (!dladdr(reinterpret_cast<void*>(&ForwarderDirectory), &info) || !info.dli_fname) {
        return {};
    }
    // Camera Link software may load the library through a link in its serial directory;
    // the grabber libraries sit beside the file the link points to.
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return {};
    const std::string file = resolved;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}
