// Upper side of the driver interface: the page size, the library's timed waits, the
// driver's version, and forwarding of every driver operation to the lower object. The
// Drv* free functions call only this side. Slot numbers are given in the comments.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "driver/driver_contract.h"

// A forward declaration is enough for the unique_ptr member below, and keeps the lower side's
// header out of the callers' way. Code that deletes the object needs the full type, so the
// destructors are defined in the source file.
class CDriverInterfaceNT;

// Thrown by construction; caught by DrvInit.
struct DriverInterfaceError {
    int code;  // 1: bad index or no lower object, 2: the device does not open
};

class CWinDriverInterface {
public:
    CWinDriverInterface();
    // Virtual because DrvExit deletes the derived object through a pointer to this class.
    virtual ~CWinDriverInterface();
    CWinDriverInterface(const CWinDriverInterface&) = delete;
    CWinDriverInterface& operator=(const CWinDriverInterface&) = delete;

    virtual int GetSystemPageSize();                                    // 1
    // Blocks the calling thread and gives 0 whichever way the time was spent, counter or sleep.
    virtual int Wait_ms(uint32_t ms);                                   // 2
    virtual int Wait_us(uint32_t us);                                   // 3
    // The pointers must not be null; DrvDriverFileVersion is the layer that accepts null.
    virtual int DriverFileVersion(int* major, int* minor, int* build);  // 4
    virtual int Reserved5() = 0;                                        // 5
    // On success `*location` gets bus * 256 + device * 8 + function, the form the configuration
    // reads and writes below expect. Bus 2, device 31, function 7 give 512 + 248 + 7 = 767.
    virtual int PCIFindPCIDevice(uint16_t identifier1, uint16_t identifier2, uint8_t index,
                                 uint32_t* location) = 0;                                 // 6
    virtual int ReadConfigByte(uint32_t location, uint32_t offset, uint8_t* value) = 0;   // 7
    virtual int ReadConfigWord(uint32_t location, uint32_t offset, uint16_t* value) = 0;  // 8
    // Finds the board by its BAR0 address, so a caller without a packed location can still read
    // its configuration.
    virtual int PCIReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset,
                                         uint32_t* value) = 0;                             // 9
    virtual int ReadConfigDword(uint32_t location, uint32_t offset, uint32_t* value) = 0;  // 10
    virtual int WriteConfigByte(uint32_t location, uint32_t offset, uint8_t value) = 0;    // 11
    virtual int WriteConfigWord(uint32_t location, uint32_t offset, uint16_t value) = 0;   // 12
    virtual int WriteConfigDword(uint32_t location, uint32_t offset, uint32_t value) = 0;  // 13
    virtual int Unsupported14() = 0;                                                       // 14
    virtual int Unsupported15() = 0;                                                       // 15
    // Keep `*handle`: release and CopyPageTable work from it, not from the address. The outputs
    // are set only when the result is 0.
    virtual int GetContiguousMemPointer(uint64_t size, void** user, void** second,
                                        DrvHandle* handle) = 0;                               // 16
    virtual int ReleaseContiguousMemPointer(void* user, void* second, DrvHandle handle) = 0;  // 17
    // `handle` comes from GetContiguousMemPointer or LockMemory, and `addresses` needs room for
    // `count` values.
    virtual int CopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) = 0;     // 18
    virtual int GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags,
                                 uint64_t physical, uint64_t length, void** user,
                                 DrvHandle* handle) = 0;                          // 19
    virtual int FreeMappedAddress(DrvHandle handle) = 0;                          // 20
    virtual int LockMemory(void* address, uint64_t size, DrvHandle* handle) = 0;  // 21
    virtual int UnlockMemory(DrvHandle handle) = 0;                               // 22
    // `attach` only chooses between the attach and detach requests; the same record is sent for
    // both, so a detach also carries the board's identities and ranges. `reserved` is ignored.
    virtual int RegisterBoard(uint32_t identity1, uint32_t bar1Address, uint32_t bar1Length,
                              uint32_t reserved, int attach, uint32_t bar0Address,
                              uint32_t bar0Length, uint16_t identity3) = 0;  // 23
    // `entries` needs room for `capacity` elements. On failure neither `entries` nor `*count` is
    // touched.
    virtual int EnumBoards(uint32_t reserved, DrvBoardEntry* entries, int capacity,
                           int* count) = 0;                  // 24
    virtual int EnableIrqEvents(DrvIrqRecord* record) = 0;   // 25
    virtual int DisableIrqEvents(DrvIrqRecord* record) = 0;  // 26

    // Nanoseconds of waiting asked of Wait_ms and Wait_us so far: what the hardware's
    // timing demands, against which the benchmarks measure the time spent around it.
    uint64_t AskedWait_ns() const { return askedWait_ns_.load(std::memory_order_relaxed); }

