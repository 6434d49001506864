#include "acq/timing_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "acq/frame_buffer.h"
#include "acq/irq_events.h"
#include "acq/slave_chip.h"
#include "acq/xilinx_dma_channel.h"
#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "camera/board_settings.h"
#include "camera/camera_record.h"
#include "camera/formula.h"
#include "camera/settings_block.h"
#include "driver/drv_functions.h"
#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "hw/icd_pll.h"
#include "hw/pci_chip.h"

namespace {

constexpr int kFormulaVariables = 10;
constexpr uint32_t kMaxLineCount = 0x3FFF;  // the line counter's 14 bits
// Waiting for stopped channels to end the frame they were writing: 200 ms at most.
constexpr int kHaltPolls = 4000;
constexpr uint32_t kHaltPoll_us = 50;

// Value of formula `slot`, or 0 without one; code 0, naming formula and camera, when it
// fails or gives a value the board cannot use.
double Formula(const CameraRecord& camera, int slot, const double* variables) {
    return camera.FormulaValue(slot, variables, kFormulaVariables);
}

int64_t BaseValue(const int64_t (&d)[6], int32_t dep) {
    // A dependency outside the table has no base.
    return dep >= 0 && dep < 6 ? d[dep] : 0;
}

}  // namespace

TimingValues ComputeTiming(const CameraRecord& c, const SettingsBlock& block, double pixelClockHz) {
    const int64_t p0 = block.ScrPara[0], p1 = block.ScrPara[1], p2 = block.ScrPara[2];
    const int64_t d[6] = {0, p0, c.Interval, int64_t{c.Interval} - p0, p1, p2};
    int64_t t[7] = {
        BaseValue(d, c.ExposeStartDep) + c.ExposeStart,
        BaseValue(d, c.ExposeStopDep) + c.ExposeStop,
        BaseValue(d, c.PrinStartDep) + c.PrinStart,
        BaseValue(d, c.PrinStopDep) + c.PrinStop,
        BaseValue(d, c.TrigoutStartDep) + c.TrigoutStart,
        BaseValue(d, c.TrigoutStopDep) + c.TrigoutStop,
        BaseValue(d, c.IntervalDep) + c.Interval,
    };
    double v[kFormulaVariables] = {};
    v[2] = pixelClockHz / 1e6;
    v[3] = block.ExposureTime;
    v[4] = block.CycleTime;
    v[5] = static_cast<double>(p0);
    v[6] = static_cast<double>(p1);
    v[7] = static_cast<double>(p2);
    if (c.HasFormula(kConst0Calc)) v[0] = Formula(c, kConst0Calc, v);
    if (c.HasFormula(kConst1Calc)) v[1] = Formula(c, kConst1Calc, v);
    for (int k = 0; k < 6; ++k) {
        const double value = Formula(c, kExposeStartCalc + k, v) + 0.5;
        if (!std::isfinite(value) || std::fabs(value) > 1e12)
            KV_RAISE_MSG(0, "signal time out of range");
        t[k] += static_cast<int64_t>(std::trunc(value));
    }
    // Times that do not fit the generator's 32-bit registers would wrap into wrong edges.
    for (int64_t& x : t)
        if (x < 0 || x > int64_t{0xFFFFFFFF}) KV_RAISE_MSG(0, "signal time out of range");
    const int64_t latest = *std::max_element(t, t + 6);
    if (latest > t[6]) t[6] = latest + 1;
    if (t[6] > int64_t{0xFFFFFFFF}) KV_RAISE_MSG(0, "signal time out of range");

    TimingValues out;
    for (int k = 0; k < 7; ++k) out.t[k] = static_cast<uint32_t>(t[k]);
    if (c.HasFormula(kRealIntervalCalc))
        out.cycleTime_us = std::trunc(Formula(c, kRealIntervalCalc, v) + 0.5);
    else
        out.cycleTime_us = v[2] > 0 ? std::trunc(static_cast<double>(t[6]) / v[2] + 0.5) : 0.0;
    out.exposureTime_us = 0.0;
    if (c.HasFormula(kRealExposureCalc))
        out.exposureTime_us = std::trunc(Formula(c, kRealExposureCalc, v) + 0.5);
    return out;
}

