// Interrupt events of one board: the application's own eventfd (SetIrqEvents) or the
// library's event thread that calls the application back (EnableIRQ). Every operation
// holds "KORVEL_IRQ_MUTEX", but never while it waits for the event thread.
//
// The event thread reads and acknowledges the board's events under the board's gate (an
// EventGate, acq/board_timing.h), the lock the application's calls of the board hold, and
// calls the application back with no lock held. Stopping it waits at most 1000 ms: a callback
// that takes longer, or that closes the board itself, ends on its own afterwards and
// touches nothing of the board again. The thread runs detached, so no joinable thread is
// ever left behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kvvix716.h"

class TimingManager;

// Input-stage enable bits for an application event mask, and the application bits of a
// channel status word.
uint32_t IrqEnableBits(int mask);
uint32_t IrqApplicationBits(uint32_t channelStatus);
// Valid: not 0 and nothing outside 0x17.
bool IrqMaskValid(int mask);
// Nice value for a thread priority of the API (-15, -2 .. 2, 15); false for others.
bool IrqNiceValue(int priority, int* nice);

class IrqEvents {
public:
    explicit IrqEvents(TimingManager& timing);
    ~IrqEvents();
    IrqEvents(const IrqEvents&) = delete;
    IrqEvents& operator=(const IrqEvents&) = delete;

    int SetIrqEvents(const int* eventHandles, const int* eventMasks, int count);
    int ResetIrqEvents();
    int EnableIRQ(int mask, int threadPriority, KV_IRQ_CALLBACK callback, void* userData);
    // Raises -302 when the event thread does not run, -303 when called by the event
    // thread itself (from the callback, which the disable would have to wait for).
    int DisableIRQ();
    int GetIRQEvent();
    void StopInterrupts();
    // Before a stop of acquisition acknowledges the channels: the events the event thread
    // has not read yet go to it, so each is reported once. Called under the board's gate.
    void HandOverEvents();
    bool Enabled() const { return enabled_ != 0; }
    uint64_t Count(int kind) const { return counters_[kind].load(); }

    struct EventThread;  // what the event thread shares with its board

private:
    // Stops the event thread; `fromCallback` tells what to do when the caller is that
    // thread: refuse (DisableIRQ) or stop without waiting (closing the board).
    int Stop(bool refuseFromCallback);
    void ThreadMain(const std::shared_ptr<EventThread>& shared, KV_IRQ_CALLBACK callback,
                    void* userData);
    // Event word of the channels flagged in `status`; counts and acknowledges when asked.
    uint32_t EventWord(uint32_t status, bool count);
    uint32_t GlobalStatus();
    void DriverEvents(bool enable, uint64_t mask, int handle);
    void WriteEnables(int mask, bool allChannels);
    // Acknowledges the channels' event flags when no acquisition runs.
    void DropStaleEvents();

    TimingManager& timing_;
    uint64_t enabled_ = 0;  // thread identifier while the event thread runs
    bool eventsSet_ = false;
    int eventMask_ = 0;
    std::shared_ptr<EventThread> thread_;
    std::atomic<uint64_t> counters_[4] = {};
};
