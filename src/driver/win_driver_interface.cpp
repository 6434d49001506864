/*
 * Times the library's short waits against the high-resolution counter and passes driver operations
 * down to a lower object that owns the device. A constructor picks a device name by index and
 * calls OpenLower, which throws rather than leave an object whose device did not open. After that
 * a call checks lower_, converts its arguments to the lower object's form and converts the result
 * back. Without a lower object the forwarding calls return -2, except DriverFileVersion, which
 * returns -1. The waits use no device, only the counter state set at construction and an atomic
 * total of the time asked for.
 */
#include "driver/win_driver_interface.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "driver/driver_interface_nt.h"
#include "platform/hr_counter.h"

namespace {
// Base names of the drivers of this board family, by driver index; the library opens
// index 3. The older table served the first generation of the driver.
constexpr const char* kDriverNames[9] = {"kv_0000", "kv_0001", "kv_0002", "kv_0003", "kv_0004",
                                         "kv_0005", "kv_0006", "kv_0007", "kv_0008"};
// The array length is also the index limit in the CWinDriverInterface_NT40 constructor, so the two
// must change together.
constexpr const char* kOlderDriverNames[7] = {"kvnt_0", "kvnt_1", "kvnt_2", "kvnt_3",
                                              "kvnt_4", "kvnt_5", "kvnt_6"};

// The last stretch of a wait is spun, the rest slept: sleeping is cheap but wakes late by
// up to a scheduler tick's slack, spinning is exact but holds a processor.
constexpr int64_t kSpinTail_ns = 100000;

// Returns at once for zero or negative times. nanosleep writes the unslept remainder back into t,
// so a sleep cut short by a signal resumes for what is left instead of starting again. 1500000000
// ns becomes 1 s and 500000000 ns.
void SleepFor_ns(int64_t ns) {
    if (ns <= 0) return;
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Failure can show as a null handle or as InvalidDrvHandle(), so both are tested before a handle
// is given to the caller.
bool ValidHandle(DrvHandle h) { return h && h != InvalidDrvHandle(); }

// Unpacks bus in bits 15..8, device in bits 7..3 and function in bits 2..0: 0x0321 gives bus 3,
// device 4, function 1. Bits above 15 are dropped by the cast.
void SplitLocation(uint32_t location, uint8_t* bus, uint8_t* device, uint8_t* function) {
    *bus = static_cast<uint8_t>(location >> 8);
    *device = static_cast<uint8_t>((location >> 3) & 0x1F);
    *function = static_cast<uint8_t>(location & 7);
}
}  // namespace

// ---- CWinDriverInterface -------------------------------------------------------------

CWinDriverInterface::CWinDriverInterface()
    : driverName_{}, pageSize_(static_cast<uint32_t>(sysconf(_SC_PAGESIZE))) {
    int64_t now = 0;
    counterFrequency_ = CounterFrequency();
    // One trial read decides the state for the object's lifetime: in state 2 both waits go
    // straight to sleeping and never try the counter again.
    timerState_ = QueryCounter(&now) && counterFrequency_ > 0 ? 1 : 2;
}

CWinDriverInterface::~CWinDriverInterface() = default;

int CWinDriverInterface::GetSystemPageSize() { return static_cast<int>(pageSize_); }

namespace {
// Waits until the counter passes `ticks` from now; false when the counter cannot be read
// (the caller then sleeps instead).
bool WaitTicks(int64_t frequency, double ticks) {
    int64_t now = 0;
    if (!QueryCounter(&now)) return false;
    const int64_t target = now + static_cast<int64_t>(ticks);
    for (;;) {
        if (!QueryCounter(&now)) return false;
        // The comparison is strict, so the counter has moved at least the whole number of ticks
        // asked for, and a wait of 0 ticks still lasts until the next tick.
        if (now > target) return true;
        const int64_t left_ns = static_cast<int64_t>(static_cast<double>(target - now) * 1e9 /
                                                     static_cast<double>(frequency));
        // With 250 us left this sleeps 150 us and the loop spins the rest. The counter is read
        // again after the sleep, so a late wake-up shortens the spin and does not lengthen the
        // wait.
        if (left_ns > kSpinTail_ns) SleepFor_ns(left_ns - kSpinTail_ns);
    }
}
}  // namespace

int CWinDriverInterface::Wait_ms(uint32_t ms) {
    // Adds the time requested, not the time that passes. Widening before the multiplication
    // matters: in 32 bits, anything above 4294 ms would wrap.
    askedWait_ns_.fetch_add(uint64_t{ms} * 1000000, std::memory_order_relaxed);
    const int64_t f = CounterFrequency();
    // At a frequency of 10000000, 3 ms is 30000 ticks. If the counter fails partway, the full time
    // is slept from there, so the wait can run long but not short.
    if (timerState_ != 1 || f <= 0 || !WaitTicks(f, static_cast<double>(f) * ms / 1000.0))
        SleepFor_ns(int64_t{ms} * 1000000);
    return 0;
}

// At a frequency of 10000000, 50 us is 500 ticks. A wait of up to 100 us lies inside kSpinTail_ns,
// so it is spun from start to end.
int CWinDriverInterface::Wait_us(uint32_t us) {
    askedWait_ns_.fetch_add(uint64_t{us} * 1000, std::memory_order_relaxed);
    const int64_t f = CounterFrequency();
    if (timerState_ != 1 || f <= 0 || !WaitTicks(f, static_cast<double>(f) * us / 1000000.0))
        SleepFor_ns(1000000);
    return 0;
}

int CWinDriverInterface::DriverFileVersion(int* major, int* minor, int* build) {
    *major = *minor = *build = 0;
    // This level has no driver to ask, so it reports zeros and failure; CWinDriverInterface_NT40
    // overrides it.
    return -1;
}

// ---- CWinDriverInterface_NT40 --------------------------------------------------------

CWinDriverInterface_NT40::CWinDriverInterface_NT40(int index, bool open) {
    // Leaves before the range check, which lets CDriverInterface_WDM pass indexes 7 and 8 that the
    // older table lacks.
    if (!open) return;
    if (index < 0 || index >= 7) throw DriverInterfaceError{1};
    // The base constructor zeroed the buffer and the last byte is never written, so the name stays
    // terminated.
    std::strncpy(driverName_, kOlderDriverNames[index], sizeof driverName_ - 1);
    OpenLower(driverName_);
}

// Defined here, where CDriverInterfaceNT is complete, because the header only declares it and
// unique_ptr needs the full type to delete it.
CWinDriverInterface_NT40::~CWinDriverInterface_NT40() = default;

void CWinDriverInterface_NT40::OpenLower(const char* name) {
    // The non-throwing new turns lack of memory into code 1, so callers handle one exception type.
    // If Open fails, lower_ already owns the object and frees it as the constructor unwinds.
    lower_.reset(new (std::nothrow) CDriverInterfaceNT());
    if (!lower_) throw DriverInterfaceError{1};
    if (lower_->Open(name) != 0) throw DriverInterfaceError{2};
}

int CWinDriverInterface_NT40::DriverFileVersion(int* major, int* minor, int* build) {
    *major = *minor = *build = 0;
    // The outputs are cleared again on failure, since the lower call may have written some of them
    // before failing.
    if (!lower_ || lower_->DriverFileVersion(major, minor, build) != 0) {
        *major = *minor = *build = 0;
        return -1;
    }
    return 0;
}

int CWinDriverInterface_NT40::Reserved5() { return lower_ ? lower_->Reserved4() : -2; }

int CWinDriverInterface_NT40::PCIFindPCIDevice(uint16_t identifier1, uint16_t identifier2,
                                               uint8_t index, uint32_t* location) {
    if (!lower_) return -2;
    uint8_t bus = 0, device = 0, function = 0;
    const int r =
        lower_->PCIFindPCIDevice(identifier1, identifier2, index, &bus, &device, &function);
    // The inverse of SplitLocation: bus 3, device 4, function 1 gives 768 + 32 + 1 = 801, or
    // 0x321. On failure *location keeps its old value.
    if (r == 0) *location = uint32_t{bus} * 256 + uint32_t{device} * 8 + (function & 7u);
    return r;
}

int CWinDriverInterface_NT40::ReadConfigByte(uint32_t location, uint32_t offset, uint8_t* value) {
    if (!lower_) return -2;
    uint8_t b, d, f;
    SplitLocation(location, &b, &d, &f);
    return lower_->ReadConfigByte(b, d, f, offset, value);
}

int CWinDriverInterface_NT40::ReadConfigWord(uint32_t location, uint32_t offset, uint16_t* value) {
    if (!lower_) return -2;
    uint8_t b, d, f;
    SplitLocation(location, &b, &d, &f);
    return lower_->ReadConfigWord(b, d, f, offset, value);
}

// The board is identified by its bar0Address here, not by a packed location, so nothing is split.
int CWinDriverInterface_NT40::PCIReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset,
                                                       uint32_t* value) {
    if (!lower_) return -2;
    return lower_->PCIReadConfigDwordByBase(bar0Address, offset, value);
}