TriggerSetup TriggerTable(int externalTrigger, const CameraRecord& camera,
                          const SettingsBlock& block) {
    const int frame = externalTrigger & 0xFF;
    const int line = (externalTrigger >> 8) & 0xFF;
    TriggerSetup s;
    s.start = camera.fStartTiming ? 1 : 0;
    const int64_t windowLines = int64_t{block.StartY} + block.SizeY;
    if (frame == 1 && line == 1) {
        s.generatorMode = 0;
        s.start = 1;
    } else if (frame == 1 && line == 2) {
        s.generatorMode = 1;
    } else if (frame == 2 && line == 1) {
        s.generatorMode = camera.fLineScan ? 3 : 1;
        if (camera.fLineScan) s.lines = static_cast<int>(windowLines);
    } else if (frame == 2 && line == 2) {
        s.generatorMode = 4;
        s.lines = static_cast<int>(windowLines);
    } else {
        KV_RAISE_MSG(-24, "trigger mode not supported");
    }
    if (s.lines != -1 && (windowLines < 1 || windowLines > kMaxLineCount))
        KV_RAISE_MSG(-24, "line count does not fit the line counter");
    return s;
}

int ComputeDataMode(int pixelSize, const bool (&hasBuffer)[4], int32_t dataModes,
                    const char* loadedFirmware) {
    int n = 0;
    while (n < 4 && hasBuffer[n]) ++n;
    int any = 0;
    for (bool b : hasBuffer) any += b ? 1 : 0;
    if (n > 0) {
        const auto byte =
            static_cast<int8_t>((static_cast<uint32_t>(dataModes) >> (8 * (n - 1))) & 0xFF);
        if (byte >= 0) return byte;
    }
    if (any != n) KV_RAISE_MSG(-97, "channels with buffers must start at channel 0");
    // No buffer at all: no column of the table, so no data mode (the caller's -24).
    if (n == 0) return -1;
    static const int kModes[6][4] = {{0, 1, 3, 3},    {4, 5, 6, -1},    {7, 8, -1, -1},
                                     {9, 10, -1, -1}, {11, 11, -1, -1}, {2, -1, -1, -1}};
    int row = -1;
    switch (pixelSize) {
        case 8:
            row = 0;
            break;
        case 10:
            row = 1;
            break;
        case 12:
            row = 2;
            break;
        case 16:
            row = 3;
            break;
        case 24:
            row = 4;
            break;
        case 32:
            row = 5;
            break;
        default:
            break;
    }
    int mode = row >= 0 ? kModes[row][n - 1] : -1;
    if (loadedFirmware && std::strcmp(loadedFirmware, "m4k2_cl") == 0) {
        if (pixelSize == 14 && n < 2) mode = 8;
        // One lookup, so 2 and 3 trade places instead of both ending as 3.
        switch (mode) {
            case 2:
                mode = 3;
                break;
            case 3:
                mode = 2;
                break;
            case 7:
                mode = 6;
                break;
            case 8:
                mode = 7;
                break;
            default:
                break;
        }
    }
    return mode;
}

int ComposeFrameCount(const uint32_t* counters, const bool* hasBuffer, int channels, int groups) {
    if (groups > 1) {
        uint32_t word = 0;
        for (int c = 0; c < channels && c < 4; ++c) word |= (counters[c] & 0xFF) << (8 * c);
        return static_cast<int>(word);
    }
    for (int c = 0; c < channels; ++c)
        if (hasBuffer[c]) return static_cast<int>(counters[c] & 0xFF);
    KV_RAISE_MSG(0, "no channel has a buffer");
}

// ---- TimingManager -------------------------------------------------------------------

TimingManager::TimingManager(TimingBoard& board, SlaveChip7& slave, PciChipDig& pci)
    : board_(board), slave_(slave), pci_(pci) {
    irq_ = std::make_unique<IrqEvents>(*this);
}

TimingManager::~TimingManager() {
    irq_.reset();
    StopChannels();
}

uint32_t TimingManager::RunningChannels() {
    uint32_t running = 0;
    for (int k = 0; k < ChannelCount(); ++k)
        if (Channel(k)->IsRunning()) running |= 1u << k;
    return running;
}

