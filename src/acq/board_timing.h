// What a grabber asks of its board's timing manager (BoardTiming), and what the timing
// manager and the board's interrupt events ask of the board in return (TimingBoard). Both
// views belong to acq/: the grabber (board/) implements TimingBoard, so the timing code
// never reaches up into board/.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class BoardSettings;
class PciChipDig;
class SlaveChip7;

// The lock that every call of a board holds (board/grabber_list.h has its rules). The
// event thread holds it while it reads and acknowledges the board's events.
class EventGate {
public:
    virtual void Lock() = 0;
    // False when the gate stays taken by another thread for `bound`.
    virtual bool TryLockFor(std::chrono::milliseconds bound) = 0;
    virtual void Unlock() = 0;
    // Lets go of every hold of the calling thread (which must hold it); gives what
    // Reacquire takes back.
    virtual int ReleaseAll() = 0;
    virtual void Reacquire(int depth) = 0;

protected:
    ~EventGate() = default;
};

class EventGateLock {
public:
    explicit EventGateLock(EventGate& gate) : gate_(gate) { gate_.Lock(); }
    ~EventGateLock() { gate_.Unlock(); }
    EventGateLock(const EventGateLock&) = delete;
    EventGateLock& operator=(const EventGateLock&) = delete;

private:
    EventGate& gate_;
};

// The board as its timing manager and interrupt events see it.
class TimingBoard {
public:
    // The board's settings; null while it has none.
    virtual BoardSettings* TimingSettings() const = 0;
    // Physical and mapped address of register window 0 or 1.
    virtual uint32_t WindowPhysical(int index) const = 0;
    virtual uintptr_t WindowMapped(int index) const = 0;
    // The board's gate; it lives as long as the process, so an event thread that outlives
    // its board may still hold it.
    virtual EventGate& Gate() const = 0;

protected:
    ~TimingBoard() = default;
};

// What a wait does between two polls: about a millisecond's sleep with nothing of the
// board held, so that the event thread and the board's other calls go on meanwhile. It
// raises (-13) when the board was closed during the sleep; the wait then touches nothing
// of the board again.
using WaitPause = std::function<void()>;

class BoardTiming {
public:
    BoardTiming() = default;
    BoardTiming(const BoardTiming&) = delete;
    BoardTiming& operator=(const BoardTiming&) = delete;
    virtual ~BoardTiming() = default;

    // Programs what changed between the requested and the applied settings block.
    virtual void Apply() = 0;
    // Sets the requested block's pixel clock (raises -46 outside the camera's range).
    virtual void SetPixelClock() = 0;
    // The camera data mode for `pixelSize` and the channels that have buffers; negative:
    // none fits.
    virtual int DataMode(int pixelSize) = 0;
    // 0 single, 1 continuous, 3 stop.
    virtual void Acquire(int mode) = 0;
    // Polls until acquisition ends, `pause` between two polls; raises -23 when the budget
    // runs out.
    virtual void WaitAcqEnd(const WaitPause& pause) = 0;
    virtual int IsAcquiring() = 0;
    // 0 stopped, 1 continuous acquisition running, else the last mode given to Acquire.
    virtual int GetState() = 0;
    virtual double ActualPixelClock() const = 0;    // Hz
    virtual double ActualExposureTime() const = 0;  // µs
    virtual double ActualCycleTime() const = 0;     // µs
};

// The timing manager of a board, made on the board, its input stage and its PCI FPGA
// (all borrowed; they outlive it). Null while the library has none: the grabber then only
// copies settings blocks when it applies them, and acquisition is not available.
std::unique_ptr<BoardTiming> MakeBoardTiming(TimingBoard& board, SlaveChip7& slave,
                                             PciChipDig& pci);
