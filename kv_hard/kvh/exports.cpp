// The exported kvH_* functions: each checks that the library is initialised and hands
// the call to the process-wide driver-interface object. Nothing escapes as an exception.
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

#include "kv_hard.h"
#include "kvh/driver_interface_linux.h"
#include "kvh/i2c_bus.h"
#include "kvh/wait.h"

namespace {

// Null means not initialised. It is written under InitLock but read by Call without it, so callers
// must let running kvH_* calls finish before closing the library.
kvh::DriverInterface* g_driver = nullptr;

// Never destroyed: the unload entry below may run after static destructors.
std::mutex& InitLock() {
    // A function-local static is created on first use, with thread-safe initialisation, so the
    // lock also works when another static constructor calls kvH_InitDriverLib.
    static auto* m = new std::mutex();
    return *m;
}

// Gateway for the calls that need the driver object. The lambda captures its arguments by
// reference, which is fine because it runs before Call returns.
template <class F>
int32_t Call(F&& f) {
    // Read once, so the null test and the call use the same pointer.
    kvh::DriverInterface* driver = g_driver;
    if (!driver) return KVH_NOT_INITIALISED;
    try {
        return f(*driver);
    } catch (const std::bad_alloc&) {
        // Has to stand before the catch-all, since the first matching handler is taken; otherwise
        // lack of memory would be reported as EIO.
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

// The named mutex raises when its lock file cannot be opened: that is not a device that
// failed to answer, and no bus traffic happened.
template <class F>
int32_t Transfer(F&& f) {
    try {
        return f();
    } catch (const kvh::I2cLockFailed&) {
        return KVH_ERR_I2C_LOCK;
    } catch (...) {
        return -1;
    }
}

// The library's unload entry.
__attribute__((destructor)) void Detach() { kvH_CloseDriverLib(); }

}  // namespace

extern "C" {

int32_t kvH_InitDriverLib(void) {
    std::lock_guard<std::mutex> g(InitLock());
    // Initialisation is not counted: after two calls here, a single kvH_CloseDriverLib destroys
    // the object.
    if (g_driver) return 0;
    try {
        // Success means that the object exists, not that the driver answered. Without a device the
        // version queries return KVH_ERR_NO_DEVICE, while PCI, port and memory calls are still
        // passed on.
        g_driver = new kvh::DriverInterfaceLinux();
    } catch (...) {
        // The assignment has not happened when the constructor throws, so g_driver stays null and
        // a later call can try again.
        return -1;
    }
    return 0;
}

int32_t kvH_CloseDriverLib(void) {
    std::lock_guard<std::mutex> g(InitLock());
    // Deleting null does nothing, so closing twice is harmless. That matters because Detach closes
    // again at unload, after a program may already have done so itself.
    delete g_driver;
    g_driver = nullptr;
    return 0;
}

int32_t kvH_DriverInstall(const char* directory, const char* name) {
    return Call([&](kvh::DriverInterface& d) { return d.Install(directory, name); });
}

// The directory is passed through, but the Linux implementation does not use it.
int32_t kvH_DriverDeinstall(const char* directory, const char* name) {
    return Call([&](kvh::DriverInterface& d) { return d.Deinstall(directory, name); });
}

int32_t kvH_DriverStart(const char* name) {
    return Call([&](kvh::DriverInterface& d) { return d.Start(name); });
}

int32_t kvH_DriverStop(const char* name) {
    return Call([&](kvh::DriverInterface& d) { return d.Stop(name); });
}

int32_t kvH_DriverIsInstalled(const char* name, int32_t* installed) {
    return Call([&](kvh::DriverInterface& d) { return d.IsInstalled(name, installed); });
}

int32_t kvH_DriverIsStarted(const char* name, int32_t* started) {
    return Call([&](kvh::DriverInterface& d) { return d.IsStarted(name, started); });
}

int32_t kvH_DriverLoad(const char* name) {
    return Call([&](kvh::DriverInterface& d) { return d.Load(name); });
}

// Drops the connection for the whole process, not just for the calling thread, because all callers
// share one driver object.
int32_t kvH_DriverUnload(const char* name) {
    return Call([&](kvh::DriverInterface& d) { return d.Unload(name); });
}

int32_t kvH_DriverVersion(int32_t* major, int32_t* minor) {
    return Call([&](kvh::DriverInterface& d) { return d.DriverVersion(major, minor); });
}

int32_t kvH_DLLVersionNeeded(int32_t* major, int32_t* minor) {
    return Call([&](kvh::DriverInterface& d) { return d.DllVersionNeeded(major, minor); });
}

int32_t kvH_GetErrorText(int32_t code, char* text, int32_t size, int32_t flags) {
    return Call([&](kvh::DriverInterface& d) { return d.GetErrorText(code, text, size, flags); });
}

int32_t kvH_GetSystemPageSize(void) {
    // The page size and the code for an uninitialised library share one return value, so the
    // caller has to rule out KVH_NOT_INITIALISED before using the number as a size.
    return Call([](kvh::DriverInterface& d) { return static_cast<int32_t>(d.PageSize()); });
}

int32_t kvH_Message(const char* text, const char* caption) {
    // Needs no driver object, so messages can be shown before initialisation and after closing.
    return kvh::ShowMessage(text, caption);
}

int32_t kvH_InterlockedIncrement(volatile int32_t* counter) {
    // Returns the value after the addition, from the same atomic step. Reading the counter
    // separately could show another thread's change. The pointer is not checked.
    return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

int32_t kvH_InterlockedDecrement(volatile int32_t* counter) {
    // Returns the value after the subtraction, so with a use count of 1 exactly one caller sees 0
    // and knows it was the last.
    return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

// The chosen access belongs to the shared object, so a call here changes how all later kvH_PCI*
// calls of the process reach configuration space.
int32_t kvH_PCIBiosPresent(uint32_t* method) {
    return Call([&](kvh::DriverInterface& d) { return d.PciBiosPresent(method); });
}

int32_t kvH_PCIFindPCIDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                             uint16_t* location) {
    return Call([&](kvh::DriverInterface& d) {
        return d.PciFindDevice(vendorId, deviceId, index, location);
    });
}

int32_t kvH_PCIReadConfigByte(uint16_t location, uint16_t reg, uint8_t* value) {
    return Call([&](kvh::DriverInterface& d) { return d.PciReadConfigByte(location, reg, value); });
}

int32_t kvH_PCIReadConfigWord(uint16_t location, uint16_t reg, uint16_t* value) {
    return Call([&](kvh::DriverInterface& d) { return d.PciReadConfigWord(location, reg, value); });
}

int32_t kvH_PCIReadConfigDword(uint16_t location, uint16_t reg, uint32_t* value) {
    return Call(
        [&](kvh::DriverInterface& d) { return d.PciReadConfigDword(location, reg, value); });
}

int32_t kvH_PCIWriteConfigByte(uint16_t location, uint16_t reg, uint8_t value) {
    return Call(
        [&](kvh::DriverInterface& d) { return d.PciWriteConfigByte(location, reg, value); });
}

int32_t kvH_PCIWriteConfigWord(uint16_t location, uint16_t reg, uint16_t value) {
    return Call(
        [&](kvh::DriverInterface& d) { return d.PciWriteConfigWord(location, reg, value); });
}

int32_t kvH_PCIWriteConfigDword(uint16_t location, uint16_t reg, uint32_t value) {
    return Call(
        [&](kvh::DriverInterface& d) { return d.PciWriteConfigDword(location, reg, value); });
}

int32_t kvH_OutPortByte(uint32_t port, uint8_t value) {
    return Call([&](kvh::DriverInterface& d) { return d.OutPortByte(port, value); });
}

int32_t kvH_OutPortWord(uint32_t port, uint16_t value) {
    return Call([&](kvh::DriverInterface& d) { return d.OutPortWord(port, value); });
}

int32_t kvH_OutPortDword(uint32_t port, uint32_t value) {
    return Call([&](kvh::DriverInterface& d) { return d.OutPortDword(port, value); });
}

// A null value pointer is accepted here, unlike in the kvH_PCIReadConfig* functions, which return
// KVH_ERR_NULL for it.
int32_t kvH_InPortByte(uint32_t port, uint8_t* value) {
    return Call([&](kvh::DriverInterface& d) { return d.InPortByte(port, value); });
}

int32_t kvH_InPortWord(uint32_t port, uint16_t* value) {
    return Call([&](kvh::DriverInterface& d) { return d.InPortWord(port, value); });
}

int32_t kvH_InPortDword(uint32_t port, uint32_t* value) {
    return Call([&](kvh::DriverInterface& d) { return d.InPortDword(port, value); });
}

int32_t kvH_NumOfFreePages(uint32_t* count) {
    return Call([&](kvh::DriverInterface& d) { return d.NumOfFreePages(count); });
}

int32_t kvH_Alloc(uint32_t size, void** address, void** address2, KVH_HANDLE* handle) {
    return Call([&](kvh::DriverInterface& d) { return d.Alloc(size, address, address2, handle); });
}

// Blocks are known to the driver object's memory services, so release them before
// kvH_CloseDriverLib; afterwards this call only returns KVH_NOT_INITIALISED.
int32_t kvH_Free(void* address, void* address2, KVH_HANDLE handle) {
    return Call([&](kvh::DriverInterface& d) { return d.Free(address, address2, handle); });
}

int32_t kvH_LockMemory(void* address, uint32_t size, KVH_HANDLE* handle) {
    return Call([&](kvh::DriverInterface& d) { return d.LockMemory(address, size, handle); });
}

int32_t kvH_UnlockMemory(KVH_HANDLE handle) {
    return Call([&](kvh::DriverInterface& d) { return d.UnlockMemory(handle); });
}

int32_t kvH_CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries) {
    return Call([&](kvh::DriverInterface& d) { return d.CopyPageTable(handle, count, entries); });
}

int32_t kvH_GetPhysicalAddress(void* address, uint32_t* physical) {
    return Call([&](kvh::DriverInterface& d) { return d.GetPhysicalAddress(address, physical); });
}

int32_t kvH_GetContiguousMemPointer(uint32_t size, void** first, void** second, uint32_t* physical,
                                    KVH_HANDLE* handle) {
    return Call([&](kvh::DriverInterface& d) {
        return d.GetContiguousMemPointer(size, first, second, physical, handle);
    });
}

int32_t kvH_ReleaseContiguousMemPointer(KVH_HANDLE handle) {
    return Call([&](kvh::DriverInterface& d) { return d.ReleaseContiguousMemPointer(handle); });
}

int32_t kvH_GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags,
                             uint64_t physical, uint32_t size, void** mapped) {
    return Call([&](kvh::DriverInterface& d) {
        return d.GetMappedAddress(bus, interfaceType, flags, physical, size, mapped);
    });
}

int32_t kvH_FreeMappedAddress(void* mapped) {
    return Call([&](kvh::DriverInterface& d) { return d.FreeMappedAddress(mapped); });
}

// The control pointer is volatile because the transfer works through a device register, where each
// access counts and must not be merged or dropped.
int32_t kvH_I2CRead(uint8_t sub, uint8_t* buffer, int32_t length, uint8_t device,
                    volatile uint8_t* control) {
    return Transfer([&] { return kvh::I2cRead(sub, buffer, length, device, control); });
}

int32_t kvH_I2CWrite(uint8_t sub, const uint8_t* data, int32_t length, uint8_t device,
                     volatile uint8_t* control) {
    return Transfer([&] { return kvh::I2cWrite(sub, data, length, device, control); });
}

int32_t kvH_I2CReadBurst(uint8_t sub, uint8_t* buffer, int32_t count, uint8_t device,
                         volatile uint8_t* control) {
    return Transfer([&] { return kvh::I2cReadBurst(sub, buffer, count, device, control); });
}

int32_t kvH_I2CWriteBurst(uint8_t sub, const uint8_t* data, int32_t count, uint8_t device,
                          volatile uint8_t* control) {
    return Transfer([&] { return kvh::I2cWriteBurst(sub, data, count, device, control); });
}

// Least significant bit first, reflected polynomial, start 0, no final inversion.
uint32_t kvH_CRCGen(const void* data, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // There is no parameter for a starting value, so a checksum cannot be continued over several
    // blocks. With start 0, leading zero bytes leave it at 0 and do not influence the result.
    uint32_t crc = 0;
    // Null data gives 0, the same result as length 0.
    for (uint32_t i = 0; bytes && i < length; ++i) {
        uint32_t byte = bytes[i];
        // Each step compares the lowest bits of data and checksum and applies the polynomial when
        // they differ. For the single byte 80h the first seven steps keep 0; in the eighth the
        // data bit is 1, and the result is 84083001h.
        for (int bit = 0; bit < 8; ++bit, byte >>= 1)
            crc = ((byte ^ crc) & 1) ? (crc >> 1) ^ 0x84083001u : crc >> 1;
    }
    return crc;
}

void kvH_Wait_ms(uint32_t ms) {
    // The sleep below is the fallback for when the high-resolution wait reports that it did not do
    // the job.
    if (!kvh::HighResolutionWait(ms)) {
        // nanosleep demands a nanosecond part below one second, hence the split: 2500 ms gives 2 s
        // and 500000000 ns.
        timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        // When a signal interrupts the sleep, nanosleep stores the remaining time in t, so the
        // next round sleeps only the rest. Any other error ends the wait.
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
}

// Needs no initialised library; the result of the wait is passed on unchanged.
int32_t kvH_Wait_us(uint32_t us) { return kvh::WaitMicroseconds(us); }

}  // extern "C"