void TimingManager::HaltChannels(uint32_t mask) {
    for (int k = 0; k < ChannelCount(); ++k)
        if (mask & (1u << k)) Channel(k)->SetRun(false);
    // A channel stopped in the middle of a frame may still be fetching words of its
    // script; its script memory is rewritten or released only once it is done. The wait
    // is bounded, so a channel that never reports idle cannot hang the caller.
    for (int poll = 0; poll < kHaltPolls; ++poll) {
        bool busy = false;
        for (int k = 0; k < ChannelCount() && !busy; ++k)
            busy = (mask & (1u << k)) && Channel(k)->IsBusy();
        if (!busy) return;
        DrvWait_us(kHaltPoll_us);
    }
    LibraryLog().Trace(0, "DMA channel still busy after it was stopped");
}

void TimingManager::RunChannels(uint32_t mask) {
    // A camera frame that began between two writes would reach the first channels alone,
    // and they would take it cut for fewer channels. So the run bits go into the status
    // register's shadow first; the first flush writes them all, the others find nothing
    // left to write.
    HardwareAccess* regs = slave_.DmaRegisters();
    std::vector<RegFieldDef> runs;
    for (int k = 0; k < ChannelCount(); ++k) {
        if (!(mask & (1u << k))) continue;
        const XilinxDmaChannel& c = *Channel(k);
        runs.push_back(dma_regs::AtBit(dma_regs::RunBit, c.StatusRegister(), c.BitPosition()));
        LongLogReg(regs, runs.back()).Write(1, 0);
    }
    for (const RegFieldDef& run : runs) LongLogReg(regs, run).Flush();
}

void TimingManager::StopChannels() {
    uint32_t all = 0;
    for (int k = 0; k < ChannelCount(); ++k) all |= 1u << k;
    HaltChannels(all);
    if (irq_) irq_->HandOverEvents();  // gone while the manager is destroyed
    for (int k = 0; k < ChannelCount(); ++k) {
        // Events of the run that ended must not be reported as the next run's.
        Channel(k)->AcknowledgeEvents();
        Channel(k)->ReleaseBuffers();
    }
}

int TimingManager::GetState() {
    if (state_ == 1 && RunningChannels() == 0) state_ = 0;
    return state_;
}

BoardSettings& TimingManager::Settings() const {
    BoardSettings* s = board_.TimingSettings();
    if (!s) KV_RAISE_MSG(0, "board has no settings");
    return *s;
}

int TimingManager::ChannelCount() const {
    int n = 0;
    while (n < kMaxChannels && slave_.Channel(n)) ++n;
    return n;
}

XilinxDmaChannel* TimingManager::Channel(int k) const {
    return k < kMaxChannels ? slave_.Channel(k) : nullptr;
}

FrameBuffer* TimingManager::ChannelBuffer(int k) const {
    if (!Channel(k)) return nullptr;
    return Settings().Requested().channels[static_cast<size_t>(k)].Buffer();
}

int TimingManager::IsAcquiring() { return slave_.GetRunningChannels(); }

void TimingManager::WaitAcqEnd(const WaitPause& pause) {
    int frames = 0;
    for (int k = 0; k < ChannelCount(); ++k)
        if (FrameBuffer* b = ChannelBuffer(k)) frames = std::max(frames, b->Format().FrameCount);
    const int64_t polls = int64_t{1500} * frames;
    for (int64_t i = 0; i < polls; ++i) {
        if (!IsAcquiring()) return;
        // After the pause this object may be gone: it raises then, and nothing of it is
        // touched again.
        pause();
    }
    KV_RAISE(-23);
}

void TimingManager::SetWindow() {
    const SettingsBlock& b = Settings().Requested();
    slave_.SetActiveArea(b.StartX, b.StartY, b.SizeX, b.SizeY);
}

