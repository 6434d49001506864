/*
 * Turns the library's calls into driver contract records and sends them over the channel that Open
 * obtained; until Open succeeds, the calls that need the driver fail. Each request runs under one
 * lock, so requests from several threads do not interleave. Allocations, mappings and locks are
 * represented by heap descriptors, which the driver fills in and which must come back through the
 * matching release call. Configuration reads and writes of single values all meet in ConfigAccess.
 */
#include "driver/driver_interface_nt.h"

#include <unistd.h>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Failure has two forms: null when there is no device or no memory for a descriptor,
// InvalidDrvHandle() when the arguments or the driver refuse. The calls that take a handle reject
// both here.
bool Valid(DrvHandle handle) { return handle && handle != InvalidDrvHandle(); }

constexpr uint32_t kDescriptorSize = sizeof(DrvDescriptor);
}  // namespace

// The page size is read once; the rounding of sizes and addresses below relies on it.
CDriverInterfaceBase::CDriverInterfaceBase()
    : platformFlag_(0), pageSize_(static_cast<uint32_t>(sysconf(_SC_PAGESIZE))) {}

CDriverInterfaceBase::~CDriverInterfaceBase() = default;

CDriverInterfaceNT::CDriverInterfaceNT() = default;

CDriverInterfaceNT::~CDriverInterfaceNT() = default;

int CDriverInterfaceNT::Open(const char* name) {
    Guard guard(lock_);
    // Opening again replaces the previous channel, and a failed open leaves none.
    device_ = OpenDeviceChannel(name);
    return device_ ? 0 : -1;
}

uint32_t CDriverInterfaceNT::GetSystemPageSize() { return pageSize_; }

int CDriverInterfaceNT::DriverVersion(int* major, int* minor) {
    Guard guard(lock_);
    if (!device_) return -1;
    uint32_t v = 0, returned = 0;
    // The reply must be exactly four bytes, with the major number in the high half: 0x00010003 is
    // 1.3. On failure the outputs are not touched.
    if (!device_->Control(DrvRequest::kDriverVersion, nullptr, 0, &v, sizeof v, &returned) ||
        returned != sizeof v)
        return -1;
    *major = static_cast<int>(v >> 16);
    *minor = static_cast<int>(v & 0xFFFF);
    return 0;
}

int CDriverInterfaceNT::Reserved4() { return 0; }
int CDriverInterfaceNT::Reserved14() { return 0; }

// Lists the boards through one buffer used for both input and output. `count` receives the
// driver's own figure, which may exceed `capacity`, while at most `capacity` entries are written.
int CDriverInterfaceNT::EnumBoards(DrvRawBoardEntry* entries, uint32_t capacity, uint32_t* count) {
    Guard guard(lock_);
    if (!device_) return -1;
    // For 16 entries this is 29 * 16 + 37 = 501 bytes: the 8-byte header and 17 entries of 29
    // bytes.
    const uint64_t size = DrvEnumBufferSize(capacity);
    // Control takes 32-bit lengths, so a larger size would be cut off by the casts below.
    if (size > std::numeric_limits<uint32_t>::max()) return -1;
    std::vector<uint8_t> buffer(size, 0);
    DrvEnumHeader head{capacity, 0};
    std::memcpy(buffer.data(), &head, sizeof head);
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kEnumBoards, buffer.data(), static_cast<uint32_t>(size),
                          buffer.data(), static_cast<uint32_t>(size), &returned))
        return -1;
    std::memcpy(&head, buffer.data(), sizeof head);
    // A driver that claims more boards than it had room for, or returns less than it
    // claims, must not make us copy past either buffer.
    const uint32_t copied = std::min(head.count, capacity);
    // Three boards need 8 + 3 * 29 = 95 returned bytes; fewer means the list is incomplete and
    // nothing is handed out.
    if (returned < sizeof head + uint64_t{copied} * sizeof(DrvRawBoardEntry)) return -1;
    std::memcpy(entries, buffer.data() + sizeof head, copied * sizeof(DrvRawBoardEntry));
    *count = head.count;
    return 0;
}

