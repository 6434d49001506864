#include "kvh/driver_interface_linux.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvh/module_control.h"
#include "kvh/port_io.h"
#include "util/tree_file.h"

namespace kvh {
namespace {

constexpr unsigned long kDriverVersionRequest = 0x82002000;
constexpr unsigned long kDllVersionRequest = 0x82002004;
constexpr const char kImagePrefix[] = "# image: ";
// A kernel module of ours is far below this; a larger "module file" is something else.
constexpr size_t kMaxModuleSize = 256u << 20;
constexpr size_t kMaxEntrySize = 4096;

bool EndsWithSys(const std::string& name) {
    // The length test comes first because the pointer arithmetic would otherwise start before the
    // string. Case does not matter: "kv_hard.sys" matches as well.
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".SYS") == 0;
}

// The module a driver name stands for: the name without a trailing ".SYS". Only letters,
// digits, '_' and '-': anything else could leave its directory, split a line of the
// autoload entry or not be a module name the loader accepts.
int ModuleName(const char* name, std::string* module) {
    if (!name) return KVH_ERR_NULL;
    std::string m(name);
    if (EndsWithSys(m)) m.resize(m.size() - 4);
    if (m.empty() || m.size() > 55) return EINVAL;
    for (const char c : m) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return EINVAL;
    }
    *module = m;
    return 0;
}

// Whether `name` exists in the directory `dir`, the name itself not followed.
bool ExistsIn(const std::string& dir, const std::string& name, int* error) {
    *error = 0;
    if (dir.empty() || dir[0] != '/') {
        *error = EINVAL;
        return false;
    }
    struct stat st {};
    if (fstatat(AT_FDCWD, JoinPath(dir, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    *error = errno == ENOENT ? 0 : errno;
    return false;
}

// The base and release of a modules directory <base>/lib/modules/<release>[/...], the
// tree whose index the loader reads.
bool ModulesTree(const std::string& modulesDir, std::string* base, std::string* release) {
    if (modulesDir.empty() || modulesDir[0] != '/') return false;
    const std::string marker = "/lib/modules/";
    const size_t at = modulesDir.rfind(marker);
    if (at == std::string::npos) return false;
    const size_t begin = at + marker.size();
    const size_t slash = modulesDir.find('/', begin);
    *release =
        modulesDir.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    *base = modulesDir.substr(0, at);
    return !release->empty() && *release != "." && *release != "..";
}

// The directory `path` as a descriptor; its last component is made when missing.
int OpenOrMakeDir(const std::string& path, int* fd) {
    if (path.empty() || path[0] != '/') return EINVAL;
    *fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*fd >= 0) return 0;
    if (errno != ENOENT) return errno;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    *fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return *fd >= 0 ? 0 : errno;
}

int ReadImagePath(const std::string& entry, std::string* image) {
    std::string text;
    if (const int r = kvtree::ReadRegularFile(entry, kMaxEntrySize, &text)) return r;
    const std::string prefix = kImagePrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) return ENOEXEC;
    const size_t end = text.find('\n');
    if (end == std::string::npos) return ENOEXEC;
    *image = text.substr(prefix.size(), end - prefix.size());
    return 0;
}

// Install and start may fail for want of rights or of our own module file while a driver
// put there another way still serves; opening its device decides.
bool Tolerated(int result) {
    // Other codes end Load at once, for instance ENOEXEC from an entry that has no image line.
    return result == 0 || result == EACCES || result == EPERM || result == ENOENT;
}

}  // namespace

// Members are initialised in declaration order, so paths_ has to stay declared before pci_ and
// memory_, which are built from it.
DriverInterfaceLinux::DriverInterfaceLinux()
    : paths_(CurrentSysPaths()),
      pci_(std::make_unique<PciSysfsAccess>(paths_.sysfs)),
      memory_(paths_.pageMap, paths_.devMem, static_cast<uint32_t>(sysconf(_SC_PAGESIZE))) {
    pageSize_ = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    // A failed Load does not fail the construction: PCI, port and memory calls need no descriptor.
    // During construction the virtual calls inside Load reach this class's own versions, even if a
    // further class derives from it.
    openedAtInit_ = Load(name_.c_str()) == 0;
}

DriverInterfaceLinux::~DriverInterfaceLinux() {
    // Ends only the connection; the kernel module stays loaded and its autoload entry stays in
    // place.
    if (device_ >= 0) close(device_);
}

std::string DriverInterfaceLinux::AutoloadEntry(const std::string& module) const {
    return JoinPath(paths_.modulesLoadDir, module + ".conf");
}

