#include "acq/irq_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "acq/timing_manager.h"
#include "acq/xilinx_dma_channel.h"
#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "driver/driver_contract.h"
#include "driver/drv_functions.h"
#include "driver/mmio.h"
#include "hw/dma_regs.h"
#include "platform/event_descriptor.h"
#include "platform/named_mutex.h"

struct IrqEvents::EventThread {
    ~EventThread() {
        if (stopEvent >= 0) close(stopEvent);
        if (irqEvent >= 0) close(irqEvent);
    }
    int stopEvent = -1;
    int irqEvent = -1;
    EventGate* gate = nullptr;
    std::thread::id id;  // written and read under "KORVEL_IRQ_MUTEX"
    std::atomic<bool> stop{false};
    // Events a stop of acquisition took from the channels before this thread read them.
    std::atomic<uint32_t> handedStatus{0};
    std::atomic<uint32_t> handedWord{0};
    std::mutex endMutex;
    std::condition_variable endSignal;
    bool ended = false;
};

namespace {

// Application event bit and the channel event it names; the event's enable bit is bit
// (event - 16) of the channel's control register, its flag bit the event itself.
struct BitPair {
    int application;
    uint32_t event;
    constexpr uint32_t Enable() const { return 1u << (event - dma_regs::kEventFirst); }
};
constexpr BitPair kBits[] = {{KV_IRQ_FRAME_END, dma_regs::kEventFrameEnd},
                             {KV_IRQ_ACQ_END, dma_regs::kEventAcqEnd},
                             {KV_IRQ_FRAME_START, dma_regs::kEventFrameStart},
                             {KV_IRQ_TRIGGER, dma_regs::kEventTrigger}};
constexpr int kValidMask = KV_IRQ_FRAME_END | KV_IRQ_ACQ_END | KV_IRQ_FRAME_START | KV_IRQ_TRIGGER;
constexpr int kChannels = 4;

}  // namespace

uint32_t IrqEnableBits(int mask) {
    uint32_t bits = 0;
    for (const BitPair& b : kBits)
        if (mask & b.application) bits |= b.Enable();
    return bits;
}

uint32_t IrqApplicationBits(uint32_t channelStatus) {
    uint32_t bits = 0;
    for (const BitPair& b : kBits)
        if (channelStatus & (1u << b.event)) bits |= static_cast<uint32_t>(b.application);
    return bits;
}

bool IrqMaskValid(int mask) { return mask != 0 && (mask & ~kValidMask) == 0; }

bool IrqNiceValue(int priority, int* nice) {
    // Without privileges a thread may only lower its priority: the higher levels run at
    // the process's own.
    switch (priority) {
        case -15:
            *nice = 19;
            return true;
        case -2:
            *nice = 10;
            return true;
        case -1:
            *nice = 5;
            return true;
        case 0:
        case 1:
        case 2:
        case 15:
            *nice = 0;
            return true;
        default:
            return false;
    }
}

IrqEvents::IrqEvents(TimingManager& timing) : timing_(timing) {}

IrqEvents::~IrqEvents() {
    try {
        StopInterrupts();
        if (eventsSet_) ResetIrqEvents();
    } catch (...) {
    }
}

void IrqEvents::DriverEvents(bool enable, uint64_t mask, int handle) {
    const TimingBoard& board = timing_.Board();
    DrvIrqRecord r{};
    r.eventMask = enable ? mask : 0;
    r.eventHandle = enable ? static_cast<uint64_t>(handle) : 0;
    r.bar0Address = board.WindowPhysical(0);
    r.bar1Address = board.WindowPhysical(1);
    const int status = enable ? DrvEnableIrqEvents(&r) : DrvDisableIrqEvents(&r);
    if (status == -2) KV_RAISE(-300);
    if (status != 0) KV_RAISE(status);
}

void IrqEvents::WriteEnables(int mask, bool allChannels) {
    const uint32_t bits = IrqEnableBits(mask);
    for (int c = 0; c < timing_.ChannelCount(); ++c) {
        timing_.Channel(c)->SetEventMask(bits);
        if (!allChannels) break;
    }
}