int CDriverInterfaceNT::Query(uint64_t in1, uint32_t in2, uint64_t* out1, uint64_t* out2) {
    Guard guard(lock_);
    if (!device_) return -1;
    // out2 starts as all ones, so a driver that leaves it alone yields that value and not 0.
    DrvQueryRecord r{in1, in2, 0, 0, ~uint64_t{0}};
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kQuery, &r, sizeof r, &r, sizeof r, &returned)) return -1;
    *out1 = r.out1;
    *out2 = r.out2;
    return 0;
}

// On success the caller holds the descriptor until FreeContiguous takes it back, and `user`
// receives the address the driver wrote into it. On failure `user` is not set.
DrvHandle CDriverInterfaceNT::AllocContiguous(uint64_t size, void** user) {
    Guard guard(lock_);
    if (!device_) return nullptr;
    if (size == 0) return InvalidDrvHandle();
    auto* d = new (std::nothrow) DrvDescriptor();
    if (!d) return nullptr;
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
    d->length = (size + pageSize_ - 1) / pageSize_ * pageSize_;
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kAllocContiguous, d, kDescriptorSize, d, kDescriptorSize,
                          &returned)) {
        delete d;
        return InvalidDrvHandle();
    }
    *user = reinterpret_cast<void*>(d->userAddress);
    return d;
}

int CDriverInterfaceNT::FreeContiguous(DrvHandle handle) {
    Guard guard(lock_);
    if (!device_ || !Valid(handle)) return -1;
    uint32_t returned = 0;
    // The descriptor is deleted only once the driver has agreed. After a refusal the handle
    // remains usable and the call can be repeated; after success it must not be used again.
    if (!device_->Control(DrvRequest::kFreeContiguous, handle, kDescriptorSize, nullptr, 0,
                          &returned))
        return -1;
    delete handle;
    return 0;
}

// Fetches the page addresses behind a handle. Input and output are different buffers here: the
// descriptor goes in, the list of 64-bit entries comes out. The bound on `count` keeps count * 8
// within 32 bits.
int CDriverInterfaceNT::CopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) {
    Guard guard(lock_);
    if (!device_ || !Valid(handle) || count == 0 ||
        count > std::numeric_limits<uint32_t>::max() / 8)
        return -1;
    const uint32_t bytes = static_cast<uint32_t>(count * 8);
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kPageList, handle, kDescriptorSize, addresses, bytes,
                          &returned))
        return -1;
    // Entries the driver did not fill must not reach a page table.
    if (returned != bytes) return -1;
    const uint64_t page = GetSystemPageSize();
    // The driver delivers page numbers; with 4096-byte pages, entry 5 becomes address 20480.
    for (uint64_t i = 0; i < count; ++i) addresses[i] *= page;
    return 0;
}

// Physical address and length go to the driver as given, without page rounding. The descriptor
// then belongs to the caller until UnmapPhysical succeeds.
DrvHandle CDriverInterfaceNT::MapPhysical(uint64_t physical, uint64_t length, void** user,
                                          uint32_t flags) {
    Guard guard(lock_);
    if (!device_) return nullptr;
    auto* d = new (std::nothrow) DrvDescriptor();
    if (!d) return nullptr;
    d->length = length;
    d->physicalAddress = physical;
    d->flags = flags;
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kMapPhysical, d, kDescriptorSize, d, kDescriptorSize,
                          &returned)) {
        delete d;
        return InvalidDrvHandle();
    }
    *user = reinterpret_cast<void*>(d->userAddress);
    return d;
}

int CDriverInterfaceNT::UnmapPhysical(DrvHandle handle) {
    Guard guard(lock_);
    if (!device_ || !Valid(handle)) return -1;
    uint32_t returned = 0;
    // As with FreeContiguous, a refused request keeps the descriptor alive.
    if (!device_->Control(DrvRequest::kUnmapPhysical, handle, kDescriptorSize, nullptr, 0,
                          &returned))
        return -1;
    delete handle;
    return 0;
}

