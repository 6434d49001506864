/*
 * Turns writes to the timing registers into the times, mode and frame period the simulated board
 * runs with, and hands them to a triggered camera. The registers hold what was written last, while
 * a record in the board's shared state holds what was taken over: on release of the update hold,
 * or on a change of mode, start flag or line count without it. Trigger pulses, periodic or
 * requested by a caller, share one path that updates the record under the machine lock and asks
 * the camera for a frame after letting the lock go.
 */
#include "sim/timing_generator.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "sim/camera_model.h"
#include "sim/clock_synth.h"
#include "sim/dma_engine.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace {

using namespace app_regs;

SimTimingState& StateOf(SimBoard& board) { return board.State().timing.As<SimTimingState>(); }

bool TriggeredCamera(SimBoard& board) {
    return board.Description().camera.trigger == SimTriggerMode::Triggered;
}

// Periodic trigger pulses for a board, while this process has it.
class TriggerSource {
public:
    TriggerSource(SimBoard& board, int64_t period_us) : board_(board), period_us_(period_us) {
        thread_ = std::thread([this] { Run(); });
    }
    // The thread looks at quit_ only around its sleep, so the join can last about one trigger
    // period.
    ~TriggerSource() {
        quit_ = true;
        thread_.join();
    }

private:
    void Run() {
        // Deadlines are added up from one start time, so the time a pulse takes does not stretch
        // the period. The first pulse comes one full period after the start.
        auto next = std::chrono::steady_clock::now();
        while (!quit_) {
            next += std::chrono::microseconds(period_us_);
            std::this_thread::sleep_until(next);
            if (!quit_) SimTimingPulseTrigger(board_);
        }
    }
    SimBoard& board_;
    int64_t period_us_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

class SimTimingBlock : public RegBlock {
public:
    explicit SimTimingBlock(SimBoard& board) {
        rules_[0] = RegRule{kTimingControl, "TimingControl"};
        // Fills slots 1 to 7 with T0 to T6; the fixed slots 8 and 9 below rely on that count.
        for (uint32_t k = 0; k < kTimingValueCount; ++k)
            rules_[1 + k] = RegRule{kTimingValues + 4 * k, "TimingValue"};
        rules_[8] = RegRule{kTimingFlags, "TimingFlags"};
        rules_[9] = RegRule{kLineControl, "LineControl"};
        // Text that is not a number converts to 0 and, like a negative value, starts no thread.
        if (const char* env = std::getenv("KVVIX716_SIM_TRIGGER_US")) {
            const long long us = std::atoll(env);
            if (us > 0) source_ = std::make_unique<TriggerSource>(board, us);
        }
    }
    const char* Name() const override { return "timing"; }
    // Joins the trigger thread, which may be waiting for the machine lock inside a pulse; a caller
    // that holds the lock here would deadlock.
    void StopThreads() override { source_.reset(); }
    SimWindow Window() const override { return SimWindow::App; }
    std::span<const RegRule> Registers() const override { return rules_; }
    void Reset(SimBoard& board) override {
        std::memset(&StateOf(board), 0, sizeof(SimTimingState));
        board.State().timing.version = 1;
    }

    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t) override {
        const uint32_t flags = board.Reg(SimWindow::App, kTimingFlags);
        // The generator takes the new times when the hold is released.
        if (offset == kTimingFlags && UpdateHold.Get(before) == 1 && UpdateHold.Get(flags) == 0) {
            Update(board, true);
            return;
        }
        // Without the hold, a new generator mode, start flag or line count takes effect at
        // once: a trigger mode changed on its own needs no new times. Before the first
        // load the generator has no times to run with.
        if (offset != kTimingControl && offset != kTimingFlags && offset != kLineControl) return;
        // A zero count of releases means no times were loaded since the reset. Mode 1 written
        // before the first release stays in the register until that release takes mode and times
        // together.
        if (UpdateHold.Get(flags) == 1 || StateOf(board).updates == 0) return;
        if (ModeChanged(board)) Update(board, false);
    }

private:
    // Compares with the same expressions Update stores, including 0 for lines when counting is
    // off; if the two differed, unrelated writes would cause updates or real changes would be
    // missed.
    static bool ModeChanged(SimBoard& board) {
        const SimTimingState& s = StateOf(board);
        const uint32_t lines = board.Reg(SimWindow::App, kLineControl);
        return s.mode != ContrMode.Get(board.Reg(SimWindow::App, kTimingControl)) ||
               s.start != TimingStart.Get(board.Reg(SimWindow::App, kTimingFlags)) ||
               s.lines != (EnNrOfLines.Get(lines) ? LineCount.Get(lines) : 0);
    }

