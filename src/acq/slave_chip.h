// The application FPGA of a board (second window): the camera input stage. Creating its
// chip object configures the FPGA through the PCI FPGA; Init creates the input
// synchronisation blocks and the DMA channels. Selecting a camera programs the camera's
// signal options and named register fields into it; the timing manager drives its timing
// generator and channels during acquisition.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hw/log_reg.h"
#include "hw/user_register_list.h"
#include "hw/xilinx_chip.h"
#include "hw/xilinx_hw_access.h"

class CameraLink7;
class HardwareDescriptor7;
class XilinxDmaChannel;
class InputSync;
class PciChipDig;
class RevisionList;

// A named register field a camera defines: its register's byte offset, bit range and the
// value written when the camera is selected (negative: none).
struct UserRegisterSpec {
    std::string name;  // empty: unused; the list ends at the first empty name
    int32_t number = -1;
    int32_t highBit = -1;
    int32_t lowBit = -1;
    int32_t defaultValue = -1;
};

// What the input stage takes from a camera type when it is selected.
struct CameraSignals {
    static constexpr int kUserRegisters = 16;

    bool fFrEnActHigh = false;
    bool fLnEnActHigh = false;
    bool fEnActiveArea = false;
    bool fEnDataValid = false;
    int32_t SigStd = 0;
    int32_t CCxSel = 170;
    int32_t ClockShift = 0;
    int32_t fEnExpose = 0;
    int32_t fEnPrin = 0;
    int32_t fEnTrigout = 0;
    int32_t TriginOpt = 0;
    int32_t TiginTTL = 0;
    int32_t ContrMode = 0;
    int32_t TriginSelect = 0;
    bool fTriggerActiveHigh = false;
    bool fPrinActiveHigh = false;
    bool fExpActiveHigh = false;
    int32_t TimeBaseSelect = 0;
    int32_t ContrOut = 0;
    bool fLineScan = false;
    bool fEnNrOfLines = false;
    std::array<UserRegisterSpec, kUserRegisters> userRegisters;
};

class SlaveChip : public XilinxChip {
public:
    // Builds the register set over `registerCount` registers of `window` and the fields;
    // accesses no register. `pci` and `revisions` are borrowed.
    SlaveChip(uintptr_t window, uint32_t registerCount, PciChipDig* pci, int channelCount,
              int syncCount, RevisionList* revisions);
    /* 0 */ ~SlaveChip() override;

    // Line selectors, input control and a reset pulse of the input logic, then waits up to
    // about a millisecond for the ready bit (a ready bit that never comes is not reported).
    /* 1 */ virtual void Init();
    // Run bit of DMA channel n at bit 8n; with fewer than two synchronisation blocks any
    // running channel gives 1.
    /* 2 */ virtual int GetRunningChannels();
    /* 3 */ virtual void SetActiveArea(int x, int y, int width, int height);
    /* 4 */ virtual void ResetChannelCounter(int channel);
    /* 5 */ virtual void ResetAllCounters();
    /* 6 */ virtual int Reserved6() { return 0; }
    /* 7 */ virtual void SetStartMode(bool continuous);
    // Reset pulse with a wait and up to about ten milliseconds for the ready bit.
    /* 8 */ virtual void ResetInputLogic();

    PciChipDig* Pci() const { return pci_; }
    int ChannelCount() const { return channelCount_; }
    // DMA channel n (borrowed from the chip), or null before Init and for n out of range.
    XilinxDmaChannel* Channel(int n) const;
    int SyncCount() const { return syncCount_; }
    InputSync* Sync(int index) const { return syncs_[static_cast<size_t>(index)].get(); }
    // Whole channel status register (run bits of all channels).
    LongLogReg& ChannelStatus() { return dmaStatus_; }

protected:
    // Reads the ready bit until it is 1: the first read and at most `moreReads` more, 100 µs
    // apart. True when it came.
    bool WaitInputReady(int moreReads);

    PciChipDig* pci_;
    LongLogReg dmaStatus_;
    LongLogReg inputReset_;
    LongLogReg inputReady_;
    LongLogReg globalStat24_;
    LongLogReg chipClosed_;
    LongLogReg inputControl1_;
    struct LineSelector {
        std::array<std::unique_ptr<LongLogReg>, 3> flags;
        std::unique_ptr<LongLogReg> selector;
    };
    std::array<LineSelector, 12> lineSelectors_;
    int channelCount_;
    std::vector<std::unique_ptr<XilinxDmaChannel>> channels_;
    std::vector<std::unique_ptr<InputSync>> syncs_;
    int syncCount_;
};

class SlaveChipDig : public SlaveChip {
public:
    SlaveChipDig(uintptr_t window, uint32_t registerCount, PciChipDig* pci,
                 HardwareDescriptor7* descriptor, int channelCount, int syncCount,
                 RevisionList* revisions);
    ~SlaveChipDig() override;