DrvHandle CDriverInterfaceNT::LockMemory(void* address, uint64_t size) {
    Guard guard(lock_);
    if (!device_) return nullptr;
    const uint64_t a = reinterpret_cast<uint64_t>(address);
    // The second test catches a range that wraps past the end of the address space.
    if (size == 0 || a + size < a) return InvalidDrvHandle();
    const uint64_t first = a / pageSize_ * pageSize_;
    // Start of the page holding the last byte. With 4096-byte pages, address 5000 and size 4000
    // give first 4096, last 8192 and a length of 8192, two pages. Without the - 1, a range ending
    // on a page boundary would take in one page too many.
    const uint64_t last = (a + size - 1) / pageSize_ * pageSize_;
    auto* d = new (std::nothrow) DrvDescriptor();
    if (!d) return nullptr;
    d->userAddress = first;
    d->length = last - first + pageSize_;
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kLockMemory, d, kDescriptorSize, d, kDescriptorSize,
                          &returned)) {
        delete d;
        return InvalidDrvHandle();
    }
    return d;
}

int CDriverInterfaceNT::UnlockMemory(DrvHandle handle) {
    Guard guard(lock_);
    if (!device_ || !Valid(handle)) return -1;
    uint32_t returned = 0;
    // The lock is given up only when the driver accepts; until then the handle stays valid.
    if (!device_->Control(DrvRequest::kUnlockMemory, handle, kDescriptorSize, nullptr, 0,
                          &returned))
        return -1;
    delete handle;
    return 0;
}

int CDriverInterfaceNT::ReadConfigBlock(uint8_t bus, uint8_t device, uint8_t function, void* buffer,
                                        uint32_t length) {
    Guard guard(lock_);
    // 256 bytes is the size of conventional PCI configuration space. The record's offset stays 0.
    if (!device_ || length > 256 || length == 0) return -1;
    DrvConfigRecord r{};
    r.location.bus = bus;
    r.location.device = device;
    r.location.function = function;
    uint32_t returned = 0;
    if (!device_->Control(DrvRequest::kConfigReadBlock, &r, sizeof r, buffer, length, &returned) ||
        returned == 0)
        return -1;
    return 0;
}

int CDriverInterfaceNT::ReadConfigByte(uint8_t bus, uint8_t device, uint8_t function,
                                       uint32_t offset, uint8_t* value) {
    uint32_t v = 0;
    if (ConfigAccess(bus, device, function, 0, offset, &v, 1, false) != 0) return -1;
    *value = static_cast<uint8_t>(v);
    return 0;
}

int CDriverInterfaceNT::ReadConfigWord(uint8_t bus, uint8_t device, uint8_t function,
                                       uint32_t offset, uint16_t* value) {
    // Word accesses need an even offset: 6 passes, 7 is refused before the driver is asked.
    if (offset % 2 != 0) return -1;
    uint32_t v = 0;
    if (ConfigAccess(bus, device, function, 0, offset, &v, 2, false) != 0) return -1;
    *value = static_cast<uint16_t>(v);
    return 0;
}

int CDriverInterfaceNT::PCIReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset,
                                                 uint32_t* value) {
    // The 0xFF location matters only if bar0Address is 0, since ConfigAccess then addresses by
    // location.
    return ConfigAccess(0xFF, 0xFF, 0xFF, bar0Address, offset, value, 4, false);
}

int CDriverInterfaceNT::ReadConfigDword(uint8_t bus, uint8_t device, uint8_t function,
                                        uint32_t offset, uint32_t* value) {
    if (offset % 4 != 0) return -1;
    return ConfigAccess(bus, device, function, 0, offset, value, 4, false);
}