int CWinDriverInterface_NT40::ReadConfigDword(uint32_t location, uint32_t offset, uint32_t* value) {
    if (!lower_) return -2;
    uint8_t b, d, f;
    SplitLocation(location, &b, &d, &f);
    return lower_->ReadConfigDword(b, d, f, offset, value);
}

int CWinDriverInterface_NT40::WriteConfigByte(uint32_t location, uint32_t offset, uint8_t value) {
    if (!lower_) return -2;
    uint8_t b, d, f;
    SplitLocation(location, &b, &d, &f);
    return lower_->WriteConfigByte(b, d, f, offset, value);
}

int CWinDriverInterface_NT40::WriteConfigWord(uint32_t location, uint32_t offset, uint16_t value) {
    if (!lower_) return -2;
    uint8_t b, d, f;
    SplitLocation(location, &b, &d, &f);
    return lower_->WriteConfigWord(b, d, f, offset, value);
}

int CWinDriverInterface_NT40::WriteConfigDword(uint32_t location, uint32_t offset, uint32_t value) {
    if (!lower_) return -2;
    uint8_t b, d, f;
    SplitLocation(location, &b, &d, &f);
    return lower_->WriteConfigDword(b, d, f, offset, value);
}

// Fixed answer, given whether or not a lower object exists; -4 stays distinct from the -2 of a
// missing one.
int CWinDriverInterface_NT40::Unsupported14() { return -4; }
int CWinDriverInterface_NT40::Unsupported15() { return -4; }

