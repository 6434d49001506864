#include "kvh/pci_config_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "kvh/port_io.h"
#include "kvh/sys_paths.h"
#include "util/tree_file.h"

namespace kvh {
namespace {

// A register must be a multiple of the access width: register 6 passes for a word but not for a
// dword.
bool Misaligned(uint16_t reg, int width) { return width > 1 && (reg % width) != 0; }

// Closes a file descriptor at scope end.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

// ---- sysfs ------------------------------------------------------------------------

PciSysfsAccess::PciSysfsAccess(std::string sysfsRoot) : root_(std::move(sysfsRoot)) {}

std::string PciSysfsAccess::DevicesDir() const { return JoinPath(root_, "bus/pci/devices"); }

std::string PciSysfsAccess::ConfigRelative(uint16_t location) {
    char name[48];
    std::snprintf(name, sizeof name, "bus/pci/devices/0000:%02x:%02x.%x/config", location >> 8,
                  (location >> 3) & 0x1F, location & 7);
    return name;
}

int PciSysfsAccess::Present(uint32_t* method) {
    DIR* d = opendir(DevicesDir().c_str());
    if (!d) {
        *method = 0;
        return -1;
    }
    closedir(d);
    *method = 1;
    return 0;
}

int PciSysfsAccess::FindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                               uint16_t* location) {
    DIR* d = opendir(DevicesDir().c_str());
    if (!d) return errno;
    std::vector<uint16_t> found;
    while (const dirent* e = readdir(d)) {
        unsigned domain, bus, dev, fn;
        char end;
        // The final %c catches trailing text: an exact name converts four fields, a longer one
        // five, and is skipped.
        if (std::sscanf(e->d_name, "%4x:%2x:%2x.%1x%c", &domain, &bus, &dev, &fn, &end) != 4)
            continue;
        if (domain != 0 || bus > 0xFF || dev > 0x1F || fn > 7) continue;
        // Bus 2, device 0x1F, function 3 packs to 0x02FB.
        found.push_back(static_cast<uint16_t>(bus << 8 | dev << 3 | fn));
    }
    closedir(d);
    // readdir promises no order; sorting makes index count by bus, then device, then function.
    std::sort(found.begin(), found.end());
    // Register 0 holds the vendor in its low word and the device in its high word, so vendor
    // 0x1234 with device 0x5678 is 0x56781234.
    const uint32_t wanted = static_cast<uint32_t>(deviceId) << 16 | vendorId;
    unsigned matches = 0;
    for (uint16_t loc : found) {
        uint32_t id = 0;
        const int r = Read(loc, 0, 4, &id);
        if (r == kPciDeviceNotFound) continue;  // gone since the listing
        if (r != 0) return r;
        if (id != wanted) continue;
        // The index counts from 0 over matching devices only: index 1 passes over the first match
        // and returns the second.
        if (matches++ == index) {
            *location = loc;
            return kPciSuccess;
        }
    }
    return kPciDeviceNotFound;
}

int PciSysfsAccess::Read(uint16_t location, uint16_t reg, int width, uint32_t* value) {
    if (Misaligned(reg, width)) return kPciBadRegister;
    // O_NONBLOCK: a FIFO planted in the tree must not hold the call.
    Fd f(kvtree::OpenBeneath(root_, ConfigRelative(location), O_RDONLY | O_NONBLOCK));
    if (f.fd < 0) return errno == ENOENT ? kPciDeviceNotFound : errno;
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (reg + width > st.st_size) return kPciBadRegister;
    uint8_t bytes[4] = {};
    const ssize_t n = pread(f.fd, bytes, static_cast<size_t>(width), reg);
    if (n < 0) return errno;
    // The kernel shows callers without the rights only the first 64 bytes of a space
    // that is larger: a short read inside the file's size is a refusal, not data.
    if (n != width) return EACCES;
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | bytes[i];
    *value = v;
    return kPciSuccess;
}

int PciSysfsAccess::Write(uint16_t location, uint16_t reg, int width, uint32_t value) {
    if (Misaligned(reg, width)) return kPciBadRegister;
    // Through a link that leads out of the tree the write would land elsewhere.
    Fd f(kvtree::OpenBeneath(root_, ConfigRelative(location), O_WRONLY | O_NONBLOCK));
    if (f.fd < 0) return errno == ENOENT ? kPciDeviceNotFound : errno;
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (reg + width > st.st_size) return kPciBadRegister;
    uint8_t bytes[4];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    const ssize_t n = pwrite(f.fd, bytes, static_cast<size_t>(width), reg);
    if (n < 0) return errno;
    return n == width ? kPciSuccess : EIO;
}

int PciSysfsAccess::ReadByte(uint16_t location, uint16_t reg, uint8_t* value) {
    uint32_t v = 0;
    const int r = Read(location, reg, 1, &v);
    // On failure the caller's value is left untouched.
    if (r == 0) *value = static_cast<uint8_t>(v);
    return r;
}

int PciSysfsAccess::ReadWord(uint16_t location, uint16_t reg, uint16_t* value) {
    uint32_t v = 0;
    const int r = Read(location, reg, 2, &v);
    if (r == 0) *value = static_cast<uint16_t>(v);
    return r;
}

int PciSysfsAccess::ReadDword(uint16_t location, uint16_t reg, uint32_t* value) {
    return Read(location, reg, 4, value);
}

int PciSysfsAccess::WriteByte(uint16_t location, uint16_t reg, uint8_t value) {
    return Write(location, reg, 1, value);
}

int PciSysfsAccess::WriteWord(uint16_t location, uint16_t reg, uint16_t value) {
    return Write(location, reg, 2, value);
}

int PciSysfsAccess::WriteDword(uint16_t location, uint16_t reg, uint32_t value) {
    return Write(location, reg, 4, value);
}

// ---- mechanism 1 ------------------------------------------------------------------

namespace {
constexpr uint16_t kAddressPort = 0xCF8;
constexpr uint16_t kDataPort = 0xCFC;
constexpr uint16_t kForwardPort = 0xCFA;  // mechanism 2
constexpr int kMaxScanBus = 20;
}  // namespace

int PciMechanism1Access::Present(uint32_t* method) {
    *method = 2;
    return 0;
}

// Registers above 255 would alias the low ones through the 8-bit field.
int PciMechanism1Access::Select(uint16_t location, uint16_t reg) {
    if (reg > 0xFF) return kPciBadRegister;
    // Bit 31 enables the configuration cycle, and the location lands in bits 8 to 23. The low two
    // register bits are dropped because the data port covers a whole dword: location 0x0119 with
    // register 0x3D gives 0x8001193C.
    return CurrentPortIo().Out(kAddressPort, 4,
                               0x80000000u | static_cast<uint32_t>(location) << 8 | (reg & 0xFC));
}

int PciMechanism1Access::FindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                                    uint16_t* location) {
    const uint32_t wanted = static_cast<uint32_t>(deviceId) << 16 | vendorId;
    unsigned matches = 0;
    for (int bus = 0; bus < kMaxScanBus; ++bus) {
        bool populated = false;
        // The step decides which functions are visited; a step of 8 would look at function 0 of
        // each device only.
        for (int devfn = 0; devfn < 256; devfn += step_) {
            const uint16_t loc = static_cast<uint16_t>(bus << 8 | devfn);
            uint32_t id = 0;
            const int r = ReadDword(loc, 0, &id);
            if (r == kPciBadRegister || r == kPciDeviceNotFound) continue;
            if (r != 0) return r;  // no port access: nothing was looked at
            // A read that no device answers comes back as all ones.
            if (id == 0xFFFFFFFF) continue;
            populated = true;
            if (id != wanted) continue;
            if (matches++ == index) {
                *location = loc;
                return kPciSuccess;
            }
        }
        // The first bus without a device ends the scan, which otherwise runs through bus 19.
        if (!populated) break;
    }
    return kPciDeviceNotFound;
}

