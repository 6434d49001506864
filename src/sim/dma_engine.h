// The three DMA channels of the simulated application FPGA (register map: hw/dma_regs.h).
//
// A channel is started by a rising run bit in the status register 0x300: it takes its
// script address A and waits for a frame. For every frame the input stage passes on
// (DeliverFrame), each waiting channel runs its script from where it stands: a link word
// names where the next frame's part begins (link to first frame: the buffer wraps, and a
// single acquisition ends after this frame), transfers take the channel's bytes of the
// frame in order, next-page words continue the script elsewhere, and an end marker ends
// the frame's part. Then the channel counts the frame and raises its events. A channel
// stopped while it writes a frame writes no more of it and shows busy (control bit 31
// without bit 30) until it has left its script.
//
// Host memory is reached only through the page map (SimMemory), so a malformed script
// (a word outside known memory, a transfer that crosses a page, a script that loops
// without an end marker) stops the channel with event 19 and its fault address; nothing
// is written outside the pages its transfers describe. Frames are written without the
// machine lock, so register accesses go on meanwhile; a frame that comes while a channel
// is still writing the last one is an overrun (event 18) and is not written by it.
//
// The channels' state lives in the board's "dma" area; the global interrupt status (bit c:
// channel c has an enabled event pending) is the first window's 0x18 once the application
// FPGA is configured. Every enabled event signals the interrupt-event registrations of this
// process; reading a channel's event word (0x4FC + 0x100n) takes its enabled events.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "hw/dma_regs.h"
#include "sim/reg_block.h"

class SimBoard;

// Why a channel stopped with event 19.
enum class SimDmaFault : uint32_t {
    None = 0,
    ScriptUnmapped = 1,  // a script word lies outside known memory
    TargetUnmapped = 2,  // a transfer's destination lies outside known memory
    CrossesPage = 3,     // a transfer runs over the end of its page
    Loop = 4,            // the script came back to a page without ending the frame
    TooLong = 5,         // no end marker within the instruction budget of a frame
};

enum class SimDmaPhase : uint32_t {
    Stopped = 0,
    Waiting = 1,  // started; the next frame is written from `position`
    Writing = 2,  // a frame is being written
};

struct SimDmaChannelState {
    uint32_t phase;     // SimDmaPhase
    uint32_t position;  // where the script of the next frame starts
    uint32_t fault;     // SimDmaFault of the last stop with event 19
    uint32_t faultAddress;
    uint32_t writing;     // frames being written now (a stopped channel may still end one)
    uint32_t started;     // starts since power-up
    uint64_t firstFrame;  // frames the camera began before the last start are not taken
    uint64_t frames;      // frames written since power-up
    uint64_t overruns;
    uint64_t bytes;           // bytes written since power-up
    uint64_t lastFrameBytes;  // bytes of the last frame written
    // The process whose board thread counted the frames in `writing`: when it has ended
    // (killed in the middle of a frame), they are never ended and no longer count.
    int32_t writerPid;
    uint32_t reserved;
};

struct SimDmaState {
    static constexpr uint32_t kVersion = 3;
    SimDmaChannelState channels[dma_regs::kChannelCount];
    uint32_t irqStatus;      // last global interrupt status, for edge detection
    int32_t driverPid;       // the process whose board thread runs the acquisition
    uint64_t framesOffered;  // frames the input stage passed on
    uint64_t framesBegun;    // frames the camera began (SimDmaBeginFrame)
};

// A frame as the input stage passes it on: the lines of the active area cut to the
// sensor. With n channels running from channel 0 on, channel k takes the k-th of n equal
// parts of every line.
class SimFrameView {
public:
    virtual ~SimFrameView() = default;
    virtual uint32_t Lines() const = 0;
    virtual uint32_t Width() const = 0;  // pixels per line
    virtual uint32_t PixelBytes() const = 0;
    // Line `y` of the active area; valid until the frame is written, or only until the
    // next call when LinesStay is false.
    virtual const uint8_t* Line(uint32_t y) = 0;
    virtual bool LinesStay() const { return true; }
};

class SimDmaBlock : public RegBlock {
public:
    SimDmaBlock();
    const char* Name() const override { return "dma"; }
    SimWindow Window() const override { return SimWindow::App; }
    std::span<const RegRule> Registers() const override { return rules_; }
    void Reset(SimBoard& board) override;
    uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) override;
    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) override;

    static constexpr uint64_t kAnyFrame = ~uint64_t{0};
    // Runs every waiting channel over `frame` (takes the machine lock as needed; not held
    // by the caller). Gives the number of channels that wrote the frame. `begun` is the
    // frame's number from SimDmaBeginFrame: like the board, which waits for the start of
    // a frame, a channel started after the frame began does not take it (kAnyFrame: every
    // waiting channel does).
    int DeliverFrame(SimBoard& board, SimFrameView& frame, uint64_t begun = kAnyFrame);

private:
    static constexpr uint32_t kPerChannel = 7;
    RegRule rules_[1 + kPerChannel * dma_regs::kChannelCount];
    // Stops of each channel seen by this process, so a frame being written ends at once
    // when its channel is stopped here.
    std::atomic<uint32_t> stops_[dma_regs::kChannelCount] = {};
};

// The board's DMA state (machine lock held).
SimDmaState& SimDmaStateOf(SimBoard& board);
// Global interrupt status: bit c set while channel c has an enabled event flag (lock held).
uint32_t SimDmaGlobalIrqStatus(SimBoard& board);
// Recomputes the interrupt status after a change of flags or enables and signals this
// process's interrupt-event registrations when an interrupt became pending (lock held).
void SimDmaUpdateIrq(SimBoard& board);
// Sets event flag `event` (16..22) of `channel`; when the event is enabled, the
// interrupt-event registrations are signalled, once per event (lock held).
void SimDmaRaiseEvent(SimBoard& board, uint32_t channel, uint32_t event);
// True while some channel is started (lock held).
bool SimDmaAnyRunning(SimBoard& board);
// The camera begins a frame with the window it has now: gives the frame's number for
// DeliverFrame (lock held).
uint64_t SimDmaBeginFrame(SimBoard& board);

// For tests; each takes the machine lock.
SimDmaChannelState SimDmaChannelSnapshot(SimBoard& board, uint32_t channel);
