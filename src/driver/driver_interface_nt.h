// Lower side of the driver interface: owns the device and turns each operation into one
// request of the driver contract. Every request holds one lock from building its record
// to reading the result, so all boards of the process share the device one request at a
// time. Slot numbers of the virtual operations are given in the comments.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/device_channel.h"
#include "driver/driver_contract.h"

// Failure value of the handle-returning operations.
inline DrvHandle InvalidDrvHandle() { return reinterpret_cast<DrvHandle>(~uintptr_t{0}); }

class CDriverInterfaceBase {
public:
    CDriverInterfaceBase();
    virtual ~CDriverInterfaceBase();
    CDriverInterfaceBase(const CDriverInterfaceBase&) = delete;
    CDriverInterfaceBase& operator=(const CDriverInterfaceBase&) = delete;

    virtual int Open(const char* name) = 0;                 // 1
    virtual uint32_t GetSystemPageSize() = 0;               // 2
    virtual int DriverVersion(int* major, int* minor) = 0;  // 3
    virtual int Reserved4() = 0;                            // 4
    virtual int EnumBoards(DrvRawBoardEntry* entries, uint32_t capacity,
                           uint32_t* count) = 0;                                           // 5
    virtual int Query(uint64_t in1, uint32_t in2, uint64_t* out1, uint64_t* out2) = 0;     // 6
    virtual DrvHandle AllocContiguous(uint64_t size, void** user) = 0;                     // 7
    virtual int FreeContiguous(DrvHandle handle) = 0;                                      // 8
    virtual int CopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) = 0;  // 9
    virtual DrvHandle MapPhysical(uint64_t physical, uint64_t length, void** user,
                                  uint32_t flags) = 0;               // 10
    virtual int UnmapPhysical(DrvHandle handle) = 0;                 // 11
    virtual DrvHandle LockMemory(void* address, uint64_t size) = 0;  // 12
    virtual int UnlockMemory(DrvHandle handle) = 0;                  // 13
    virtual int Reserved14() = 0;                                    // 14
    virtual int ReadConfigBlock(uint8_t bus, uint8_t device, uint8_t function, void* buffer,
                                uint32_t length) = 0;  // 15
    virtual int ReadConfigByte(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                               uint8_t* value) = 0;  // 16
    virtual int ReadConfigWord(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                               uint16_t* value) = 0;  // 17
    virtual int PCIReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset,
                                         uint32_t* value) = 0;  // 18
    virtual int ReadConfigDword(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                uint32_t* value) = 0;  // 19
    virtual int WriteConfigByte(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                uint8_t value) = 0;  // 20
    virtual int WriteConfigWord(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                uint16_t value) = 0;  // 21
    virtual int WriteConfigDword(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                 uint32_t value) = 0;  // 22
    virtual int PCIFindPCIDevice(uint16_t identifier1, uint16_t identifier2, uint8_t index,
                                 uint8_t* bus, uint8_t* device, uint8_t* function) = 0;  // 23
    // The raw request; true when it succeeded.
    virtual bool DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out,
                               uint32_t outLen, uint32_t* returned) = 0;  // 24

protected:
    uint32_t platformFlag_;  // non-zero on a platform without the NT request set
    uint32_t pageSize_;
};

class CDriverInterfaceNT : public CDriverInterfaceBase {
public:
    CDriverInterfaceNT();
    ~CDriverInterfaceNT() override;

    int Open(const char* name) override;
    uint32_t GetSystemPageSize() override;
    int DriverVersion(int* major, int* minor) override;
    int Reserved4() override;
    int EnumBoards(DrvRawBoardEntry* entries, uint32_t capacity, uint32_t* count) override;
    int Query(uint64_t in1, uint32_t in2, uint64_t* out1, uint64_t* out2) override;
    DrvHandle AllocContiguous(uint64_t size, void** user) override;
    int FreeContiguous(DrvHandle handle) override;
    int CopyPageTable(DrvHandle handle, uint64_t count, uint64_t* addresses) override;
    DrvHandle MapPhysical(uint64_t physical, uint64_t length, void** user, uint32_t flags) override;
    int UnmapPhysical(DrvHandle handle) override;
    DrvHandle LockMemory(void* address, uint64_t size) override;
    int UnlockMemory(DrvHandle handle) override;
    int Reserved14() override;
    int ReadConfigBlock(uint8_t bus, uint8_t device, uint8_t function, void* buffer,
                        uint32_t length) override;
    int ReadConfigByte(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                       uint8_t* value) override;
    int ReadConfigWord(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                       uint16_t* value) override;
    int PCIReadConfigDwordByBase(uint32_t bar0Address, uint32_t offset, uint32_t* value) override;
    int ReadConfigDword(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                        uint32_t* value) override;
    int WriteConfigByte(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                        uint8_t value) override;
    int WriteConfigWord(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                        uint16_t value) override;
    int WriteConfigDword(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                         uint32_t value) override;
    int PCIFindPCIDevice(uint16_t identifier1, uint16_t identifier2, uint8_t index, uint8_t* bus,
                         uint8_t* device, uint8_t* function) override;
    bool DeviceControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                       uint32_t* returned) override;
    // 25: one configuration access of `width` 1, 2 or 4 bytes, by location or, when
    // `address` is non-zero, by the board's BAR0 address.
    virtual int ConfigAccess(uint8_t bus, uint8_t device, uint8_t function, uint32_t address,
                             uint32_t offset, uint32_t* value, int width, bool write);

    // Version of the driver behind the device (the driver file's on the first platform).
    int DriverFileVersion(int* major, int* minor, int* build);
    bool IsOpen() const { return device_ != nullptr; }

private:
    std::unique_ptr<DeviceChannel> device_;  // the device handle; null: not open
    std::recursive_mutex lock_;              // re-entered where one slot calls another
};
