// The Camera Link camera on a simulated board's input: its sensor geometry, pixel size
// and taps come from the machine description, its test pattern from the settings its
// serial side keeps (camera_serial.h). Every frame carries a known pattern with the
// frame's number stamped into its first pixels (docs/simulated_machine.md, "Camera").
//
// The input stage cuts each frame to its active area (input synchronisation block 0,
// horizontal positions in camera clocks of `taps` pixels) and the DMA channels write it
// (dma_engine.h). Frames are made fast: a pattern's lines are computed once per pattern
// and geometry, and a frame is pointers into them plus one stamped line.
//
// Two ways to make frames:
// - free running: a board thread of the process that started acquisition makes frames at
//   the camera's rate (frame time from the description, else from the programmed pixel
//   clock, the geometry and the exposure; "CameraFastFrames" makes them back to back)
//   while a DMA channel runs; a timing generator may set the period instead;
// - on demand: ProduceFrame makes one frame now on the calling thread, RequestFrame asks
//   the board thread for one (a triggered camera makes no frames on its own).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "sim/reg_block.h"

class SimBoard;
class SimPattern;

struct SimCameraState {
    static constexpr uint32_t kVersion = 1;
    uint32_t freeRunning;  // makes frames on its own (else only on request)
    uint32_t reserved;
    uint64_t frames;            // frames made since power-up: the next frame's number
    int64_t periodOverride_ns;  // > 0: free-running period set by a timing generator
    int64_t lastFrame_ns;       // monotonic time of the last frame
    uint64_t delivered;         // frames at least one DMA channel wrote
};

// Pixel value of the pattern `pattern` (SimTestPattern) at sensor pixel (x, y) of frame
// `frame`, for a sensor `width` pixels wide and `bits` bits per pixel (24: RGB, whose three
// bytes are v, v + 85 and v + 170 modulo 256). The stamp is not included.
uint32_t SimPatternValue(uint32_t pattern, uint32_t x, uint32_t y, uint64_t frame, uint32_t width,
                         uint32_t bits);
// Bytes a pixel takes on the wire and in memory: 1 (8 bits), 2 (10 to 16), 3 (24, RGB).
uint32_t SimPixelBytes(uint32_t bits);
// Pixels of the first active line that carry the frame number: pixel k holds byte k of
// the number, least significant first.
constexpr uint32_t kSimStampPixels = 4;
// Writes `value` as one pixel of `bits` bits to `out`.
void SimEncodePixel(uint32_t value, uint32_t bits, uint8_t* out);

// The camera on a board's input as it is now: the description's, or for a camera that
// follows the board, the shape of the camera type the board is set up for.
struct SimCameraShape {
    uint32_t width, height, bits, taps;
};
inline constexpr uint32_t kSimMaxCameraSize = 16384;
// Machine lock held.
SimCameraShape SimCameraShapeLocked(SimBoard& board);

class SimCameraBlock : public RegBlock {
public:
    explicit SimCameraBlock(SimBoard& board);
    // Stops the board thread.
    ~SimCameraBlock() override;
    // Ends and joins the board thread (the board goes away).
    void StopThreads() override;

    const char* Name() const override { return "camera"; }
    SimWindow Window() const override { return SimWindow::App; }
    std::span<const RegRule> Registers() const override { return {}; }
    void Reset(SimBoard& board) override;

    // Makes one frame now on this thread and passes it to the DMA channels (the machine
    // lock must not be held). Gives the frame's number.
    uint64_t ProduceFrame();
    // Asks the board thread to make one frame.
    void RequestFrame();
    // A DMA channel was started in this process: the board thread looks again (called
    // with the machine lock held; takes only the block's own lock).
    void Wake();
    // Period the free-running camera keeps now, in ns: 0 back to back, -1 no frames
    // (no pixel clock). Machine lock held.
    int64_t FramePeriodLocked();
    // Whether a board thread of this process runs now.
    bool ThreadRunning();

private:
    void ThreadMain();
    std::shared_ptr<const SimPattern> PatternFor(uint32_t pattern, uint32_t width, uint32_t bits);

    SimBoard& board_;

    std::mutex mutex_;  // thread control; never held while taking the machine lock
    std::condition_variable wake_;
    std::thread thread_;
    bool running_ = false;
    bool quit_ = false;
    bool woken_ = false;
    uint32_t requests_ = 0;

    std::mutex patternMutex_;
    std::shared_ptr<const SimPattern> pattern_;
};

// The camera block of a board (null if it has none).
SimCameraBlock* SimCameraOf(SimBoard& board);
// For the DMA block: a channel was started (machine lock held).
void SimCameraWake(SimBoard& board);
// For tests and the timing generator; each takes the machine lock.
SimCameraState SimCameraSnapshot(SimBoard& board);
void SimCameraSetFreeRunning(SimBoard& board, bool freeRunning);
void SimCameraSetPeriod(SimBoard& board, int64_t period_ns);