// Both pointers receive the same address, as the lower object returns just one. The outputs are
// written only on success.
int CWinDriverInterface_NT40::GetContiguousMemPointer(uint64_t size, void** user, void** second,
                                                      DrvHandle* handle) {
    if (!lower_) return -2;
    void* address = nullptr;
    const DrvHandle h = lower_->AllocContiguous(size, &address);
    if (!ValidHandle(h)) return -1;
    *user = address;
    *second = address;
    *handle = h;
    return 0;
}

// The handle alone identifies the block; both pointers are ignored.
int CWinDriverInterface_NT40::ReleaseContiguousMemPointer(void*, void*, DrvHandle handle) {
    if (!lower_) return -2;
    return lower_->FreeContiguous(handle);
}

int CWinDriverInterface_NT40::CopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) {
    if (!lower_) return -2;
    return lower_->CopyPageTable(handle, count, addresses);
}

// Bus and interface type are ignored: the physical address and length select the window, and flags
// moves to the last argument below.
int CWinDriverInterface_NT40::GetMappedAddress(uint32_t, uint32_t, uint32_t flags,
                                               uint64_t physical, uint64_t length, void** user,
                                               DrvHandle* handle) {
    if (!lower_) return -2;
    void* address = nullptr;
    const DrvHandle h = lower_->MapPhysical(physical, length, &address, flags);
    if (!ValidHandle(h)) return -1;
    *user = address;
    *handle = h;
    return 0;
}

int CWinDriverInterface_NT40::FreeMappedAddress(DrvHandle handle) {
    if (!lower_) return -2;
    return lower_->UnmapPhysical(handle);
}

int CWinDriverInterface_NT40::LockMemory(void* address, uint64_t size, DrvHandle* handle) {
    if (!lower_) return -2;
    const DrvHandle h = lower_->LockMemory(address, size);
    if (!ValidHandle(h)) return -1;
    *handle = h;
    return 0;
}