int TimingManager::TestField() {
    int result = 0;
    for (int k = 0; k < ChannelCount(); ++k) {
        FrameBuffer* b = ChannelBuffer(k);
        if (!b || !Channel(k)->IsRunning()) continue;
        const uint64_t frames = std::max<int64_t>(b->Format().FrameCount, 1);
        const uint32_t filling = static_cast<uint32_t>(Channel(k)->ReadFrameCounter() % frames);
        result |= static_cast<int>(((filling + 1) & 0xFF) << (8 * k));
    }
    if (slave_.SyncCount() < 2)
        for (int k = 0; k < 4; ++k)
            if ((result >> (8 * k)) & 0xFF) return (result >> (8 * k)) & 0xFF;
    return result;
}

int TimingManager::TestFrame() {
    int result = 0;
    for (int k = 0; k < ChannelCount(); ++k) {
        FrameBuffer* b = ChannelBuffer(k);
        if (!b) continue;
        const uint32_t control =
            Channel(k)->Disabler().Stopped()
                ? 0
                : slave_.DmaRegisters()->Read(dma_regs::ControlRegister(static_cast<uint32_t>(k)),
                                              0xFFFFFFFF, 0, kReadHardware);
        if (control & dma_regs::EventBit(dma_regs::kEventFrameEnd)) result |= 1 << (8 * k);
    }
    if (slave_.SyncCount() < 2 && result) return 1;
    return result;
}

// ---- TimingManagerDig ----------------------------------------------------------------

TimingManagerDig::TimingManagerDig(TimingBoard& board, SlaveChip7& slave, PciChipDig& pci)
    : TimingManager(board, slave, pci) {}

void TimingManagerDig::WaitAcqEnd(const WaitPause& pause) {
    const SettingsBlock& b = Settings().Requested();
    double t = cycleTime_ * 1e-6 * 2;
    if (Settings().Selected().fLineScan) t *= b.SizeY;
    t = std::clamp(t, 1.5, 30.0);
    int frames = 0;
    for (int k = 0; k < ChannelCount(); ++k)
        if (FrameBuffer* buffer = ChannelBuffer(k))
            frames = std::max(frames, b.channels[static_cast<size_t>(k)].format.FrameCount > 0
                                          ? b.channels[static_cast<size_t>(k)].format.FrameCount
                                          : buffer->Format().FrameCount);
    const auto polls = static_cast<int64_t>(t * 1000.0 * frames);
    for (int64_t i = 0; i < polls; ++i) {
        if (!IsAcquiring()) return;
        // After the pause this object may be gone: it raises then, and nothing of it is
        // touched again.
        pause();
    }
    KV_RAISE(-23);
}

void TimingManagerDig::SetWindow() {
    const SettingsBlock& b = Settings().Requested();
    const CameraRecord& c = Settings().Selected();
    const auto xDiv = static_cast<uint32_t>(std::max(c.XDiv, 1));
    const auto lm = static_cast<uint32_t>(std::max(c.LineMultipl, 1));
    const uint32_t x = static_cast<uint32_t>(b.StartX) / xDiv + static_cast<uint32_t>(c.StartX);
    const uint32_t y = (static_cast<uint32_t>(c.StartY) + static_cast<uint32_t>(b.StartY)) / lm;
    const uint32_t w = static_cast<uint32_t>(b.SizeX) / xDiv;
    const uint32_t h = static_cast<uint32_t>(b.SizeY) / lm - static_cast<uint32_t>(lineOffset_);
    // The active area's positions have 14 bits: a window beyond them would wrap round to
    // another part of the frame.
    constexpr uint64_t kLast = app_regs::SyncActiveXEnd.Mask() >> app_regs::SyncActiveXEnd.low;
    static_assert(kLast == app_regs::SyncActiveYEnd.Mask() >> app_regs::SyncActiveYEnd.low);
    if (uint64_t{x} + w > kLast || uint64_t{y} + h > kLast)
        KV_RAISE_MSG(-24, "window outside the input stage's range");
    slave_.SetActiveArea(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                         static_cast<int>(h));
}

void TimingManagerDig::BuildScripts() {
    const SettingsBlock& b = Settings().Requested();
    ScriptPlan plan;
    for (int k = 0; k < ScriptPlan::kChannels; ++k) {
        if (k < ChannelCount()) plan.buffers[k] = b.channels[static_cast<size_t>(k)].Buffer();
        plan.formats[k] = b.channels[static_cast<size_t>(k)].format;
        plan.dma[k] = Channel(k);
    }
    plan.camera = &Settings().Selected();
    plan.wide = wideScripts_;
    ChannelScript result[ScriptPlan::kChannels];
    ::BuildScripts(plan, result);
    std::copy(result, result + ScriptPlan::kChannels, scripts_);
}