int PciMechanism1Access::ReadByte(uint16_t location, uint16_t reg, uint8_t* value) {
    uint32_t dword = 0;
    if (const int r = Select(location, reg)) return r;
    // The whole dword is read and the wanted byte shifted down: register 0x3D takes bits 8 to 15.
    if (const int r = CurrentPortIo().In(kDataPort, 4, &dword)) return r;
    *value = static_cast<uint8_t>(dword >> (8 * (reg & 3)));
    return kPciSuccess;
}

int PciMechanism1Access::ReadWord(uint16_t location, uint16_t reg, uint16_t* value) {
    if (reg & 1) return kPciBadRegister;
    uint32_t dword = 0;
    if (const int r = Select(location, reg)) return r;
    // Bit 1 of the register selects the half, so register 0x3E takes the upper 16 bits.
    if (const int r = CurrentPortIo().In(kDataPort, 4, &dword)) return r;
    *value = static_cast<uint16_t>((reg & 2) ? dword >> 16 : dword);
    return kPciSuccess;
}

int PciMechanism1Access::ReadDword(uint16_t location, uint16_t reg, uint32_t* value) {
    if (reg & 3) return kPciBadRegister;
    uint32_t dword = 0;
    if (const int r = Select(location, reg)) return r;
    if (const int r = CurrentPortIo().In(kDataPort, 4, &dword)) return r;
    *value = dword;
    return kPciSuccess;
}

int PciMechanism1Access::WriteByte(uint16_t location, uint16_t reg, uint8_t value) {
    if (const int r = Select(location, reg)) return r;
    // Writes go to the port of the byte itself, so its neighbours in the dword keep their values
    // without a read first: register 0x3D is written at 0xCFD.
    return CurrentPortIo().Out(static_cast<uint16_t>(kDataPort + (reg & 3)), 1, value);
}