int CDriverInterfaceNT::WriteConfigByte(uint8_t bus, uint8_t device, uint8_t function,
                                        uint32_t offset, uint8_t value) {
    // ConfigAccess takes a pointer to 32 bits, so the narrower value is widened first.
    uint32_t v = value;
    return ConfigAccess(bus, device, function, 0, offset, &v, 1, true);
}

int CDriverInterfaceNT::WriteConfigWord(uint8_t bus, uint8_t device, uint8_t function,
                                        uint32_t offset, uint16_t value) {
    if (offset % 2 != 0) return -1;
    uint32_t v = value;
    return ConfigAccess(bus, device, function, 0, offset, &v, 2, true);
}

int CDriverInterfaceNT::WriteConfigDword(uint8_t bus, uint8_t device, uint8_t function,
                                         uint32_t offset, uint32_t value) {
    if (offset % 4 != 0) return -1;
    return ConfigAccess(bus, device, function, 0, offset, &value, 4, true);
}

int CDriverInterfaceNT::PCIFindPCIDevice(uint16_t identifier1, uint16_t identifier2, uint8_t index,
                                         uint8_t* bus, uint8_t* device, uint8_t* function) {
    Guard guard(lock_);
    if (!device_) return -1;
    DrvFindRecord r{};
    r.index = index;
    r.identifier1 = identifier1;
    r.identifier2 = identifier2;
    uint32_t returned = 0;
    // A reply without bytes counts as not found, and the three outputs keep their values.
    if (!device_->Control(DrvRequest::kFindPciDevice, &r, sizeof r, &r, sizeof r, &returned) ||
        returned == 0)
        return -1;
    *bus = r.bus;
    *device = r.device;
    *function = r.function;
    return 0;
}

// Passes a request through unchanged, under the same lock as the typed calls. `returned` is zeroed
// first so that it is defined even without a device.
bool CDriverInterfaceNT::DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                                       uint32_t outLen, uint32_t* returned) {
    Guard guard(lock_);
    *returned = 0;
    if (!device_) return false;
    return device_->Control(code, in, inLen, out, outLen, returned);
}

// The common path of the single-value configuration calls. It takes the lock itself, so those
// wrappers do not, and they check alignment where they require it.
int CDriverInterfaceNT::ConfigAccess(uint8_t bus, uint8_t device, uint8_t function,
                                     uint32_t address, uint32_t offset, uint32_t* value, int width,
                                     bool write) {
    Guard guard(lock_);
    if (!device_ || (width != 1 && width != 2 && width != 4)) return -1;
    DrvConfigRecord r{};
    // The BAR0 address and the location share the same four bytes of the record, so just one of
    // them may be filled in.
    if (address != 0) {
        r.bar0Address = address;
    } else {
        r.location.bus = bus;
        r.location.device = device;
        r.location.function = function;
    }
    r.offset = offset;
    if (write) r.value = *value;
    namespace R = DrvRequest;
    uint32_t code;
    if (write) {
        code = width == 1   ? R::kConfigWriteByte
               : width == 2 ? R::kConfigWriteWord
                            : R::kConfigWriteDword;
    } else if (width == 4) {
        // A dword read is the one access with a by-base request; the others go by location, and
        // their callers pass address 0.
        code = address != 0 ? R::kConfigReadDwordByBase : R::kConfigReadDword;
    } else {
        code = width == 1 ? R::kConfigReadByte : R::kConfigReadWord;
    }
    uint32_t returned = 0;
    // The record comes back for writes too, so an empty reply means failure in both directions.
    if (!device_->Control(code, &r, sizeof r, &r, sizeof r, &returned) || returned == 0) return -1;
    if (!write) *value = r.value;
    return 0;
}

int CDriverInterfaceNT::DriverFileVersion(int* major, int* minor, int* build) {
    Guard guard(lock_);
    if (!device_) return -1;
    // Unlike DriverVersion, this leaves the lookup to the channel, which may find the version
    // elsewhere than in the version request and can supply a build number.
    return device_->DriverVersion(major, minor, build) ? 0 : -1;
}