void TimingManagerDig::LoadTiming() {
    const TimingValues v =
        ComputeTiming(Settings().Selected(), Settings().Requested(), pixelClock_);
    slave_.LoadTiming(v.t, startTiming_);
    cycleTime_ = v.cycleTime_us;
    exposureTime_ = v.exposureTime_us;
}

void TimingManagerDig::SetTriggerMode() {
    const SettingsBlock& b = Settings().Requested();
    const CameraRecord& c = Settings().Selected();
    const TriggerSetup s = TriggerTable(b.ExternalTrigger, c, b);
    startTiming_ = static_cast<uint8_t>(s.start);
    slave_.SetGeneratorMode(s.generatorMode, s.start, s.lines);
    slave_.TriggerInputSelect().Write(static_cast<uint32_t>(b.SyncPort), 1);
}

namespace {
bool WindowChanged(const SettingsBlock& r, const SettingsBlock& a) {
    if (r.StartX != a.StartX || r.StartY != a.StartY || r.SizeX != a.SizeX || r.SizeY != a.SizeY)
        return true;
    for (size_t k = 0; k < 3; ++k) {
        const ChannelRecord& nr = r.channels[k];
        const ChannelRecord& ar = a.channels[k];
        if (nr.format != ar.format) return true;
        if (nr.Buffer() != ar.Buffer()) {
            if (!nr.Buffer() || !ar.Buffer()) return true;
            if (!nr.Buffer()->ScriptValid(0)) return true;
        }
    }
    return false;
}
}  // namespace

void TimingManagerDig::Apply() {
    BoardSettings& s = Settings();
    const SettingsBlock& r = s.Requested();
    const SettingsBlock& a = s.Applied();
    // A new camera brings new formulas and limits: everything is set again.
    // After a failure part of the new settings may have reached the hardware: the next
    // Apply (the one that restores the applied settings, first) sets everything again.
    const bool all = r.loaded != 0 || s.Selected().name != s.Current().name || pixelClock_ <= 0 ||
                     partlyApplied_;
    bool clock = all, timing = all, window = all, trigger = all;
    if (!all) {
        clock =
            std::fabs(static_cast<double>(r.PixelClock) - static_cast<double>(a.PixelClock)) > 1.0;
        // The formulas read the script parameters, so new ones change the timing too.
        timing = r.ExposureTime != a.ExposureTime || r.CycleTime != a.CycleTime ||
                 r.ScrPara[0] != a.ScrPara[0] || r.ScrPara[1] != a.ScrPara[1] ||
                 r.ScrPara[2] != a.ScrPara[2];
        window = WindowChanged(r, a);
        trigger = r.ExternalTrigger != a.ExternalTrigger || r.SyncPort != a.SyncPort;
    }
    partlyApplied_ = true;
    if (clock) SetPixelClock();
    if (window) {
        // Running channels follow their scripts in memory the rebuild rewrites or
        // replaces: they stop for it and go on with the new scripts. After a failure they
        // stay in paused_ until the Apply that restores the applied settings.
        PauseRunning();
        // The scripts first: they refuse a window that a channel's buffer cannot hold,
        // before the input stage has taken it.
        BuildScripts();
        SetWindow();
        ResumePaused();
    }
    if (trigger) SetTriggerMode();
    if (clock || timing) LoadTiming();
    partlyApplied_ = false;
}

int TimingManagerDig::ScriptSet(int k) const {
    return scripts_[k].group >= 0 && scripts_[k].set >= 0 ? scripts_[k].set : 0;
}

void TimingManagerDig::PauseRunning() {
    const uint32_t running = RunningChannels();
    HaltChannels(running);
    paused_ |= running;
}