int PciMechanism1Access::WriteWord(uint16_t location, uint16_t reg, uint16_t value) {
    if (reg & 1) return kPciBadRegister;
    if (const int r = Select(location, reg)) return r;
    // The register is even here, so the port is 0xCFC or 0xCFE.
    return CurrentPortIo().Out(static_cast<uint16_t>(kDataPort + (reg & 2)), 2, value);
}

int PciMechanism1Access::WriteDword(uint16_t location, uint16_t reg, uint32_t value) {
    if (reg & 3) return kPciBadRegister;
    if (const int r = Select(location, reg)) return r;
    return CurrentPortIo().Out(kDataPort, 4, value);
}

// ---- mechanism 2 ------------------------------------------------------------------

int PciMechanism2Access::Present(uint32_t* method) {
    *method = 3;
    return 0;
}

// The data ports reach 16 devices per bus; device numbers 16 to 31 would land on ports
// above CFFFh that belong to other hardware, so they count as absent.
int PciMechanism2Access::Select(uint16_t location, uint16_t reg, uint16_t* port) {
    if (reg > 0xFF) return kPciBadRegister;
    const unsigned bus = location >> 8;
    const unsigned device = (location & 0xFF) >> 3;
    const unsigned function = location & 7;
    // Checked before any port is written, so an absent device leaves the bus and function
    // selection as it was.
    if (device >= 16) return kPciDeviceNotFound;
    if (const int r = CurrentPortIo().Out(kForwardPort, 1, bus)) return r;
    // The function sits in bits 1 to 3, so function 3 writes 0x16. The nonzero upper nibble opens
    // the window at 0xC000, where device 3 and register 0x3D meet at port 0xC33D.
    if (const int r = CurrentPortIo().Out(kAddressPort, 1, 0x10 | function << 1)) return r;
    *port = static_cast<uint16_t>(0xC000 | device << 8 | (reg & 0xFF));
    return 0;
}

int PciMechanism2Access::ReadByte(uint16_t location, uint16_t reg, uint8_t* value) {
    uint16_t port = 0;
    uint32_t v = 0;
    if (const int r = Select(location, reg, &port)) return r;
    if (const int r = CurrentPortIo().In(port, 1, &v)) return r;
    *value = static_cast<uint8_t>(v);
    // All ones counts as no answer and is reported as kPciBadRegister, but the value has been
    // stored by then.
    return *value == 0xFF ? kPciBadRegister : kPciSuccess;
}

int PciMechanism2Access::ReadWord(uint16_t location, uint16_t reg, uint16_t* value) {
    if (reg & 1) return kPciBadRegister;
    uint16_t port = 0;
    uint32_t v = 0;
    if (const int r = Select(location, reg, &port)) return r;
    if (const int r = CurrentPortIo().In(port, 2, &v)) return r;
    *value = static_cast<uint16_t>(v);
    return *value == 0xFFFF ? kPciBadRegister : kPciSuccess;
}

int PciMechanism2Access::ReadDword(uint16_t location, uint16_t reg, uint32_t* value) {
    if (reg & 3) return kPciBadRegister;
    uint16_t port = 0;
    uint32_t low = 0, high = 0;
    if (const int r = Select(location, reg, &port)) return r;
    // The dword is fetched as two words, low half first. Only when both halves are all ones does
    // it count as unanswered, so 0x0010FFFF is a good result.
    if (const int r = CurrentPortIo().In(port, 2, &low)) return r;
    if (const int r = CurrentPortIo().In(static_cast<uint16_t>(port + 2), 2, &high)) return r;
    low &= 0xFFFF;
    high &= 0xFFFF;
    *value = high << 16 | low;
    return (low == 0xFFFF && high == 0xFFFF) ? kPciBadRegister : kPciSuccess;
}

int PciMechanism2Access::WriteByte(uint16_t location, uint16_t reg, uint8_t value) {
    uint16_t port = 0;
    if (const int r = Select(location, reg, &port)) return r;
    return CurrentPortIo().Out(port, 1, value);
}

int PciMechanism2Access::WriteWord(uint16_t location, uint16_t reg, uint16_t value) {
    if (reg & 1) return kPciBadRegister;
    uint16_t port = 0;
    if (const int r = Select(location, reg, &port)) return r;
    return CurrentPortIo().Out(port, 2, value);
}

int PciMechanism2Access::WriteDword(uint16_t location, uint16_t reg, uint32_t value) {
    // Alignment also keeps port + 2 inside the same device's 256 ports: the highest register,
    // 0xFC, reaches 0xFE.
    if (reg & 3) return kPciBadRegister;
    uint16_t port = 0;
    if (const int r = Select(location, reg, &port)) return r;
    // The low word goes first: 0x12345678 sends 0x5678 to port and 0x1234 to port + 2. If the
    // second write fails, the first has already been sent.
    if (const int r = CurrentPortIo().Out(port, 2, value & 0xFFFF)) return r;
    return CurrentPortIo().Out(static_cast<uint16_t>(port + 2), 2, value >> 16);
}

}  // namespace kvh
