/*
 * Programs one FPGA through bit fields laid over a register window: input reset, camera signals,
 * timing values, memory controller and serial port. The SlaveChip7 constructor prepares the fields
 * and has the PCI chip load firmware; Init then creates the input syncs and DMA channels. Until
 * Init has run those lists are empty, so the calls that loop over them do nothing. SetCamera
 * leaves the timing stopped, and LoadTiming or SetGeneratorMode starts it with a nonzero start
 * argument, so they belong after it.
 */
#include "acq/slave_chip.h"

#include <cstdio>

#include "acq/hardware_descriptor.h"
#include "acq/xilinx_dma_channel.h"
#include "base/grabber_err.h"
#include "driver/drv_functions.h"
#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "hw/input_sync.h"
#include "hw/pci_chip.h"
#include "hw/xilinx_i2c.h"
#include "platform/named_mutex.h"
#include "serial/camera_link.h"

using namespace app_regs;

namespace {
[[noreturn]] void Fail(int line, const char* message = nullptr) {
    RaiseGrabberErr(0, "xilinx7", line, message);
}

constexpr uint32_t kReadyWait_us = 100;
constexpr int kInitReadyReads = 10;
constexpr int kResetReadyReads = 100;

// Presence-detect memory of the SO-DIMM and the bytes of its JEDEC SDRAM layout we use.
constexpr uint8_t kPresenceDetect = 0xA0;
constexpr int kSpdBytes = 64;
constexpr int kSpdRowBits = 3;
constexpr int kSpdColumnBits = 4;
constexpr int kSpdRanks = 5;
constexpr int kSpdVoltage = 8;
constexpr int kSpdRefresh = 12;
constexpr int kSpdDeviceWidth = 13;
constexpr int kSpdBanks = 17;
constexpr int kSpdCasLatencies = 18;
constexpr int kSpdDeviceAttributes = 22;
constexpr int kSpdRowPrecharge = 27;
constexpr int kSpdRowToColumn = 29;
constexpr int kSpdRankDensity = 31;

// Clocks of the memory controller for a time in ns, one clock of margin.
uint32_t MemoryClocks(uint8_t ns) {
    // ns / 1000 is microseconds, and microseconds times MHz are clocks; the cast drops the
    // fraction after 1 is added. With a 100 MHz clock, for example, 20 ns gives 2 + 1 = 3 and 15
    // ns gives 1.5 + 1, cut to 2.
    return static_cast<uint32_t>(ns / 1000.0 * kMemoryClockMHz + 1.0);
}

// v & (v - 1) clears the lowest set bit: 0x20 leaves 0, 0x30 leaves 0x20. Zero is excluded by
// itself because it would also leave 0.
bool OneBitSet(uint8_t v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

// ---- SlaveChip -----------------------------------------------------------------------

SlaveChip::SlaveChip(uintptr_t window, uint32_t registerCount, PciChipDig* pci, int channelCount,
                     int syncCount, RevisionList* revisions)
    : XilinxChip(window, registerCount, revisions),
      pci_(pci),
      dmaStatus_(regs_.get(), dma_regs::kStatus, 31, 0),
      inputReset_(regs_.get(), InputReset),
      inputReady_(regs_.get(), InputReady),
      globalStat24_(regs_.get(), GlobalStat24),
      chipClosed_(regs_.get(), ChipClosed),
      inputControl1_(regs_.get(), InputControl1),
      channelCount_(channelCount),
      syncCount_(syncCount) {
    for (uint32_t k = 0; k < kLineSelectorRegisters; ++k) {
        for (uint32_t j = 0; j < kLineSelectorsPerRegister; ++j) {
            LineSelector& s = lineSelectors_[k * kLineSelectorsPerRegister + j];
            for (uint32_t f = 0; f < 3; ++f)
                s.flags[f] = std::make_unique<LongLogReg>(regs_.get(), LineSelectorFlag(k, j, f));
            s.selector = std::make_unique<LongLogReg>(regs_.get(), app_regs::LineSelector(k, j));
        }
    }
}

SlaveChip::~SlaveChip() = default;

// Reads once and then up to moreReads times more, with 100 us before each repeat: Init's 10 gives
// at most 11 reads and about 1 ms of waiting, the 100 of ResetInputLogic about 10 ms. Both drop
// the result, so an input stage that stays busy raises no error there.
bool SlaveChip::WaitInputReady(int moreReads) {
    for (int read = 0;; ++read) {
        if (inputReady_.Read(kReadRefresh) != 0) return true;
        if (read == moreReads) return false;
        DrvWait_us(kReadyWait_us);
    }
}

void SlaveChip::Init() {
    for (LineSelector& s : lineSelectors_) {
        for (auto& flag : s.flags) flag->Write(0, 0);
        s.selector->Write(kLineSelectorInit, 1);
    }
    inputControl1_.Write(0, 1);
    globalStat24_.Write(0, 0);
    inputReset_.Write(1, 1);
    inputReset_.Write(0, 1);
    (void)WaitInputReady(kInitReadyReads);
}

XilinxDmaChannel* SlaveChip::Channel(int n) const {
    if (n < 0 || static_cast<size_t>(n) >= channels_.size()) return nullptr;
    return channels_[static_cast<size_t>(n)].get();
}

// One byte per channel, its lowest bit set while the channel runs: channels 0 and 2 give
// 0x00010001. With fewer than two syncs the answer shrinks to 1, whichever channel runs.
int SlaveChip::GetRunningChannels() {
    int running = 0;
    for (size_t n = 0; n < channels_.size(); ++n)
        if (channels_[n]->IsRunning()) running |= 1 << (8 * n);
    if (syncCount_ < 2 && running != 0) running = 1;
    return running;
}

void SlaveChip::SetActiveArea(int x, int y, int width, int height) {
    for (auto& sync : syncs_) sync->SetActiveArea(x, y, width, height);
}

void SlaveChip::ResetChannelCounter(int channel) {
    if (XilinxDmaChannel* c = Channel(channel)) c->ResetFrameCounter();
}

void SlaveChip::ResetAllCounters() {
    for (auto& c : channels_) c->ResetFrameCounter();
}

void SlaveChip::SetStartMode(bool continuous) {
    for (auto& c : channels_) c->SetMode(continuous);
}

// Init's pulse with a pause: reset is held for 100 us, and the wait for ready may last ten times
// longer. Line selectors and control fields keep their settings.
void SlaveChip::ResetInputLogic() {
    inputReset_.Write(1, 1);
    DrvWait_us(kReadyWait_us);
    inputReset_.Write(0, 1);
    (void)WaitInputReady(kResetReadyReads);
}

// ---- SlaveChipDig --------------------------------------------------------------------

SlaveChipDig::SlaveChipDig(uintptr_t window, uint32_t registerCount, PciChipDig* pci,
                           HardwareDescriptor7* descriptor, int channelCount, int syncCount,
                           RevisionList* revisions)
    : SlaveChip(window, registerCount, pci, channelCount, syncCount, revisions),
      parameters_(std::make_unique<XilinxWrOnlyHwAccess>(window, kParameterRegisterCount)),
      dataMode_(regs_.get(), DataMode),
      outputsA_(regs_.get(), app_regs::OutputsA),
      triggerInput_(regs_.get(), TriginSelect),
      outputsB_(regs_.get(), app_regs::OutputsB),
      updateHold_(regs_.get(), app_regs::UpdateHold),
      descriptor_(descriptor) {}

SlaveChipDig::~SlaveChipDig() = default;

// ---- SlaveChip7 ----------------------------------------------------------------------

SlaveChip7::SlaveChip7(uintptr_t window, uint32_t registerCount, PciChipDig* pci,
                       HardwareDescriptor7* descriptor, int channelCount, int syncCount,
                       RevisionList* revisions)
    : SlaveChipDig(window, registerCount, pci, descriptor, channelCount, syncCount, revisions),
      frameValidHigh_(regs_.get(), FrameValidHigh),
      lineValidHigh_(regs_.get(), LineValidHigh),
      activeAreaEnable_(regs_.get(), ActiveAreaEnable),
      dataValidEnable_(regs_.get(), DataValidEnable),
      signalStandard_(regs_.get(), SignalStandard),
      firmwareMajor_(regs_.get(), app_regs::FirmwareMajor),
      firmwareMinor_(regs_.get(), app_regs::FirmwareMinor),
      ccxSel_(regs_.get(), CCxSel),
      clockShift_(regs_.get(), ClockShift),
      enExpose_(regs_.get(), EnExpose),
      enPrin_(regs_.get(), EnPrin),
      enTrigout_(regs_.get(), EnTrigout),
      triginOpt_(regs_.get(), TriginOpt),
      tiginTtl_(regs_.get(), TiginTTL),
      contrMode_(regs_.get(), ContrMode),
      triggerActiveHigh_(regs_.get(), TriggerActiveHigh),
      prinActiveHigh_(regs_.get(), PrinActiveHigh),
      expActiveHigh_(regs_.get(), ExpActiveHigh),
      timeBaseSelect_(regs_.get(), TimeBaseSelect),
      timingStart_(regs_.get(), TimingStart),
      enNrOfLines_(regs_.get(), EnNrOfLines),
      lineScan_(regs_.get(), LineScan),
      lineCount_(regs_.get(), LineCount),
      memEnable_(regs_.get(), MemEnable),
      memCasLatency_(regs_.get(), MemCasLatency),
      memRefresh_(regs_.get(), MemRefresh),
      memRowPrecharge_(regs_.get(), MemRowPrecharge),
      memRowToColumn_(regs_.get(), MemRowToColumn),
      memTwoRows_(regs_.get(), MemTwoRows),
      memRowCode_(regs_.get(), MemRowCode),
      memColumnCode_(regs_.get(), MemColumnCode) {
    if (!pci_) KV_RAISE_MSG(0, "SlaveChip7 needs the PCI FPGA chip");
    for (uint32_t k = 0; k < kTimingValueCount; ++k)
        timingValues_[k] = std::make_unique<LongLogReg>(regs_.get(), TimingValue(k));
    userRegisters_.Clear();
    // Held until the constructor returns, so that two uploads under this named mutex cannot
    // overlap, even from different processes.
    NamedMutexLock lock(kFirmwareUploadMutex);
    pci_->LoadFirmware(kDefaultFirmwareContainer);
}

SlaveChip7::~SlaveChip7() {
    // Cleared by hand because the syncs were given parameters_, a member of SlaveChipDig, while
    // syncs_ belongs to the SlaveChip level and would otherwise be destroyed after it.
    syncs_.clear();
    channels_.clear();
    serialPort_.reset();
    chipClosed_.Write(1, 1);
    userRegisters_.Clear();
}

void SlaveChip7::Init() {
    SlaveChip::Init();
    // Init may run again: what it built before is dropped, so channel and serial port pointers
    // fetched earlier are dead afterwards, and the port has to be opened anew.
    serialPort_.reset();
    syncs_.clear();
    for (int i = 0; i < syncCount_; ++i)
        syncs_.push_back(std::make_unique<InputSync7>(kSyncBlockStride * static_cast<uint32_t>(i),
                                                      parameters_.get(), regs_.get()));
    // The DMA registers lie in this window unless the descriptor puts them in the PCI
    // FPGA's, which no board of this family does.
    dmaRegisters_ = descriptor_ && descriptor_->LayoutFlag()
                        ? static_cast<HardwareAccess*>(&pci_->Registers())
                        : static_cast<HardwareAccess*>(regs_.get());
    channels_.clear();
    for (int n = 0; n < channelCount_; ++n)
        channels_.push_back(std::make_unique<XilinxDmaChannel7>(n, dmaRegisters_, descriptor_));
    chipClosed_.Write(0, 1);
}

// With lines below 1 only the limit is switched off, and lineCount_ keeps its old number.
// SetCamera writes the same mode, start and limit fields, so calling it later undoes what is set
// here.
void SlaveChip7::SetGeneratorMode(int mode, int start, int lines) {
    contrMode_.Write(static_cast<uint32_t>(mode), 0);
    timingStart_.Write(start != 0 ? 1 : 0, 1);
    if (lines >= 1) {
        lineCount_.Write(static_cast<uint32_t>(lines), 0);
        enNrOfLines_.Write(1, 1);
    } else {
        enNrOfLines_.Write(0, 1);
    }
}

void SlaveChip7::SetCamera(const CameraSignals& c) {
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    frameValidHigh_.Write(c.fFrEnActHigh, 0);
    lineValidHigh_.Write(c.fLnEnActHigh, 0);
    dataValidEnable_.Write(c.fEnDataValid, 0);
    activeAreaEnable_.Write(c.fEnActiveArea, 1);

    signalStandard_.Write(u(c.SigStd), 1);

    ccxSel_.Write(u(c.CCxSel), 0);
    clockShift_.Write(u(c.ClockShift), 0);
    enExpose_.Write(u(c.fEnExpose), 0);
    enPrin_.Write(u(c.fEnPrin), 0);
    enTrigout_.Write(u(c.fEnTrigout), 0);
    triginOpt_.Write(u(c.TriginOpt), 0);
    tiginTtl_.Write(u(c.TiginTTL), 0);
    contrMode_.Write(u(c.ContrMode), 0);
    triggerInput_.Write(u(c.TriginSelect), 0);
    triggerActiveHigh_.Write(c.fTriggerActiveHigh, 0);
    prinActiveHigh_.Write(c.fPrinActiveHigh, 0);
    expActiveHigh_.Write(c.fExpActiveHigh, 0);
    timeBaseSelect_.Write(u(c.TimeBaseSelect), 1);

    outputsB_.Write(u(c.ContrOut), 0);
    timingStart_.Write(0, 1);

    lineScan_.Write(c.fLineScan, 0);
    enNrOfLines_.Write(c.fEnNrOfLines, 1);

    userRegisters_.Clear();
    userRegisters_.Reset(CameraSignals::kUserRegisters);
    for (int i = 0; i < CameraSignals::kUserRegisters; ++i) {
        const UserRegisterSpec& r = c.userRegisters[static_cast<size_t>(i)];
        // The first empty name ends the list; entries after it are ignored even if filled.
        if (r.name.empty()) break;
        // A database entry without a usable register would otherwise make a field over
        // memory outside the window or with a meaningless mask.
        if (r.number < 0 || static_cast<uint32_t>(r.number) / 4 >= regs_->Count() || r.lowBit < 0 ||
            r.highBit > 31 || r.lowBit > r.highBit) {
            // Raising here leaves the camera signals and the user registers before this one
            // already written. The name is cut to 40 characters to keep the message within the
            // buffer.
            char text[80];
            std::snprintf(text, sizeof text, "user register %d (%.40s) out of range", i + 1,
                          r.name.c_str());
            KV_RAISE_MSG(-24, text);
        }
        // The number is a byte offset, four to a register, as the check above shows: 0x40 is
        // register 16 and needs a window of at least 17.
        auto field =
            std::make_unique<LongLogReg>(regs_.get(), u(r.number), static_cast<uint8_t>(r.highBit),
                                         static_cast<uint8_t>(r.lowBit));
        // A negative default means none: the register keeps what it holds.
        if (r.defaultValue >= 0) field->Write(u(r.defaultValue), 1);
        userRegisters_.Add(r.name.c_str(), std::move(field));
    }
}

void SlaveChip7::LoadTiming(const uint32_t (&values)[7], int start) {
    // UpdateHold brackets the timing values and the start flag, so it has to be cleared last. The
    // array reference in the signature admits only arrays of exactly seven values.
    updateHold_.Write(1, 1);
    for (uint32_t k = 0; k < kTimingValueCount; ++k) timingValues_[k]->Write(values[k], 1);
    timingStart_.Write(start != 0 ? 1 : 0, 1);
    updateHold_.Write(0, 1);
}

void SlaveChip7::ConfigureSoDimm() {
    uint8_t spd[kSpdBytes] = {};
    // The first reading after power-up is not trusted; the second one is used.
    pci_->I2c().Read(0, spd, kSpdBytes, kPresenceDetect, -1);
    pci_->I2c().Read(0, spd, kSpdBytes, kPresenceDetect, -1);

    // Among other things this asks for four banks and a single density bit, since two bits would
    // describe ranks of different sizes. Fail does not return, so no controller field is written
    // for a module turned away here.
    if (spd[kSpdVoltage] != 1 || (spd[kSpdDeviceWidth] & 0x80) != 0 ||
        !OneBitSet(spd[kSpdRankDensity]) || (spd[kSpdDeviceAttributes] & 0x08) == 0 ||
        spd[kSpdBanks] != 4)
        Fail(__LINE__);

    // Latency 3 wins when the module offers both: 0x06 has the bits for 3 and 2, and 3 is written.
    if (spd[kSpdCasLatencies] & 0x04)
        memCasLatency_.Write(3, 1);
    else if (spd[kSpdCasLatencies] & 0x02)
        memCasLatency_.Write(2, 1);

    double refresh_us = 0.0;
    // The mask keeps the refresh rate code and drops the bits above it: 0x81 is read as 1, so 3.9
    // us.
    switch (spd[kSpdRefresh] & 0x0F) {
        case 0:
            refresh_us = 15.62;
            break;
        case 1:
            refresh_us = 3.9;
            break;
        case 2:
            refresh_us = 7.8;
            break;
        case 3:
        case 4:
        case 5:
            refresh_us = 25.4;
            break;
        default:
            Fail(__LINE__);
    }
    // Tenths of a microsecond plus 1, cut to a whole number: 15.62 gives 157, 3.9 gives 40 and
    // 25.4 gives 255.
    memRefresh_.Write(static_cast<uint32_t>(refresh_us * 10.0 + 1.0), 0);
    memRowToColumn_.Write(MemoryClocks(spd[kSpdRowToColumn]), 0);
    memRowPrecharge_.Write(MemoryClocks(spd[kSpdRowPrecharge]), 1);

    // Row, column and rank counts are written as the distance from the smallest accepted value: 13
    // row bits give 2, 9 column bits give 1, two ranks give 1. A count outside the cases raises
    // when the timings are already written.
    switch (spd[kSpdRowBits]) {
        case 11:
        case 12:
        case 13:
        case 14:
            memRowCode_.Write(spd[kSpdRowBits] - 11u, 0);
            break;
        default:
            Fail(__LINE__);
    }
    switch (spd[kSpdColumnBits]) {
        case 8:
        case 9:
        case 10:
            memColumnCode_.Write(spd[kSpdColumnBits] - 8u, 0);
            break;
        default:
            Fail(__LINE__);
    }
    switch (spd[kSpdRanks]) {
        case 1:
        case 2:
            memTwoRows_.Write(spd[kSpdRanks] - 1u, 1);
            break;
        default:
            Fail(__LINE__);
    }
    // Comes last, so the memory is not enabled unless the checks above have passed.
    memEnable_.Write(1, 1);
}

// Replaces the signal standard SetCamera may have set. The old port is destroyed before the new
// one is built, so the two never share the registers. The chip keeps ownership: the pointer is
// good until the next open, the next Init or the end of the chip.
CameraLink7* SlaveChip7::OpenSerialPort(uint32_t baud, int32_t boardLocation) {
    signalStandard_.Write(kSerialSignalStandard, 1);
    serialPort_.reset();
    serialPort_ = std::make_unique<CameraLink7>(regs_.get(), baud, boardLocation);
    return serialPort_.get();
}