void TimingManagerDig::ResumePaused() {
    if (!paused_) return;
    // The channels with buffers may have changed; a data mode that does not fit them
    // refuses the change (the channels stay paused for the restore).
    const int dataMode = DataMode(Settings().Selected().PixelSize);
    if (dataMode < 0) KV_RAISE_MSG(-24, "no data mode for the camera and channels");
    const uint32_t paused = paused_;
    paused_ = 0;
    const SettingsBlock& r = Settings().Requested();
    uint32_t started = 0;
    for (int k = 0; k < ChannelCount(); ++k) {
        FrameBuffer* b = ChannelBuffer(k);
        if (!(paused & (1u << k)) || !b) continue;
        const int set = ScriptSet(k);
        // The frame counter says which frame of the ring comes next; the channel goes on
        // there, so the counter keeps naming the newest frame's slot.
        const auto frames = static_cast<uint32_t>(
            std::max(r.channels[static_cast<size_t>(k)].format.FrameCount, 1));
        const uint64_t next = Channel(k)->ReadFrameCounter() % frames;
        uint64_t address =
            next < b->FramesAllocated() ? b->FrameEntry(set, next) : FrameBuffer::kNoEntry;
        if (address == FrameBuffer::kNoEntry) address = b->ScriptAddress(set);
        if (address == ~0ull) continue;
        Channel(k)->SetScriptAddresses(XilinxDmaChannel::kNoAddress,
                                       static_cast<uint32_t>(address));
        Channel(k)->AttachTo(b);
        started |= 1u << k;
    }
    if (started) slave_.DataModeField().Write(static_cast<uint32_t>(dataMode), 1);
    RunChannels(started);
    // Channels left without a buffer stay stopped.
    if (!started) state_ = 0;
}

int TimingManagerDig::DataMode(int pixelSize) {
    bool has[4] = {};
    for (int k = 0; k < 4; ++k) has[k] = ChannelBuffer(k) != nullptr;
    return ComputeDataMode(pixelSize, has, Settings().Selected().DataModes,
                           pci_.LoadedFirmwareName());
}

void TimingManagerDig::Acquire(int mode) {
    if (mode == 3) {
        slave_.UpdateHold().Write(1, 1);
        slave_.UpdateHold().Write(0, 1);
        StopChannels();
        paused_ = 0;
        state_ = 0;
        return;
    }
    if (mode != 0 && mode != 1) KV_RAISE_MSG(-24, "acquisition mode");
    slave_.SetStartMode(mode == 1);
    // Only a continuous acquisition that really runs is changed in place; one the board
    // has ended starts anew.
    if (GetState() == 1) {
        state_ = mode;
        return;
    }
    // A single acquisition still running is cut off before its scripts are touched.
    HaltChannels(RunningChannels());
    paused_ = 0;
    slave_.ResetAllCounters();
    int started = 0;
    for (int k = 0; k < ChannelCount(); ++k) {
        FrameBuffer* b = ChannelBuffer(k);
        if (!b) continue;
        XilinxDmaChannel& d = *Channel(k);
        const int set = ScriptSet(k);
        if (!b->ScriptValid(set)) BuildScripts();
        const uint64_t address = b->ScriptAddress(set);
        if (address == ~0ull) KV_RAISE_MSG(-97, "channel has no script");
        d.SetRun(false);
        d.SetScriptAddresses(XilinxDmaChannel::kNoAddress, static_cast<uint32_t>(address));
        d.AttachTo(b);
        channelStates_[k] = mode;
        started |= 1 << k;
    }
    RunChannels(static_cast<uint32_t>(started));
    state_ = mode;
}

// ---- TimingManager7 ------------------------------------------------------------------

void TimingManager7::SetPixelClock() {
    const double f = Settings().Requested().PixelClock;
    const CameraRecord& c = Settings().Selected();
    if (f > c.MaxPixelClock * 1e6 + 1 || f < c.MinPixelClock * 1e6 - 1)
        KV_RAISE_MSG(-46, "pixel clock outside the camera's range");
    pixelClock_ = pci_.PixelClock().SetFrequency(f);
}

// ---- board set-up ----------------------------------------------------------------------

std::unique_ptr<BoardTiming> MakeTimingManager7(TimingBoard& board, SlaveChip7& slave,
                                                PciChipDig& pci) {
    return std::make_unique<TimingManager7>(board, slave, pci);
}
