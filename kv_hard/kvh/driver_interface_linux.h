// The Linux flavour of the driver interface. The driver service is a kernel module: it
// is installed when its module file is in place and an autoload entry names it, started
// when <sysfs>/module/<name> exists; loading and unloading go through the module seam.
// The driver connection is the device <dev>/<name>. PCI configuration space comes from
// sysfs (or the configuration mechanisms through ports), ports from the port seam,
// memory from mlock, the page map and the physical-memory device.
#pragma once

#include <memory>
#include <string>

#include "kvh/driver_interface.h"
#include "kvh/memory.h"
#include "kvh/pci_config_access.h"
#include "kvh/sys_paths.h"

namespace kvh {

class DriverInterfaceLinux : public DriverInterface {
public:
    // Reads the paths, then loads the driver "KV_HARD"; a driver that does not load
    // leaves the object without a connection.
    DriverInterfaceLinux();
    ~DriverInterfaceLinux() override;

    int Install(const char* directory, const char* name) override;
    int Deinstall(const char* directory, const char* name) override;
    int Start(const char* name) override;
    int Stop(const char* name) override;
    int IsInstalled(const char* name, int32_t* installed) override;
    int IsStarted(const char* name, int32_t* started) override;
    int Load(const char* name) override;
    int Unload(const char* name) override;
    int DriverVersion(int32_t* major, int32_t* minor) override;
    int DllVersionNeeded(int32_t* major, int32_t* minor) override;
    int PciBiosPresent(uint32_t* method) override;
    int PciFindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                      uint16_t* location) override;
    int PciReadConfigByte(uint16_t location, uint16_t reg, uint8_t* value) override;
    int PciReadConfigWord(uint16_t location, uint16_t reg, uint16_t* value) override;
    int PciReadConfigDword(uint16_t location, uint16_t reg, uint32_t* value) override;
    int PciWriteConfigByte(uint16_t location, uint16_t reg, uint8_t value) override;
    int PciWriteConfigWord(uint16_t location, uint16_t reg, uint16_t value) override;
    int PciWriteConfigDword(uint16_t location, uint16_t reg, uint32_t value) override;
    int GetErrorText(int32_t code, char* text, int32_t size, int32_t flags) override;
    int OutPortByte(uint32_t port, uint8_t value) override;
    int OutPortWord(uint32_t port, uint16_t value) override;
    int OutPortDword(uint32_t port, uint32_t value) override;
    int InPortByte(uint32_t port, uint8_t* value) override;
    int InPortWord(uint32_t port, uint16_t* value) override;
    int InPortDword(uint32_t port, uint32_t* value) override;
    int NumOfFreePages(uint32_t* count) override;
    int Alloc(uint32_t size, void** address, void** address2, KVH_HANDLE* handle) override;
    int Free(void* address, void* address2, KVH_HANDLE handle) override;
    int CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries) override;
    int GetPhysicalAddress(void* address, uint32_t* physical) override;
    int GetContiguousMemPointer(uint32_t size, void** first, void** second, uint32_t* physical,
                                KVH_HANDLE* handle) override;
    int ReleaseContiguousMemPointer(KVH_HANDLE handle) override;
    int GetMappedAddress(uint32_t bus, uint32_t interfaceType, uint32_t flags, uint64_t physical,
                         uint32_t size, void** mapped) override;
    int FreeMappedAddress(void* mapped) override;
    int LockMemory(void* address, uint32_t size, KVH_HANDLE* handle) override;
    int UnlockMemory(KVH_HANDLE handle) override;

private:
    std::string AutoloadEntry(const std::string& module) const;
    int Query(unsigned long code, int32_t* first, int32_t* second);
    int PortIn(uint32_t port, int width, uint32_t* value);
    int PortOut(uint32_t port, int width, uint32_t value);

    const std::string name_ = "KV_HARD";
    SysPaths paths_;
    std::unique_ptr<PciConfigAccess> pci_;
    MemoryServices memory_;
    int device_ = -1;
    bool openedAtInit_ = false;
};

}  // namespace kvh