    // `release`: the hold was released (counted in `updates`); else a mode change alone.
    static void Update(SimBoard& board, bool release) {
        SimTimingState& s = StateOf(board);
        // Times are copied on a mode change too, so a time written without the hold waits for the
        // next update of either kind.
        for (uint32_t k = 0; k < kTimingValueCount; ++k)
            s.t[k] = board.Reg(SimWindow::App, kTimingValues + 4 * k);
        const uint32_t control = board.Reg(SimWindow::App, kTimingControl);
        const uint32_t lines = board.Reg(SimWindow::App, kLineControl);
        s.mode = ContrMode.Get(control);
        s.start = TimingStart.Get(board.Reg(SimWindow::App, kTimingFlags));
        s.lines = EnNrOfLines.Get(lines) ? LineCount.Get(lines) : 0;
        if (release) ++s.updates;
        const double hz = PixelClockHzLocked(board);
        // T6 of 400000 at 40 MHz gives 10,000,000 ns. A missing clock or a zero T6 gives 0, which
        // also avoids the division.
        s.period_ns = hz > 0 && s.t[6] > 0 ? static_cast<int64_t>(s.t[6] / hz * 1e9) : 0;
        if (!TriggeredCamera(board)) return;
        SimCameraState& camera = board.State().camera.As<SimCameraState>();
        camera.freeRunning = s.mode == 0 ? 1 : 0;
        // With fastFrames the camera's period stays as it was, whatever T6 says.
        if (!board.Description().camera.fastFrames) camera.periodOverride_ns = s.period_ns;
        SimCameraWake(board);
    }

    RegRule rules_[10];
    std::unique_ptr<TriggerSource> source_;
};

std::unique_ptr<RegBlock> MakeTiming(SimBoard& board) {
    return std::make_unique<SimTimingBlock>(board);
}
const SimBlockRegistrar kRegistrar{"timing", 75, 1, static_cast<uint32_t>(sizeof(SimTimingState)),
                                   &MakeTiming};

}  // namespace

SimTimingState SimTimingSnapshot(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return StateOf(board);
}

bool SimTimingPulseTrigger(SimBoard& board) {
    bool take = false;
    {
        SimStateLock lock(board.Machine());
        SimTimingState& s = StateOf(board);
        take = TriggeredCamera(board) && s.mode != 0;
        if (take) {
            // Counted before the camera is looked up, so a board without a camera block still
            // counts the pulse although the result is false.
            ++s.triggers;
            // The trigger logic reports each pulse it takes to the running channels.
            const uint32_t running = board.Reg(SimWindow::App, dma_regs::kStatus);
            for (uint32_t n = 0; n < dma_regs::kChannelCount; ++n)
                if (running &
                    dma_regs::AtBit(dma_regs::RunBit, dma_regs::kStatus, dma_regs::BitPosition(n))
                        .Mask())
                    SimDmaRaiseEvent(board, n, dma_regs::kEventTrigger);
        }
    }
    if (!take) return false;
    SimCameraBlock* camera = SimCameraOf(board);
    if (!camera) return false;
    camera->RequestFrame();
    return true;
}