int IrqEvents::SetIrqEvents(const int* eventHandles, const int* eventMasks, int count) {
    NamedMutexLock lock("KORVEL_IRQ_MUTEX");
    if (enabled_ || eventsSet_) KV_RAISE(-301);
    if (!eventHandles || !eventMasks) KV_RAISE(-25);
    if (count != 1) KV_RAISE(-24);
    if (!IrqMaskValid(eventMasks[0])) KV_RAISE(-304);
    // A pipe or file in its place would fill and block the board's signalling.
    if (!IsEventDescriptor(eventHandles[0])) KV_RAISE_MSG(-24, "event handle is not an eventfd");
    DropStaleEvents();
    DriverEvents(true, static_cast<uint64_t>(eventMasks[0]), eventHandles[0]);
    WriteEnables(eventMasks[0], true);
    eventMask_ = eventMasks[0];
    eventsSet_ = true;
    return 0;
}

int IrqEvents::ResetIrqEvents() {
    NamedMutexLock lock("KORVEL_IRQ_MUTEX");
    if (!eventsSet_) KV_RAISE(-302);
    eventsSet_ = false;
    eventMask_ = 0;
    WriteEnables(0, false);
    DriverEvents(false, 0, 0);
    return 0;
}

int IrqEvents::EnableIRQ(int mask, int threadPriority, KV_IRQ_CALLBACK callback, void* userData) {
    NamedMutexLock lock("KORVEL_IRQ_MUTEX");
    if (!callback) KV_RAISE(-25);
    if (enabled_) KV_RAISE(-301);
    int nice = 0;
    if (!IrqNiceValue(threadPriority, &nice)) KV_RAISE(-305);
    if (!IrqMaskValid(mask)) KV_RAISE(-304);
    auto shared = std::make_shared<EventThread>();
    shared->irqEvent = eventfd(0, EFD_CLOEXEC);
    shared->stopEvent = eventfd(0, EFD_CLOEXEC);
    if (shared->irqEvent < 0 || shared->stopEvent < 0) KV_RAISE(-306);
    shared->gate = &timing_.Board().Gate();
    DropStaleEvents();
    DriverEvents(true, static_cast<uint64_t>(mask), shared->irqEvent);
    for (auto& c : counters_) c = 0;
    eventMask_ = mask;
    std::promise<uint64_t> started;
    std::future<uint64_t> id = started.get_future();
    try {
        std::thread thread([this, nice, &started, shared, callback, userData] {
            if (nice != 0 &&
                setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice) != 0)
                LibraryLog().Trace(1, "event thread: priority not set");
            started.set_value(static_cast<uint64_t>(syscall(SYS_gettid)));
            ThreadMain(shared, callback, userData);
        });
        shared->id = thread.get_id();
        thread.detach();
    } catch (const std::system_error&) {
        DriverEvents(false, 0, 0);
        eventMask_ = 0;
        return -307;
    }
    enabled_ = id.get();
    thread_ = std::move(shared);
    WriteEnables(mask, false);
    return 0;
}

void IrqEvents::DropStaleEvents() {
    // A single acquisition that ended by itself leaves its last events flagged (only a
    // stop acknowledges them): enabled now, they would be signalled before any start.
    if (timing_.IsAcquiring()) return;
    for (int c = 0; c < timing_.ChannelCount(); ++c) timing_.Channel(c)->AcknowledgeEvents();
}

uint32_t IrqEvents::GlobalStatus() {
    const uintptr_t w0 = timing_.Board().WindowMapped(0);
    return w0 ? MmioRead32(w0 + dma_regs::kGlobalIrqStatus) : 0xFFFFFFFFu;
}

uint32_t IrqEvents::EventWord(uint32_t status, bool count) {
    const uintptr_t w1 = timing_.Board().WindowMapped(1);
    if (!w1) return 0;
    uint32_t word = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (!(status & (1u << c))) continue;
        const uint32_t channelStatus =
            MmioRead32(w1 + dma_regs::ChannelEventRegister(static_cast<uint32_t>(c)));
        const uint32_t bits = IrqApplicationBits(channelStatus);
        if (count) {
            for (int k = 0; k < 4; ++k)
                if (bits & static_cast<uint32_t>(kBits[k].application)) ++counters_[k];
            // The next event of the channel interrupts again only once these are taken.
            if (c < timing_.ChannelCount()) timing_.Channel(c)->AcknowledgeEvents();
        }
        word |= bits << (8 * c);
    }
    return word;
}