protected:
    char driverName_[256];
    uint32_t pageSize_;
    uint32_t timerState_;  // 1: the high-resolution counter is usable, 2: not
    int64_t counterFrequency_;
    std::atomic<uint64_t> askedWait_ns_{0};
};

// Forwards each operation to the lower object it owns. Built with `open` clear and never opened,
// it stays usable but answers the forwarded operations with -2, and DriverFileVersion with -1.
class CWinDriverInterface_NT40 : public CWinDriverInterface {
public:
    // With `open` set, opens the device of the older name table at `index`; clear, it
    // opens nothing (how CDriverInterface_WDM builds on it).
    CWinDriverInterface_NT40(int index, bool open);
    ~CWinDriverInterface_NT40() override;

    int DriverFileVersion(int* major, int* minor, int* build) override;
    int Reserved5() override;
    int PCIFindPCIDevice(uint16_t identifier1, uint16_t identifier2, uint8_t index,
                         uint32_t* location) override;
    int ReadConfigByte(uint32_t location, uint32_t offset, uint8_t* value) override;
    int ReadConfigWord(uint32_t location, uint32_t offset, uint16_t* value) override;
    int PCIReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset, uint32_t* value) override;
    int ReadConfigDword(uint32_t location, uint32_t offset, uint32_t* value) override;
    int WriteConfigByte(uint32_t location, uint32_t offset, uint8_t value) override;
    int WriteConfigWord(uint32_t location, uint32_t offset, uint16_t value) override;
    int WriteConfigDword(uint32_t location, uint32_t offset, uint32_t value) override;
    // This and Unsupported15 give -4 without looking at the lower object, so the result is the
    // same whether or not a device is open.
    int Unsupported14() override;
    int Unsupported15() override;
    int GetContiguousMemPointer(uint64_t size, void** user, void** second,
                                DrvHandle* handle) override;
    int ReleaseContiguousMemPointer(void* user, void* second, DrvHandle handle) override;
    int CopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) override;
    int GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags, uint64_t physical,
                         uint64_t length, void** user, DrvHandle* handle) override;
    int FreeMappedAddress(DrvHandle handle) override;
    int LockMemory(void* address, uint64_t size, DrvHandle* handle) override;
    int UnlockMemory(DrvHandle handle) override;
    int RegisterBoard(uint32_t identity1, uint32_t bar1Address, uint32_t bar1Length,
                      uint32_t reserved, int attach, uint32_t bar0Address, uint32_t bar0Length,
                      uint16_t identity3) override;
    int EnumBoards(uint32_t reserved, DrvBoardEntry* entries, int capacity, int* count) override;
    int EnableIrqEvents(DrvIrqRecord* record) override;
    int DisableIrqEvents(DrvIrqRecord* record) override;

    // The lower object, for tests that issue raw requests.
    CDriverInterfaceNT* Lower() { return lower_.get(); }

protected:
    // Makes the lower object and opens `name` (codes of DriverInterfaceError on failure).
    void OpenLower(const char* name);

    // Null until OpenLower runs. Owned here, so a pointer obtained from Lower() is valid only as
    // long as this object lives.
    std::unique_ptr<CDriverInterfaceNT> lower_;
};

// The variant DrvInit creates. It inherits all operations and differs only in taking the device
// name from the newer table.
class CDriverInterface_WDM : public CWinDriverInterface_NT40 {
public:
    // Accepts an `index` from 0 to 8 and opens the device before returning. It throws
    // DriverInterfaceError with code 1 for an index outside that range and code 2 when the device
    // does not open.
    explicit CDriverInterface_WDM(int index);
    ~CDriverInterface_WDM() override;
};
