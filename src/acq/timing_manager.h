// The timing manager of a board: turns the selected camera and the requested settings into
// the timing generator's signal times, the pixel clock, the trigger mode and input, the
// input stage's window and the channels' DMA scripts; starts, stops and waits for
// acquisition on the board's DMA channels, whose objects it owns.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "acq/board_timing.h"
#include "acq/dma_script.h"

class BoardSettings;
struct CameraRecord;
class IrqEvents;
class PciChipDig;
class SlaveChip7;
class XilinxDmaChannel;
struct SettingsBlock;

// The seven signal times and what follows from them.
struct TimingValues {
    uint32_t t[7] = {};
    double cycleTime_us = 0;
    double exposureTime_us = 0;
};

// Signal times for `camera` and `block` at the actual pixel clock `pixelClockHz`. Raises
// code 0 when a formula fails or a time falls outside 0 .. 2^32 - 1.
TimingValues ComputeTiming(const CameraRecord& camera, const SettingsBlock& block,
                           double pixelClockHz);

// Generator mode, start-timing flag and line count for a trigger word ("ExternalTrigger").
struct TriggerSetup {
    int generatorMode = 0;
    int start = 0;
    int lines = -1;  // none
};
// Raises -24 for a combination the generator cannot run, or a line count beyond 14 bits.
TriggerSetup TriggerTable(int externalTrigger, const CameraRecord& camera,
                          const SettingsBlock& block);

// The data mode for `pixelSize` with buffers on the channels of `hasBuffer` (raises -97
// for a gap; -1 when no channel has a buffer); `loadedFirmware` "m4k2_cl" translates the
// modes to that firmware's.
int ComputeDataMode(int pixelSize, const bool (&hasBuffer)[4], int32_t dataModes,
                    const char* loadedFirmware);

// kv_TestFrameCount from per-channel counters (already halved for field acquisition).
// Raises code 0 when no channel has a buffer in single-group operation.
int ComposeFrameCount(const uint32_t* counters, const bool* hasBuffer, int channels, int groups);

class TimingManager : public BoardTiming {
public:
    static constexpr int kMaxChannels = 4;

    TimingManager(TimingBoard& board, SlaveChip7& slave, PciChipDig& pci);
    ~TimingManager() override;

    int IsAcquiring() override;
    void WaitAcqEnd(const WaitPause& pause) override;
    virtual void SetWindow();
    // A continuous acquisition whose channels have all stopped (the board ended it) counts
    // as stopped.
    int GetState() override;
    virtual int TestField();
    virtual int TestFrame();
    void Apply() override {}

    double ActualPixelClock() const override { return pixelClock_; }
    double ActualExposureTime() const override { return exposureTime_; }
    double ActualCycleTime() const override { return cycleTime_; }

    // Channels and their buffers, for the frame counters and interrupt events.
    int ChannelCount() const;
    XilinxDmaChannel* Channel(int k) const;
    FrameBuffer* ChannelBuffer(int k) const;
    SlaveChip7& Slave() const { return slave_; }
    TimingBoard& Board() const { return board_; }
    IrqEvents& Irq() { return *irq_; }

protected:
    BoardSettings& Settings() const;
    // Run bits off, the events of the run acknowledged and the channels' buffer links
    // released.
    void StopChannels();
    // Run bits of the channels in `mask` (bit k: channel k) off, then a bounded wait until
    // none of them still writes a frame from its script.
    void HaltChannels(uint32_t mask);
    // Run bits of the channels in `mask` on, with one write of each status register: the
    // channels that share the lines of a frame begin with the same frame.
    void RunChannels(uint32_t mask);
    // Bit k set for every channel whose run bit is set.
    uint32_t RunningChannels();

    TimingBoard& board_;
    SlaveChip7& slave_;
    PciChipDig& pci_;
    int state_ = 0;
    int channelStates_[kMaxChannels] = {};
    double pixelClock_ = 0;
    double exposureTime_ = 0;
    double cycleTime_ = 0;
    uint8_t startTiming_ = 0;
    std::unique_ptr<IrqEvents> irq_;
};

class TimingManagerDig : public TimingManager {
public:
    TimingManagerDig(TimingBoard& board, SlaveChip7& slave, PciChipDig& pci);

    void WaitAcqEnd(const WaitPause& pause) override;
    void SetWindow() override;
    void BuildScripts();
    void Apply() override;
    int DataMode(int pixelSize) override;
    void Acquire(int mode) override;

protected:
    // Signal times from the requested block into the timing generator.
    void LoadTiming();
    void SetTriggerMode();
    // Script set channel `k` runs.
    int ScriptSet(int k) const;
    // Stops the running channels for a rebuild of their scripts (they are added to
    // paused_); ResumePaused starts them again on the new scripts at the frame their
    // counters stand at, so the ring and the counters go on.
    void PauseRunning();
    void ResumePaused();

    int lineOffset_ = 0;
    bool wideScripts_ = false;
    bool partlyApplied_ = false;  // an Apply failed half way
    uint32_t paused_ = 0;         // channels stopped for a rebuild of their scripts
    ChannelScript scripts_[ScriptPlan::kChannels];
};

class TimingManager7 : public TimingManagerDig {
public:
    using TimingManagerDig::TimingManagerDig;
    // Raises -46 outside the camera's range; the previous clock then stays.
    void SetPixelClock() override;
};

// The timing manager of a board of this library (board set-up).
std::unique_ptr<BoardTiming> MakeTimingManager7(TimingBoard& board, SlaveChip7& slave,
                                                PciChipDig& pci);