int CWinDriverInterface_NT40::UnlockMemory(DrvHandle handle) {
    if (!lower_) return -2;
    return lower_->UnlockMemory(handle);
}

int CWinDriverInterface_NT40::RegisterBoard(uint32_t identity1, uint32_t bar1Address,
                                            uint32_t bar1Length, uint32_t, int attach,
                                            uint32_t bar0Address, uint32_t bar0Length,
                                            uint16_t identity3) {
    if (!lower_) return -2;
    // The record's order differs from the parameters': bar1Address, bar0Address, bar0Length, then
    // bar1Length. All are plain integers, so a swap may compile unnoticed.
    DrvAttachRecord r{identity3, identity1, bar1Address, bar0Address, bar0Length, bar1Length, 0};
    uint32_t returned = 0;
    const uint32_t code = attach ? DrvRequest::kAttachBoard : DrvRequest::kDetachBoard;
    // The local record is both input and output buffer, and whatever the driver writes into it is
    // discarded.
    return lower_->DeviceControl(code, &r, sizeof r, &r, sizeof r, &returned) ? 0 : -1;
}

int CWinDriverInterface_NT40::EnumBoards(uint32_t, DrvBoardEntry* entries, int capacity,
                                         int* count) {
    if (!lower_) return -2;
    if (capacity <= 0) return -9;
    std::unique_ptr<DrvRawBoardEntry[]> raw(new (std::nothrow)
                                                DrvRawBoardEntry[static_cast<size_t>(capacity)]);
    if (!raw) return -5;
    uint32_t found = 0;
    const int r = lower_->EnumBoards(raw.get(), static_cast<uint32_t>(capacity), &found);
    if (r != 0) return r;
    // Bounds the copy to the caller's array, while *count below receives the unclamped number.
    // With capacity 4 and 6 found, four entries are filled and *count is 6, so callers must not
    // index by *count alone.
    const uint32_t n = std::min<uint32_t>(found, static_cast<uint32_t>(capacity));
    for (uint32_t i = 0; i < n; ++i) {
        const DrvRawBoardEntry& in = raw[i];
        DrvBoardEntry& out = entries[i];
        out.identity1 = in.identity1;
        out.identity2 = in.identity2;
        out.identity3 = in.identity3;
        out.identity4 = in.identity4;
        out.identity5 = in.identity5;
        out.bar0Address = in.bar0Address;
        out.bar0Length = in.bar0Length;
        out.bar1Address = in.bar1Address;
        out.bar1Length = in.bar1Length;
        out.marker = 0xFF;
    }
    *count = static_cast<int>(found);
    return r;
}

// The caller's record is both request and reply buffer, so its contents may change during the
// call.
int CWinDriverInterface_NT40::EnableIrqEvents(DrvIrqRecord* record) {
    if (!lower_) return -2;
    uint32_t returned = 0;
    return lower_->DeviceControl(DrvRequest::kEnableIrqEvents, record, sizeof *record, record,
                                 sizeof *record, &returned)
               ? 0
               : -1;
}

int CWinDriverInterface_NT40::DisableIrqEvents(DrvIrqRecord* record) {
    if (!lower_) return -2;
    uint32_t returned = 0;
    return lower_->DeviceControl(DrvRequest::kDisableIrqEvents, record, sizeof *record, record,
                                 sizeof *record, &returned)
               ? 0
               : -1;
}

// ---- CDriverInterface_WDM ------------------------------------------------------------

CDriverInterface_WDM::CDriverInterface_WDM(int index) : CWinDriverInterface_NT40(index, false) {
    // The base was built with open false and checked nothing, so the index is validated here
    // against the nine names of kDriverNames.
    if (index < 0 || index > 8) throw DriverInterfaceError{1};
    // One device name on every word size: the kernel module does not carry the "_x64"
    // suffix that told the 64-bit driver apart.
    std::strncpy(driverName_, kDriverNames[index], sizeof driverName_ - 1);
    OpenLower(driverName_);
}

CDriverInterface_WDM::~CDriverInterface_WDM() = default;