void IrqEvents::ThreadMain(const std::shared_ptr<EventThread>& shared, KV_IRQ_CALLBACK callback,
                           void* userData) {
    EventThread& t = *shared;
    pollfd fds[2] = {{t.stopEvent, POLLIN, 0}, {t.irqEvent, POLLIN, 0}};
    while (!t.stop) {
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) continue;
        uint64_t value = 0;
        if (t.stop || (fds[0].revents & POLLIN)) break;
        if (!(fds[1].revents & POLLIN)) continue;
        (void)read(t.irqEvent, &value, sizeof value);
        // The board's registers only under its gate, and only while the board still wants
        // this thread: stop is set under the same gate before the board goes away.
        bool held = false;
        while (!t.stop && !(held = t.gate->TryLockFor(std::chrono::milliseconds(20)))) {
        }
        if (!held) break;
        if (t.stop) {
            t.gate->Unlock();
            break;
        }
        uint32_t status = GlobalStatus();
        uint32_t word = EventWord(status, true);
        t.gate->Unlock();
        status |= t.handedStatus.exchange(0);
        word |= t.handedWord.exchange(0);
        // A wake whose events a hand-over already delivered has nothing to report.
        if (word != 0) callback(status, word, userData);
    }
    std::lock_guard<std::mutex> lock(t.endMutex);
    t.ended = true;
    t.endSignal.notify_all();
}

void IrqEvents::HandOverEvents() {
    if (!thread_) return;
    // Taken and counted here, as the thread would have: the stop acknowledges the channels
    // next, and the frames' callbacks must not be lost to it.
    const uint32_t status = GlobalStatus();
    const uint32_t word = EventWord(status, true);
    if (word == 0) return;
    thread_->handedStatus.fetch_or(status);
    thread_->handedWord.fetch_or(word);
    const uint64_t one = 1;
    (void)write(thread_->irqEvent, &one, sizeof one);
}

int IrqEvents::DisableIRQ() { return Stop(true); }

int IrqEvents::Stop(bool refuseFromCallback) {
    EventGate& gate = timing_.Board().Gate();
    EventGateLock hold(gate);
    std::shared_ptr<EventThread> stopped;
    {
        NamedMutexLock lock("KORVEL_IRQ_MUTEX");
        if (!enabled_ || !thread_) KV_RAISE(-302);
        const bool fromCallback = thread_->id == std::this_thread::get_id();
        if (fromCallback && refuseFromCallback)
            KV_RAISE_MSG(-303, "DisableIRQ called from the event callback");
        stopped = std::move(thread_);
        stopped->stop = true;
        const uint64_t one = 1;
        (void)write(stopped->stopEvent, &one, sizeof one);
        enabled_ = 0;
        eventMask_ = 0;
        WriteEnables(0, false);
        // Unregistered before its descriptors can close (the thread may end at once), so a
        // descriptor number used again elsewhere never receives the driver's writes.
        DriverEvents(false, 0, 0);
        if (fromCallback) return 0;
    }
    // "KORVEL_IRQ_MUTEX" is not held while the callback may still run, so other processes'
    // interrupt-event calls go on. A disable also lets go of the board's gate, so that
    // the callback may call the board's functions meanwhile. Closing keeps the gate (and
    // the list mutex): a callback that calls into the board waits at most this long.
    const int depth = refuseFromCallback ? gate.ReleaseAll() : 0;
    {
        std::unique_lock<std::mutex> lock(stopped->endMutex);
        stopped->endSignal.wait_for(lock, std::chrono::milliseconds(1000),
                                    [&] { return stopped->ended; });
    }
    gate.Reacquire(depth);
    return 0;
}

int IrqEvents::GetIRQEvent() {
    NamedMutexLock lock("KORVEL_IRQ_MUTEX");
    if (eventMask_ == 0) KV_RAISE(-302);
    return static_cast<int>(EventWord(GlobalStatus(), false));
}

void IrqEvents::StopInterrupts() {
    if (enabled_) Stop(false);
}
