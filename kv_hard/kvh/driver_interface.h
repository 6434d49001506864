// The process-wide driver-interface object behind every kvH_* function. The virtual
// operations keep their slot order (numbers in the comments); results are the exports'
// result codes.
#pragma once

#include <cstdint>

#include "kv_hard.h"

namespace kvh {

// Callers hold this type, while a derived class supplies the pure virtual operations. The six
// direct memory accesses are the only operations with a body declared here, so a derived class
// inherits them unless it overrides them. A new virtual function belongs after the last slot,
// because inserting one earlier shifts every slot behind it.
class DriverInterface {
public:
    DriverInterface() = default;
    // Must stay virtual: kvH_CloseDriverLib deletes the object through a pointer to this base, and
    // the derived destructor closes the device.
    virtual ~DriverInterface() = default;  // 0
    // A copy would share the derived object's device descriptor, and both destructors would then
    // close it.
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;

    virtual int Install(const char* directory, const char* name) = 0;    // 1
    virtual int Deinstall(const char* directory, const char* name) = 0;  // 2
    virtual int Start(const char* name) = 0;                             // 3
    virtual int Stop(const char* name) = 0;                              // 4
    virtual int IsInstalled(const char* name, int32_t* installed) = 0;   // 5
    // The flag is written only when the service is installed, so callers set it to 0 before the
    // call and read an unchanged 0 as not started.
    virtual int IsStarted(const char* name, int32_t* started) = 0;       // 6
    // Goes further than opening a connection: the Linux implementation first tries Install and
    // Start for the same name.
    virtual int Load(const char* name) = 0;                              // 7
    virtual int Unload(const char* name) = 0;                            // 8
    virtual int DriverVersion(int32_t* major, int32_t* minor) = 0;       // 9
    virtual int DllVersionNeeded(int32_t* major, int32_t* minor) = 0;    // 10
    // The argument works in both directions: its value on entry selects the access used by the
    // later PCI calls, and the same pointer then goes to that access for the answer.
    virtual int PciBiosPresent(uint32_t* method) = 0;                    // 11
    virtual int PciFindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                              uint16_t* location) = 0;                                     // 12
    virtual int PciReadConfigByte(uint16_t location, uint16_t reg, uint8_t* value) = 0;    // 13
    virtual int PciReadConfigWord(uint16_t location, uint16_t reg, uint16_t* value) = 0;   // 14
    virtual int PciReadConfigDword(uint16_t location, uint16_t reg, uint32_t* value) = 0;  // 15
    virtual int PciWriteConfigByte(uint16_t location, uint16_t reg, uint8_t value) = 0;    // 16
    virtual int PciWriteConfigWord(uint16_t location, uint16_t reg, uint16_t value) = 0;   // 17
    virtual int PciWriteConfigDword(uint16_t location, uint16_t reg, uint32_t value) = 0;  // 18
    virtual int GetErrorText(int32_t code, char* text, int32_t size, int32_t flags) = 0;   // 19
    virtual int OutPortByte(uint32_t port, uint8_t value) = 0;                             // 20
    virtual int OutPortWord(uint32_t port, uint16_t value) = 0;                            // 21
    virtual int OutPortDword(uint32_t port, uint32_t value) = 0;                           // 22
    virtual int InPortByte(uint32_t port, uint8_t* value) = 0;                             // 23
    virtual int InPortWord(uint32_t port, uint16_t* value) = 0;                            // 24
    virtual int InPortDword(uint32_t port, uint32_t* value) = 0;                           // 25
    // Direct accesses through an address of this process.
    virtual void WriteMemoryByte(uintptr_t address, uint8_t value);    // 26
    virtual void WriteMemoryWord(uintptr_t address, uint16_t value);   // 27
    virtual void WriteMemoryDword(uintptr_t address, uint32_t value);  // 28
    // The address is dereferenced in this process, so it has to be mapped here already, for
    // example by GetMappedAddress. There is no result code through which a bad address could be
    // reported.
    virtual uint8_t ReadMemoryByte(uintptr_t address);                 // 29
    virtual uint16_t ReadMemoryWord(uintptr_t address);                // 30
    virtual uint32_t ReadMemoryDword(uintptr_t address);               // 31
    virtual int NumOfFreePages(uint32_t* count) = 0;                   // 32
    virtual int Alloc(uint32_t size, void** address, void** address2,
                      KVH_HANDLE* handle) = 0;                                            // 33
    // The Linux implementation finds the block by its handle alone and ignores both addresses, so
    // the handle from Alloc has to be kept.
    virtual int Free(void* address, void* address2, KVH_HANDLE handle) = 0;               // 34
    virtual int CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries) = 0;  // 35
    virtual int GetPhysicalAddress(void* address, uint32_t* physical) = 0;                // 36
    virtual int GetContiguousMemPointer(uint32_t size, void** first, void** second,
                                        uint32_t* physical, KVH_HANDLE* handle) = 0;  // 37
    virtual int ReleaseContiguousMemPointer(KVH_HANDLE handle) = 0;                   // 38
    // The physical address is 64 bits wide here, while GetPhysicalAddress and
    // GetContiguousMemPointer report 32 bits.
    virtual int GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags,
                                 uint64_t physical, uint32_t size, void** mapped) = 0;  // 39
    virtual int FreeMappedAddress(void* mapped) = 0;                                    // 40
    virtual int LockMemory(void* address, uint32_t size, KVH_HANDLE* handle) = 0;       // 41
    virtual int UnlockMemory(KVH_HANDLE handle) = 0;                                    // 42

    uint32_t PageSize() const { return pageSize_; }

protected:
    // Default for a derived class that sets nothing; DriverInterfaceLinux replaces it in its
    // constructor with the page size the system reports.
    uint32_t pageSize_ = 4096;
};

// A message for the user: one line "caption: text" on standard error. Result 1, the
// answer of a message box with an OK button.
int ShowMessage(const char* text, const char* caption);

}  // namespace kvh
