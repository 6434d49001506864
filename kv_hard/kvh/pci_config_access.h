// Ways to PCI configuration space. location: bus in bits 15-8, device in bits 7-3,
// function in bits 2-0. Results are PCI codes (0, 0x86 device not found, 0x87 bad
// register number) or the errno of a refused system call. Slot numbers in comments.
#pragma once

#include <cstdint>
#include <string>

namespace kvh {

constexpr int kPciSuccess = 0;
constexpr int kPciDeviceNotFound = 0x86;
constexpr int kPciBadRegister = 0x87;

class PciConfigAccess {
public:
    virtual ~PciConfigAccess() = default;  // 0
    PciConfigAccess() = default;
    PciConfigAccess(const PciConfigAccess&) = delete;
    PciConfigAccess& operator=(const PciConfigAccess&) = delete;

    // Stores the method this object stands for in `method`.
    virtual int Present(uint32_t* method) = 0;  // 1
    virtual int FindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                           uint16_t* location) = 0;                               // 2
    virtual int ReadByte(uint16_t location, uint16_t reg, uint8_t* value) = 0;    // 3
    virtual int ReadWord(uint16_t location, uint16_t reg, uint16_t* value) = 0;   // 4
    virtual int ReadDword(uint16_t location, uint16_t reg, uint32_t* value) = 0;  // 5
    virtual int WriteByte(uint16_t location, uint16_t reg, uint8_t value) = 0;    // 6
    virtual int WriteWord(uint16_t location, uint16_t reg, uint16_t value) = 0;   // 7
    virtual int WriteDword(uint16_t location, uint16_t reg, uint32_t value) = 0;  // 8
};

// The operating system's view: <sysfs>/bus/pci/devices/0000:BB:DD.F/config, PCI domain 0.
// Method 1.
class PciSysfsAccess : public PciConfigAccess {
public:
    explicit PciSysfsAccess(std::string sysfsRoot);

    int Present(uint32_t* method) override;
    // Every function of every device, in bus order.
    int FindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                   uint16_t* location) override;
    int ReadByte(uint16_t location, uint16_t reg, uint8_t* value) override;
    int ReadWord(uint16_t location, uint16_t reg, uint16_t* value) override;
    int ReadDword(uint16_t location, uint16_t reg, uint32_t* value) override;
    int WriteByte(uint16_t location, uint16_t reg, uint8_t value) override;
    int WriteWord(uint16_t location, uint16_t reg, uint16_t value) override;
    int WriteDword(uint16_t location, uint16_t reg, uint32_t value) override;

private:
    std::string DevicesDir() const;
    static std::string ConfigRelative(uint16_t location);  // below the sysfs root
    int Read(uint16_t location, uint16_t reg, int width, uint32_t* value);
    int Write(uint16_t location, uint16_t reg, int width, uint32_t value);

    std::string root_;
};

// Configuration mechanism 1: address port 0CF8h, data port 0CFCh. Method 2.
class PciMechanism1Access : public PciConfigAccess {
public:
    int Present(uint32_t* method) override;
    // Function 0 of each device, bus after bus while the last bus had a device, below
    // bus 20.
    int FindDevice(uint16_t vendorId, uint16_t deviceId, uint16_t index,
                   uint16_t* location) override;
    int ReadByte(uint16_t location, uint16_t reg, uint8_t* value) override;
    int ReadWord(uint16_t location, uint16_t reg, uint16_t* value) override;
    int ReadDword(uint16_t location, uint16_t reg, uint32_t* value) override;
    int WriteByte(uint16_t location, uint16_t reg, uint8_t value) override;
    int WriteWord(uint16_t location, uint16_t reg, uint16_t value) override;
    int WriteDword(uint16_t location, uint16_t reg, uint32_t value) override;

protected:
    int step_ = 8;  // of the device scan: function 0 only

private:
    int Select(uint16_t location, uint16_t reg);
};

// Configuration mechanism 2: enable port 0CF8h, forward port 0CFAh, data ports
// C000h-CFFFh. Keeps mechanism 1's device scan. Method 3.
class PciMechanism2Access : public PciMechanism1Access {
public:
    int Present(uint32_t* method) override;
    int ReadByte(uint16_t location, uint16_t reg, uint8_t* value) override;
    int ReadWord(uint16_t location, uint16_t reg, uint16_t* value) override;
    int ReadDword(uint16_t location, uint16_t reg, uint32_t* value) override;
    int WriteByte(uint16_t location, uint16_t reg, uint8_t value) override;
    int WriteWord(uint16_t location, uint16_t reg, uint16_t value) override;
    int WriteDword(uint16_t location, uint16_t reg, uint32_t value) override;

private:
    // Selects the device's function and gives its data port, or a nonzero result.
    int Select(uint16_t location, uint16_t reg, uint16_t* port);
};

}  // namespace kvh