    void Init() override {}
    /*  9 */ virtual void SetGeneratorMode(int mode, int start, int lines) = 0;
    /* 10 */ virtual void SetCamera(const CameraSignals& camera) = 0;
    /* 11 */ virtual void LoadTiming(const uint32_t (&values)[7], int start) = 0;
    /* 12 */ virtual void ConfigureSoDimm() = 0;
    /* 13 */ virtual CameraLink7* OpenSerialPort(uint32_t baud, int32_t boardLocation = 0) = 0;

    XilinxWrOnlyHwAccess& Parameters() { return *parameters_; }
    LongLogReg& DataModeField() { return dataMode_; }
    LongLogReg& OutputsA() { return outputsA_; }
    LongLogReg& TriggerInputSelect() { return triggerInput_; }
    LongLogReg& OutputsB() { return outputsB_; }
    LongLogReg& UpdateHold() { return updateHold_; }
    UserRegisterList& UserRegisters() { return userRegisters_; }
    HardwareDescriptor7* Descriptor() const { return descriptor_; }

protected:
    std::unique_ptr<XilinxWrOnlyHwAccess> parameters_;
    LongLogReg dataMode_;
    LongLogReg outputsA_;
    LongLogReg triggerInput_;
    LongLogReg outputsB_;
    LongLogReg updateHold_;
    HardwareDescriptor7* descriptor_;
    UserRegisterList userRegisters_;
};

class SlaveChip7 : public SlaveChipDig {
public:
    static constexpr int kChannels = 3;
    static constexpr int kSyncBlocks = 1;

    // Builds the register sets and fields, then configures the application FPGA through
    // `pci` with the firmware the dependency rules choose ("KV_FIRMWARE_UPLOD7_MUTEX" held
    // meanwhile). A failed load raises its error (-99, -101, -102 or 0).
    SlaveChip7(uintptr_t window, uint32_t registerCount, PciChipDig* pci,
               HardwareDescriptor7* descriptor, int channelCount, int syncCount,
               RevisionList* revisions);
    // Channels and synchronisation blocks go, the serial port is released and the chip
    // is marked as no longer driven.
    ~SlaveChip7() override;

    // Input logic, synchronisation blocks and DMA channels; called once after construction.
    void Init() override;
    // Timing generator mode (composed, sent with the next write of its register), start
    // flag, and line counting: enabled with `lines` when lines >= 1, else disabled with the
    // count left as it is.
    void SetGeneratorMode(int mode, int start, int lines) override;
    // Signal polarities and options, signal standard, trigger wiring, control outputs and
    // the camera's named register fields. A named field whose register or bits lie outside
    // the window raises -24.
    void SetCamera(const CameraSignals& camera) override;
    // T0..T6 into the timing generator while its update hold is set.
    void LoadTiming(const uint32_t (&values)[7], int start) override;
    // Programs the memory controller from the module's presence-detect data and enables
    // it; raises code 0 for a module it cannot drive (-99 for I2C failures).
    void ConfigureSoDimm() override;
    // Selects the serial signal standard and makes the Camera Link port at `baud`.
    CameraLink7* OpenSerialPort(uint32_t baud, int32_t boardLocation = 0) override;

    CameraLink7* SerialPort() const { return serialPort_.get(); }
    HardwareAccess* DmaRegisters() const { return dmaRegisters_; }
    // Version of the running application firmware.
    uint32_t FirmwareMajor() { return firmwareMajor_.Read(kReadHardware); }
    uint32_t FirmwareMinor() { return firmwareMinor_.Read(kReadHardware); }

private:
    // Camera signal options (0x000) and the rest of the map.
    LongLogReg frameValidHigh_, lineValidHigh_, activeAreaEnable_, dataValidEnable_;
    LongLogReg signalStandard_;
    LongLogReg firmwareMajor_, firmwareMinor_;
    LongLogReg ccxSel_, clockShift_, enExpose_, enPrin_, enTrigout_, triginOpt_, tiginTtl_,
        contrMode_, triggerActiveHigh_, prinActiveHigh_, expActiveHigh_, timeBaseSelect_;
    std::array<std::unique_ptr<LongLogReg>, 7> timingValues_;
    LongLogReg timingStart_;
    LongLogReg enNrOfLines_, lineScan_, lineCount_;
    LongLogReg memEnable_, memCasLatency_, memRefresh_, memRowPrecharge_, memRowToColumn_,
        memTwoRows_, memRowCode_, memColumnCode_;
    HardwareAccess* dmaRegisters_ = nullptr;
    std::unique_ptr<CameraLink7> serialPort_;
};