// ---- service control ----------------------------------------------------------------

int DriverInterfaceLinux::IsInstalled(const char* name, int32_t* installed) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    if (!installed) return KVH_ERR_NULL;
    int error = 0;
    const bool present = ExistsIn(paths_.modulesLoadDir, module + ".conf", &error);
    if (error) return error;
    *installed = present ? 1 : 0;
    return 0;
}

int DriverInterfaceLinux::IsStarted(const char* name, int32_t* started) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    if (!started) return KVH_ERR_NULL;
    int32_t installed = 0;
    if (const int r = IsInstalled(name, &installed)) return r;
    if (!installed) return 0;  // no such service: the flag stays as it was
    int error = 0;
    const bool loaded = ExistsIn(paths_.sysfs, "module/" + module, &error);
    if (error) return error;
    *started = loaded ? 1 : 0;
    return 0;
}

// The module file is copied into the modules directory as <module>.ko and the index is
// rebuilt, because the boot-time loader (systemd-modules-load on Debian) looks a module
// named in an autoload entry up in that index and knows only *.ko files; then the entry
// names it.
int DriverInterfaceLinux::Install(const char* directory, const char* name) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    if (!directory) return KVH_ERR_NULL;
    if (kvtree::HasControlCharacter(directory)) return EINVAL;
    const std::string image = JoinPath(directory, name) + (EndsWithSys(name) ? "" : ".SYS");
    int32_t installed = 0;
    if (const int r = IsInstalled(name, &installed)) return r;
    if (installed) return 0;
    // An autoload entry for a module file that is not there would fail at every boot.
    std::string bytes;
    if (const int r = kvtree::ReadRegularFile(image, kMaxModuleSize, &bytes)) return r;
    std::string base, release;
    if (!ModulesTree(paths_.modulesDir, &base, &release)) return EINVAL;

    int modulesFd = -1, loadFd = -1;
    int result = OpenOrMakeDir(paths_.modulesDir, &modulesFd);
    if (result == 0) result = OpenOrMakeDir(paths_.modulesLoadDir, &loadFd);
    const std::string file = module + ".ko";
    bool copied = false;
    if (result == 0) {
        result = kvtree::ReplaceFileAt(modulesFd, file, bytes, 0644);
        copied = result == 0;
    }
    if (result == 0) result = CurrentModuleControl().Reindex(base, release);
    if (result == 0) {
        const std::string entry =
            kImagePrefix + JoinPath(paths_.modulesDir, file) + "\n" + module + "\n";
        result = kvtree::ReplaceFileAt(loadFd, module + ".conf", entry, 0644);
    }
    if (result != 0 && copied) {
        unlinkat(modulesFd, file.c_str(), 0);
        CurrentModuleControl().Reindex(base, release);
    }
    if (modulesFd >= 0) close(modulesFd);
    if (loadFd >= 0) close(loadFd);
    return result;
}

int DriverInterfaceLinux::Deinstall(const char* /*directory*/, const char* name) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    int32_t installed = 0;
    if (const int r = IsInstalled(name, &installed)) return r;
    if (!installed) return 0;
    const int loadFd = open(paths_.modulesLoadDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (loadFd < 0) return errno;
    int result = unlinkat(loadFd, (module + ".conf").c_str(), 0) == 0 ? 0 : errno;
    close(loadFd);
    if (result != 0) return result;
    // The module file we put there goes too, and the index forgets it.
    std::string base, release;
    const int modulesFd = open(paths_.modulesDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (modulesFd < 0 || !ModulesTree(paths_.modulesDir, &base, &release)) {
        if (modulesFd >= 0) close(modulesFd);
        return 0;
    }
    if (unlinkat(modulesFd, (module + ".ko").c_str(), 0) == 0) {
        result = CurrentModuleControl().Reindex(base, release);
    } else if (errno != ENOENT) {
        result = errno;
    }
    close(modulesFd);
    return result;
}

int DriverInterfaceLinux::Start(const char* name) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    int32_t installed = 0;
    if (const int r = IsInstalled(name, &installed)) return r;
    // Load tolerates this ENOENT, so it still tries the device when Install could not write an
    // entry.
    if (!installed) return ENOENT;
    int32_t started = 0;
    if (const int r = IsStarted(name, &started)) return r;
    if (started) return 0;
    std::string image;
    // Start receives no directory, so the path recorded at installation decides which file is
    // loaded.
    if (const int r = ReadImagePath(AutoloadEntry(module), &image)) return r;
    return CurrentModuleControl().Load(image);
}

