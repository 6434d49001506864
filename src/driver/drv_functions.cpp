/*
 * Keeps the process-wide driver interface and forwards the free Drv functions to it. Each call
 * asks Iface for the pointer and gives -1 when there is none, so callers need no check of their
 * own. DrvInit makes the interface and DrvExit deletes it. After a fork, DrvForgetAfterFork clears
 * the pointer and leaves an index behind, and the child's next call through Iface makes a new
 * interface from it. The wrappers hold no lock while they use the pointer, so DrvExit must not run
 * beside them.
 */
#include "driver/drv_functions.h"

#include <atomic>
#include <mutex>
#include <new>

#include "base/last_error.h"
#include "base/trace_log.h"
#include "driver/win_driver_interface.h"

namespace {
// Made at library load and deleted at unload, when no other thread uses it.
std::atomic<CWinDriverInterface*> g_interface{nullptr};
// A forked child drops the parent's interface (its lock may be held by a thread the child
// does not have, its device channel is the parent's) and makes its own on first use.
std::atomic<int> g_reopenIndex{-1};
// Lives on the heap and is not deleted, so it outlasts static destruction; DrvForgetAfterFork
// builds a new mutex in the same storage.
std::mutex* g_reopenLock = new std::mutex();

// Without a pending index this is two atomic loads and no lock. With one, the first thread takes
// it by exchanging in -1 and runs DrvInit, while others wait on the lock and then read the result.
// A failed attempt is not repeated: the index is gone and later calls get null.
CWinDriverInterface* Iface() {
    if (g_interface || g_reopenIndex.load(std::memory_order_acquire) < 0) return g_interface;
    std::lock_guard<std::mutex> guard(*g_reopenLock);
    const int index = g_reopenIndex.exchange(-1);
    if (index >= 0 && !g_interface) (void)DrvInit(index);
    return g_interface;
}
}  // namespace

int DrvInit(int driverIndex) {
    if (g_interface) return 0;
    // The operating system check of the first platform reduces to this: Linux is
    // supported.
    try {
        // The pointer is stored after the constructor returns, so an exception leaves it null and
        // a later DrvInit can try again.
        g_interface = new CDriverInterface_WDM(driverIndex);
    } catch (const DriverInterfaceError&) {
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int DrvExit() {
    // Cleared before the delete, so that a later call finds no pending index and does not bring
    // the interface back.
    g_reopenIndex = -1;
    delete g_interface.exchange(nullptr);
    return 0;
}

CWinDriverInterface* DrvInterface() { return Iface(); }

CWinDriverInterface* DrvForgetAfterFork(int driverIndex) {
    CWinDriverInterface* parents = g_interface.exchange(nullptr);  // left alone, never deleted
    // A parent thread may have held the mutex at the fork, and nobody in the child could unlock
    // it.
    new (g_reopenLock) std::mutex();
    g_reopenIndex = driverIndex;
    return parents;
}

int DrvGetSystemPageSize() {
    CWinDriverInterface* i = Iface();
    return i ? i->GetSystemPageSize() : -1;
}

int DrvWait_ms(uint32_t ms) {
    CWinDriverInterface* i = Iface();
    return i ? i->Wait_ms(ms) : -1;
}

int DrvWait_us(uint32_t us) {
    CWinDriverInterface* i = Iface();
    return i ? i->Wait_us(us) : -1;
}

// Any output pointer may be null. Without an interface the outputs given are set to zero, so
// callers do not read old values.
int DrvDriverFileVersion(int* major, int* minor, int* build) {
    CWinDriverInterface* i = Iface();
    if (!i) {
        if (major) *major = 0;
        if (minor) *minor = 0;
        if (build) *build = 0;
        return -1;
    }
    int a = 0, b = 0, c = 0;
    const int r = i->DriverFileVersion(&a, &b, &c);
    if (major) *major = a;
    if (minor) *minor = b;
    if (build) *build = c;
    return r;
}

int CheckDriverStarted() {
    int major = 0, minor = 0, build = 0;
    if (DrvDriverFileVersion(&major, &minor, &build) == 0) return 0;
    LastErrorRecord().code = -41;
    LibraryLog().Trace(0, "function can not be executed because driver has not been started");
    return -1;
}

int DrvReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset, uint32_t* value) {
    CWinDriverInterface* i = Iface();
    return i ? i->PCIReadConfigDwordByBase(bar0Address, offset, value) : -1;
}

int DrvGetContiguousMemPointer(uint64_t size, void** user, void** second, DrvHandle* handle) {
    CWinDriverInterface* i = Iface();
    return i ? i->GetContiguousMemPointer(size, user, second, handle) : -1;
}

int DrvReleaseContiguousMemPointer(void* user, void* second, DrvHandle handle) {
    CWinDriverInterface* i = Iface();
    return i ? i->ReleaseContiguousMemPointer(user, second, handle) : -1;
}

int DrvCopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) {
    CWinDriverInterface* i = Iface();
    return i ? i->CopyPageTable(handle, count, addresses) : -1;
}

int DrvLockMemory(void* address, uint64_t size, DrvHandle* handle) {
    CWinDriverInterface* i = Iface();
    return i ? i->LockMemory(address, size, handle) : -1;
}

int DrvUnlockMemory(DrvHandle handle) {
    CWinDriverInterface* i = Iface();
    return i ? i->UnlockMemory(handle) : -1;
}

int DrvGetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags, uint64_t physical,
                        uint64_t length, void** user, DrvHandle* handle) {
    CWinDriverInterface* i = Iface();
    return i ? i->GetMappedAddress(bus, interfaceType, flags, physical, length, user, handle) : -1;
}

int DrvFreeMappedAddress(DrvHandle handle) {
    CWinDriverInterface* i = Iface();
    return i ? i->FreeMappedAddress(handle) : -1;
}

int DrvRegisterBoard(uint32_t identity1, uint32_t bar1Address, uint32_t bar1Length,
                     uint32_t reserved, int attach, uint32_t bar0Address, uint32_t bar0Length,
                     uint16_t identity3) {
    CWinDriverInterface* i = Iface();
    return i ? i->RegisterBoard(identity1, bar1Address, bar1Length, reserved, attach, bar0Address,
                                bar0Length, identity3)
             : -1;
}

int DrvEnumBoards(uint32_t reserved, DrvBoardEntry* entries, int capacity, int* count) {
    CWinDriverInterface* i = Iface();
    return i ? i->EnumBoards(reserved, entries, capacity, count) : -1;
}

int DrvEnableIrqEvents(DrvIrqRecord* record) {
    CWinDriverInterface* i = Iface();
    return i ? i->EnableIrqEvents(record) : -1;
}

int DrvDisableIrqEvents(DrvIrqRecord* record) {
    CWinDriverInterface* i = Iface();
    return i ? i->DisableIrqEvents(record) : -1;
}
