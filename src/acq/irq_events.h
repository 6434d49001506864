// Interrupt events of one board: the application's own eventfd (SetIrqEvents) or the
// library's event thread that calls the application back (EnableIRQ). Every operation
// holds "KORVEL_IRQ_MUTEX".
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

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
    int DisableIRQ();
    int GetIRQEvent();
    void StopInterrupts();
    bool Enabled() const { return enabled_ != 0; }
    uint64_t Count(int kind) const { return counters_[kind].load(); }

private:
    void ThreadMain();
    // Event word of the channels flagged in `status`; counts and acknowledges when asked.
    uint32_t EventWord(uint32_t status, bool count);
    uint32_t GlobalStatus();
    void DriverEvents(bool enable, uint64_t mask, int handle);
    void WriteEnables(int mask, bool allChannels);

    TimingManager& timing_;
    uint64_t enabled_ = 0;  // thread identifier while the event thread runs
    bool eventsSet_ = false;
    int eventMask_ = 0;
    int stopEvent_ = -1;
    int irqEvent_ = -1;
    std::thread thread_;
    KV_IRQ_CALLBACK callback_ = nullptr;
    void* userData_ = nullptr;
    int priority_ = 0;
    std::atomic<uint64_t> counters_[4] = {};
};