int DriverInterfaceLinux::Stop(const char* name) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    // The initial 0 matters: IsStarted does not touch it for a service that is not installed, and
    // Stop then has nothing to do.
    int32_t started = 0;
    if (const int r = IsStarted(name, &started)) return r;
    if (!started) return 0;
    return CurrentModuleControl().Unload(module);
}

// ---- driver connection --------------------------------------------------------------

int DriverInterfaceLinux::Load(const char* name) {
    std::string module;
    if (const int r = ModuleName(name, &module)) return r;
    const int installed = Install(paths_.modulesDir.c_str(), name);
    if (!Tolerated(installed)) return installed;
    const int started = Start(name);
    if (!Tolerated(started)) return started;
    if (paths_.devDir.empty()) return EINVAL;
    const int fd = open(JoinPath(paths_.devDir, name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    if (device_ >= 0) close(device_);
    device_ = fd;
    return 0;
}

// Closes the connection whatever name is given and succeeds without one. The kernel module keeps
// running; removing it is the job of Stop.
int DriverInterfaceLinux::Unload(const char* /*name*/) {
    if (device_ >= 0) close(device_);
    device_ = -1;
    return 0;
}

int DriverInterfaceLinux::Query(unsigned long code, int32_t* first, int32_t* second) {
    if (device_ < 0) return KVH_ERR_NO_DEVICE;
    if (!first || !second) return KVH_ERR_NULL;
    // The driver fills a local array, so the caller's two values change only after a successful
    // request.
    int32_t answer[2] = {0, 0};
    if (ioctl(device_, code, answer) != 0) return errno;
    *first = answer[0];
    *second = answer[1];
    return 0;
}

int DriverInterfaceLinux::DriverVersion(int32_t* major, int32_t* minor) {
    return Query(kDriverVersionRequest, major, minor);
}

int DriverInterfaceLinux::DllVersionNeeded(int32_t* major, int32_t* minor) {
    return Query(kDllVersionRequest, major, minor);
}

int DriverInterfaceLinux::GetErrorText(int32_t, char*, int32_t, int32_t) {
    ShowMessage("Not yet implemented", "kvH_GetErrorText");
    // The caller's text buffer is left untouched, so it must not be read after this result.
    return KVH_ERR_NOT_OFFERED;
}

// ---- PCI ----------------------------------------------------------------------------

int DriverInterfaceLinux::PciBiosPresent(uint32_t* method) {
    if (!method) return KVH_ERR_NULL;
    std::unique_ptr<PciConfigAccess> access;
    switch (*method) {
        // Values 0 and 1 both select sysfs, so a caller that sets *method to 0 gets the same
        // access the constructor installs.
        case 0:
        case 1:
            access = std::make_unique<PciSysfsAccess>(paths_.sysfs);
            break;
        case 2:
            access = std::make_unique<PciMechanism1Access>();
            break;
        case 3:
            access = std::make_unique<PciMechanism2Access>();
            break;
        default:
            return KVH_ERR_NOT_OFFERED;  // the current access stays
    }
    // The switch takes effect before Present is asked, so the new access stays in use even if
    // Present reports an error.
    pci_ = std::move(access);
    return pci_->Present(method);
}

int DriverInterfaceLinux::PciFindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                                        uint16_t* location) {
    if (!location) return KVH_ERR_NULL;
    return pci_->FindDevice(vendorId, deviceId, index, location);
}

int DriverInterfaceLinux::PciReadConfigByte(uint16_t location, uint16_t reg, uint8_t* value) {
    return value ? pci_->ReadByte(location, reg, value) : KVH_ERR_NULL;
}

int DriverInterfaceLinux::PciReadConfigWord(uint16_t location, uint16_t reg, uint16_t* value) {
    return value ? pci_->ReadWord(location, reg, value) : KVH_ERR_NULL;
}

int DriverInterfaceLinux::PciReadConfigDword(uint16_t location, uint16_t reg, uint32_t* value) {
    return value ? pci_->ReadDword(location, reg, value) : KVH_ERR_NULL;
}

int DriverInterfaceLinux::PciWriteConfigByte(uint16_t location, uint16_t reg, uint8_t value) {
    return pci_->WriteByte(location, reg, value);
}

int DriverInterfaceLinux::PciWriteConfigWord(uint16_t location, uint16_t reg, uint16_t value) {
    return pci_->WriteWord(location, reg, value);
}

int DriverInterfaceLinux::PciWriteConfigDword(uint16_t location, uint16_t reg, uint32_t value) {
    return pci_->WriteDword(location, reg, value);
}

// ---- ports --------------------------------------------------------------------------

// Port numbers above FFFFh do not exist; they are refused rather than cut.
int DriverInterfaceLinux::PortIn(uint32_t port, int width, uint32_t* value) {
    // The first test keeps the sum from wrapping: FFFFFFFFh plus width 1 would be 0 and pass the
    // second. That one demands that the last byte fits: FFFFh is accepted with width 1 but refused
    // with width 2, where the sum is 10001h.
    if (port > 0xFFFF || port + static_cast<uint32_t>(width) > 0x10000) return EINVAL;
    return CurrentPortIo().In(static_cast<uint16_t>(port), width, value);
}

int DriverInterfaceLinux::PortOut(uint32_t port, int width, uint32_t value) {
    // Same range rule as PortIn; it makes the cast to 16 bits below lossless.
    if (port > 0xFFFF || port + static_cast<uint32_t>(width) > 0x10000) return EINVAL;
    return CurrentPortIo().Out(static_cast<uint16_t>(port), width, value);
}

int DriverInterfaceLinux::OutPortByte(uint32_t port, uint8_t value) {
    return PortOut(port, 1, value);
}

int DriverInterfaceLinux::OutPortWord(uint32_t port, uint16_t value) {
    return PortOut(port, 2, value);
}

int DriverInterfaceLinux::OutPortDword(uint32_t port, uint32_t value) {
    return PortOut(port, 4, value);
}

// The input is performed even without a place for the value: reading a port can have
// effects on the device.
int DriverInterfaceLinux::InPortByte(uint32_t port, uint8_t* value) {
    uint32_t v = 0;
    const int r = PortIn(port, 1, &v);
    // The caller's variable changes only on success, so a failed input leaves its old value.
    if (r == 0 && value) *value = static_cast<uint8_t>(v);
    return r;
}

int DriverInterfaceLinux::InPortWord(uint32_t port, uint16_t* value) {
    uint32_t v = 0;
    const int r = PortIn(port, 2, &v);
    if (r == 0 && value) *value = static_cast<uint16_t>(v);
    return r;
}

int DriverInterfaceLinux::InPortDword(uint32_t port, uint32_t* value) {
    uint32_t v = 0;
    const int r = PortIn(port, 4, &v);
    if (r == 0 && value) *value = v;
    return r;
}

// ---- memory -------------------------------------------------------------------------

int DriverInterfaceLinux::NumOfFreePages(uint32_t* count) { return memory_.NumOfFreePages(count); }

int DriverInterfaceLinux::Alloc(uint32_t size, void** address, void** address2,
                                KVH_HANDLE* handle) {
    return memory_.Alloc(size, address, address2, handle);
}

// The handle alone identifies the block; the two addresses exist for the interface's sake.
int DriverInterfaceLinux::Free(void*, void*, KVH_HANDLE handle) { return memory_.Free(handle); }

int DriverInterfaceLinux::CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries) {
    return memory_.CopyPageTable(handle, count, entries);
}

