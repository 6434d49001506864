// The PCI FPGA of a board (first window): configuration of the application FPGA from the
// firmware container, the board's I2C master, its core version and, in PciChipDig, the
// pixel clock synthesizers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hw/log_reg.h"
#include "hw/xilinx_chip.h"

class CY22395Vix7;
class FirmwareContainer;
class IcdPll;
class XilinxI2c;

inline constexpr const char* kKeepFirmware = "KEEP_FIRMWARE";
inline constexpr const char* kDefaultFirmwareContainer = "m4k2.frw";
inline constexpr const char* kDependFileName = "depend.bin";
inline constexpr const char* kFirmwareUploadMutex = "KV_FIRMWARE_UPLOD7_MUTEX";
inline constexpr int kFirmwareNameLength = 80;

class PciChip : public XilinxChip {
public:
    static constexpr int kAutoWriteSlots = 4;
    static constexpr int kInitReadyReads = 10;  // the first read and nine more
    static constexpr int kDoneReads = 10;       // likewise for the end of configuration

    // `bar0` is the mapped first window; `revisions` (borrowed) receives "Core" now and
    // "Rev" when firmware is loaded; `requestedName` (borrowed, may be null) is the board's
    // firmware name buffer: empty for the default container, a file name relative to the
    // library's directory, or "KEEP_FIRMWARE".
    PciChip(uintptr_t bar0, RevisionList* revisions, char* requestedName);
    ~PciChip() override;

    // Chooses the fitting bitstream of the container and configures the application FPGA
    // with it (or, for "KEEP_FIRMWARE", only identifies it), then enables the FPGA.
    // Serialised across processes by "KV_FIRMWARE_UPLOD7_MUTEX". Raises -99 (the FPGA
    // did not become ready, stayed busy or reported a configuration error), -101 (no entry
    // fits), -102 (a requested file does not open, or a container is damaged or fails its
    // checksum) or 0 (a container without "depend" entry).
    virtual void LoadFirmware(const char* defaultName);

    // Names the I2C device addresses whose writes would go to deferred-write slot `slot`
    // (0..3). The I2C master of this library performs every write at once and no part of
    // the library fills the list; it is kept for callers that name one. Raises -24 for a
    // bad slot or count; gives 0.
    virtual int SetAutoWrite(int slot, const uint8_t* devices, int count);
    const std::vector<uint8_t>& AutoWriteDevices(int slot) const;

    // Entry name without version and ".bin" ("m4k2_cl"); empty before a load succeeded.
    const char* LoadedFirmwareName() const { return loadedName_; }

    XilinxI2c& I2c() { return *i2c_; }

    // The core version as the chip reported it at construction.
    uint32_t CoreMajor() const { return coreMajor_; }
    uint32_t CoreMinor() const { return coreMinor_; }

    LongLogReg& SlaveEnable() { return slaveEnable_; }

private:
    struct Choice;
    void ResetApplicationFpga();
    Choice ChooseEntry(const FirmwareContainer& container, const FirmwareContainer& depend);
    void SendConfiguration(std::span<const uint8_t> data);

    char* requestedName_;
    char loadedName_[kFirmwareNameLength] = {};
    uint32_t coreMajor_ = 0;
    uint32_t coreMinor_ = 0;
    LongLogReg progBusy_;
    LongLogReg initReady_;
    LongLogReg configError_;
    LongLogReg configData_;
    LongLogReg configAck_;
    LongLogReg slaveEnable_;
    LongLogReg coreVersionMajor_;
    LongLogReg coreVersionMinor_;
    std::unique_ptr<XilinxI2c> i2c_;
    std::array<std::unique_ptr<LongLogReg>, kAutoWriteSlots> autoWriteList_;
    std::array<std::vector<uint8_t>, kAutoWriteSlots> autoWriteDevices_;
};

// The PCI FPGA of this board family, with its two clocks: on a CY22395 at I2C address
// 0xD2 when one answers, else on the ICD2061A-type synthesizer the FPGA programs.
class PciChipDig : public PciChip {
public:
    static constexpr double kPixelClockHz = 14290000.0;
    static constexpr double kSecondClockHz = 66000000.0;

    // Raises like the synthesizers: -99 for I2C or programmer failures.
    PciChipDig(uintptr_t bar0, RevisionList* revisions, char* requestedName);
    ~PciChipDig() override;

    IcdPll& PixelClock() { return *pixelClock_; }
    IcdPll& SecondClock() { return *secondClock_; }
    // Null on boards without the CY22395.
    CY22395Vix7* Synthesizer() { return synthesizer_.get(); }

private:
    std::unique_ptr<CY22395Vix7> synthesizer_;
    std::unique_ptr<IcdPll> pixelClock_;
    std::unique_ptr<IcdPll> secondClock_;
};

// Whether a memory module is fitted: its presence-detect memory at I2C address 0xA0 names
// SDRAM and its checksum (byte 63) is right. A board without module has no device there.
bool IsSoDimmPresent(PciChip& chip);
