// What a grabber asks of its board's timing manager: taking over the requested settings,
// the pixel clock, starting, stopping and waiting for acquisition, and the values the
// hardware actually runs with. The timing manager (acq/) answers through this interface;
// MakeBoardTiming makes it during board set-up.
#pragma once

#include <functional>
#include <memory>

class GrabberDig;
class PciChipDig;
class SlaveChip7;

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

// The timing manager of a board, made on the grabber, its input stage and its PCI FPGA
// (all borrowed; they outlive it). Null while the library has none: the grabber then only
// copies settings blocks when it applies them, and acquisition is not available.
std::unique_ptr<BoardTiming> MakeBoardTiming(GrabberDig& grabber, SlaveChip7& slave,
                                             PciChipDig& pci);