int DriverInterfaceLinux::GetPhysicalAddress(void* address, uint32_t* physical) {
    return memory_.PhysicalAddress(address, physical);
}

int DriverInterfaceLinux::GetContiguousMemPointer(uint32_t size, void** first, void** second,
                                                  uint32_t* physical, KVH_HANDLE* handle) {
    return memory_.GetContiguous(size, first, second, physical, handle);
}

int DriverInterfaceLinux::ReleaseContiguousMemPointer(KVH_HANDLE handle) {
    return memory_.ReleaseContiguous(handle);
}

// Bus, interface type and flags have no effect here; the physical address is used as given,
// without translation from a bus address.
int DriverInterfaceLinux::GetMappedAddress(uint32_t, uint32_t, uint32_t, uint64_t physical,
                                           uint32_t size, void** mapped) {
    return memory_.MapPhysical(physical, size, mapped);
}

int DriverInterfaceLinux::FreeMappedAddress(void* mapped) { return memory_.UnmapPhysical(mapped); }

int DriverInterfaceLinux::LockMemory(void* address, uint32_t size, KVH_HANDLE* handle) {
    return memory_.Lock(address, size, handle);
}

int DriverInterfaceLinux::UnlockMemory(KVH_HANDLE handle) { return memory_.Unlock(handle); }

}  // namespace kvh
