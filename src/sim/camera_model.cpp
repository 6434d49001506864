#include "sim/camera_model.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "hw/app_fpga_regs.h"
#include "sim/camera_serial.h"
#include "sim/clock_synth.h"
#include "sim/dma_engine.h"
#include "sim/pci_fpga_block.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/uart_block.h"

namespace {
// Camera clocks of line blanking and lines of frame blanking around the sensor's pixels.
constexpr uint64_t kLineBlankClocks = 64;
constexpr uint64_t kFrameBlankLines = 16;
// Squares of the checkerboard, bars across the sensor.
constexpr uint32_t kCheckerSquare = 32;
constexpr uint32_t kBars = 8;
// A board thread that had nothing to do this long ends; the next start makes a new one.
constexpr auto kThreadIdle = std::chrono::seconds(2);
// An idle thread looks at the board state again after this time even without a wake, so it also
// notices changes that nobody announced to it.
constexpr auto kIdlePoll = std::chrono::milliseconds(100);

// The steady clock keeps the frame schedule unaffected by changes of the wall clock.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Number of values before a ramp repeats: 256 for 8 bits, 1024 for 10. Colour counts 256 because
// each channel is one byte, and depths from 17 to 23 stop at 65536, what two bytes can hold.
uint32_t Period(uint32_t bits) { return bits >= 24 ? 256u : 1u << std::min(bits, 16u); }
}  // namespace

uint32_t SimPixelBytes(uint32_t bits) { return bits >= 24 ? 3 : bits > 8 ? 2 : 1; }

void SimEncodePixel(uint32_t value, uint32_t bits, uint8_t* out) {
    if (bits >= 24) {
        // The channels are a third of the range apart, so swapped colours show. A value of 200
        // gives 200, 29 and 114 after wrapping at 256.
        out[0] = static_cast<uint8_t>(value);
        out[1] = static_cast<uint8_t>(value + 85);
        out[2] = static_cast<uint8_t>(value + 170);
    } else if (bits > 8) {
        // Low byte first.
        out[0] = static_cast<uint8_t>(value);
        out[1] = static_cast<uint8_t>(value >> 8);
    } else {
        out[0] = static_cast<uint8_t>(value);
    }
}

// Defines each pattern pixel by pixel. SimPattern::Line produces the same values from stored
// lines, so a change here has to be matched there.
uint32_t SimPatternValue(uint32_t pattern, uint32_t x, uint32_t y, uint64_t frame, uint32_t width,
                         uint32_t bits) {
    const uint32_t period = Period(bits);
    const uint32_t top = period - 1;
    switch (pattern) {
        case kSimPatternHorizontalRamp:
            return x % period;
        case kSimPatternVerticalRamp:
            return y % period;
        case kSimPatternDiagonalRamp:
            return static_cast<uint32_t>((uint64_t{x} + y) % period);
        case kSimPatternVerticalBars: {
            // With a width of 800 and 8 bits, x = 100 lies in bar 1 and gives 1 * 255 / 7 = 36,
            // and the last bar gives 255. A width of 0 avoids the division, and the minimum below
            // keeps an x past the edge in the last bar.
            const uint64_t bar = width ? uint64_t{x} * kBars / width : 0;
            return static_cast<uint32_t>(std::min<uint64_t>(bar, kBars - 1) * top / (kBars - 1));
        }
        case kSimPatternCheckerboard:
            // The parity of the two square numbers picks the colour: x = 40, y = 0 gives 1 and the
            // top value, x = 40, y = 40 gives 2 and 0.
            return ((x / kCheckerSquare + y / kCheckerSquare) & 1) ? top : 0;
        default:  // the camera's own picture: a diagonal ramp moving one step per frame
            return static_cast<uint32_t>((uint64_t{x} + y + frame) % period);
    }
}

// The lines of one pattern for one sensor, computed once. Ramps that rise along the line
// are one long ramp that every line points into at its own phase.
class SimPattern {
public:
    SimPattern(uint32_t pattern, uint32_t width, uint32_t bits)
        : pattern_(pattern), width_(width), bits_(bits), pixelBytes_(SimPixelBytes(bits)) {
        const uint32_t period = Period(bits);
        switch (pattern) {
            // Nothing is stored: each line has a single value throughout, so Line fills it when
            // asked.
            case kSimPatternVerticalRamp:
                break;
            case kSimPatternVerticalBars:
                Fill(lines_[0], width,
                     [&](uint32_t x) { return SimPatternValue(pattern, x, 0, 0, width, bits); });
                break;
            case kSimPatternCheckerboard:
                // Two lines are enough, one for even and one for odd rows of squares; y = 0 and y
                // = 32 fall in one of each.
                for (uint32_t i = 0; i < 2; ++i)
                    Fill(lines_[i], width, [&](uint32_t x) {
                        return SimPatternValue(pattern, x, i * kCheckerSquare, 0, width, bits);
                    });
                break;
            default:  // every line a window into one ramp
                // The extra period leaves room for every phase. With 8 bits and a width of 640 the
                // ramp has 896 pixels, and a line at phase 255 ends at pixel 894.
                Fill(ramp_, width + period, [period](uint32_t x) { return x % period; });
                break;
        }
    }

    uint32_t Pattern() const { return pattern_; }
    uint32_t Width() const { return width_; }
    uint32_t Bits() const { return bits_; }
    uint32_t PixelBytes() const { return pixelBytes_; }

    // Sensor line `y` of frame `frame`, from pixel 0; `scratch` holds a line computed for
    // this call.
    const uint8_t* Line(uint32_t y, uint64_t frame, std::vector<uint8_t>& scratch) const {
        // Pointers to stored lines last as long as this object. One into `scratch` lasts until the
        // next call that fills the same vector.
        const uint32_t period = Period(bits_);
        switch (pattern_) {
            case kSimPatternHorizontalRamp:
                return ramp_.data();
            case kSimPatternDiagonalRamp:
                return ramp_.data() + size_t{y % period} * pixelBytes_;
            case kSimPatternVerticalBars:
                return lines_[0].data();
            case kSimPatternCheckerboard:
                return lines_[(y / kCheckerSquare) & 1].data();
            case kSimPatternVerticalRamp: {
                const uint32_t v = y % period;
                Fill(scratch, width_, [v](uint32_t) { return v; });
                return scratch.data();
            }
            default:
                return ramp_.data() +
                       size_t{static_cast<uint32_t>((y + frame) % period)} * pixelBytes_;
        }
    }

private:
    template <typename F>
    void Fill(std::vector<uint8_t>& line, uint32_t pixels, F value) const {
        line.resize(size_t{pixels} * pixelBytes_);
        // Single-byte pixels are stored directly, without the branches of SimEncodePixel for each
        // one.
        if (pixelBytes_ == 1) {
            for (uint32_t x = 0; x < pixels; ++x) line[x] = static_cast<uint8_t>(value(x));
            return;
        }
        for (uint32_t x = 0; x < pixels; ++x)
            SimEncodePixel(value(x), bits_, &line[size_t{x} * pixelBytes_]);
    }

    uint32_t pattern_;
    uint32_t width_;
    uint32_t bits_;
    uint32_t pixelBytes_;
    std::vector<uint8_t> ramp_;
    std::vector<uint8_t> lines_[2];
};

namespace {
// One frame as the input stage passes it on.
class CameraFrame final : public SimFrameView {
public:
    // The window must lie inside the sensor, since Line adds x0_ and y0_ without a check;
    // ProduceFrame clips it first.
    CameraFrame(std::shared_ptr<const SimPattern> pattern, uint64_t frame, uint32_t x0, uint32_t y0,
                uint32_t width, uint32_t lines)
        : pattern_(std::move(pattern)),
          frame_(frame),
          x0_(x0),
          y0_(y0),
          width_(width),
          lines_(lines) {
        if (lines_ == 0 || width_ == 0) return;
        // The first active line, with the frame number in its first pixels.
        const uint32_t pb = pattern_->PixelBytes();
        const uint8_t* line = pattern_->Line(y0_, frame_, scratch_);
        stamped_.assign(line + size_t{x0_} * pb, line + (size_t{x0_} + width_) * pb);
        // One byte of the number per pixel, lowest first: frame 0x1234 puts 0x34 in pixel 0 and
        // 0x12 in pixel 1. A narrow window carries only the low bytes.
        for (uint32_t k = 0; k < kSimStampPixels && k < width_; ++k)
            SimEncodePixel(static_cast<uint32_t>((frame_ >> (8 * k)) & 0xFF), pattern_->Bits(),
                           &stamped_[size_t{k} * pb]);
    }

    uint32_t Lines() const override { return lines_; }
    uint32_t Width() const override { return width_; }
    uint32_t PixelBytes() const override { return pattern_->PixelBytes(); }
    // Lines of the vertical ramp are computed into one line when asked.
    bool LinesStay() const override { return pattern_->Pattern() != kSimPatternVerticalRamp; }
    const uint8_t* Line(uint32_t y) override {
        if (y == 0) return stamped_.data();
        // cachedLine_ starts at 0, a line answered above, so the first request for any other line
        // always sets cached_.
        if (y != cachedLine_) {
            cachedLine_ = y;
            cached_ = pattern_->Line(y0_ + y, frame_, scratch_) + size_t{x0_} * PixelBytes();
        }
        return cached_;
    }

private:
    std::shared_ptr<const SimPattern> pattern_;
    uint64_t frame_;
    uint32_t x0_, y0_, width_, lines_;
    std::vector<uint8_t> stamped_;
    std::vector<uint8_t> scratch_;
    uint32_t cachedLine_ = 0;
    const uint8_t* cached_ = nullptr;
};

SimCameraState& CameraStateOf(SimBoard& board) { return board.State().camera.As<SimCameraState>(); }

// Bits per pixel and taps of the input stage's data modes, with the designs' own numbering
// (the camera-link design swaps some modes). The library selects the mode from the camera
// type: its pixel size and the channels its lines are split over, one per tap. Modes the
// simulated camera has no form for (32 bits, three or four taps) give false.
bool DataModeShape(uint32_t mode, const char* design, uint32_t* bits, uint32_t* taps) {
    if (std::strcmp(design, "m4k2_cl") == 0) {
        switch (mode) {
            case 2: mode = 3; break;
            case 3: mode = 2; break;
            case 6: mode = 7; break;
            case 7: mode = 8; break;
            default: break;
        }
    }
    struct Shape {
        uint32_t bits, taps;
    };
    // Index: the mode as the other designs number it.
    static constexpr Shape kShapes[] = {{8, 1},  {8, 2},  {0, 0},  {0, 0},  {10, 1}, {10, 2},
                                        {0, 0},  {12, 1}, {12, 2}, {16, 1}, {16, 2}, {24, 1}};
    if (mode >= sizeof kShapes / sizeof kShapes[0] || kShapes[mode].bits == 0) return false;
    *bits = kShapes[mode].bits;
    *taps = kShapes[mode].taps;
    return true;
}

}  // namespace

// The camera on the input now. A camera that follows the board takes the bits and taps
// of the data mode and is large enough for the active area the board takes, so that any
// camera type of the database gets whole frames. Machine lock held.
SimCameraShape SimCameraShapeLocked(SimBoard& board) {
    const SimCameraDescription& c = board.Description().camera;
    SimCameraShape shape{c.width, c.height, c.bitsPerPixel, std::max<uint32_t>(c.taps, 1)};
    if (!c.follows || !board.State().appConfigured) return shape;
    using namespace app_regs;
    uint32_t bits = 0, taps = 0;
    const uint32_t mode = DataMode.Get(board.Reg(SimWindow::App, kGlobalStat));
    if (DataModeShape(mode, SimPciFpgaStateOf(board).config.design, &bits, &taps)) {
        shape.bits = bits;
        shape.taps = taps;
    }
    const uint32_t h = board.Reg(SimWindow::App, kSyncActiveX);
    const uint32_t v = board.Reg(SimWindow::App, kSyncActiveY);
    const uint64_t right = uint64_t{SyncActiveXEnd.Get(h)} * shape.taps;
    shape.width = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(shape.width, right),
                                                           kSimMaxCameraSize));
    shape.height = std::min(std::max(shape.height, SyncActiveYEnd.Get(v)), kSimMaxCameraSize);
    return shape;
}

// ---- block ----------------------------------------------------------------------------

SimCameraBlock::SimCameraBlock(SimBoard& board) : board_(board) {}

SimCameraBlock::~SimCameraBlock() { StopThreads(); }

void SimCameraBlock::StopThreads() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // Joined after mutex_ is released, because the thread needs it to see quit_ and to finish. A
    // thread that ended idle has detached itself and is not joinable.
    if (thread_.joinable()) thread_.join();
}

void SimCameraBlock::Reset(SimBoard& board) {
    SimCameraState& s = CameraStateOf(board);
    // This also restarts the frame numbers and drops a period override; free running returns to
    // what the board's description says.
    std::memset(&s, 0, sizeof s);
    s.freeRunning = board.Description().camera.trigger == SimTriggerMode::FreeRun ? 1 : 0;
    board.State().camera.version = SimCameraState::kVersion;
}

std::shared_ptr<const SimPattern> SimCameraBlock::PatternFor(uint32_t pattern, uint32_t width,
                                                              uint32_t bits) {
    std::lock_guard<std::mutex> guard(patternMutex_);
    if (!pattern_ || pattern_->Pattern() != pattern || pattern_->Width() != width ||
        pattern_->Bits() != bits)
        pattern_ = std::make_shared<SimPattern>(pattern, width, bits);
    return pattern_;
}

uint64_t SimCameraBlock::ProduceFrame() {
    SimCameraShape c{};
    uint64_t frame = 0;
    uint32_t pattern = 0;
    uint32_t x0 = 0, y0 = 0, width = 0, lines = 0;
    uint64_t begun = 0;
    {
        SimStateLock lock(board_.Machine());
        SimCameraState& s = CameraStateOf(board_);
        frame = s.frames++;
        begun = SimDmaBeginFrame(board_);
        s.lastFrame_ns = NowNs();
        pattern = SimCameraCurrentSettingsLocked(board_).pattern;
        c = SimCameraShapeLocked(board_);
        // Active area of synchronisation block 0.
        using namespace app_regs;
        const uint32_t h = board_.Reg(SimWindow::App, kSyncActiveX);
        const uint32_t v = board_.Reg(SimWindow::App, kSyncActiveY);
        // Horizontal positions count camera clocks of `taps` pixels each.
        const uint64_t taps = c.taps;  // at least 1
        const uint64_t xs = std::min<uint64_t>(SyncActiveXStart.Get(h) * taps, c.width);
        const uint64_t xe = std::min<uint64_t>(SyncActiveXEnd.Get(h) * taps, c.width);
        const uint32_t ys = std::min(SyncActiveYStart.Get(v), c.height);
        const uint32_t ye = std::min(SyncActiveYEnd.Get(v), c.height);
        x0 = static_cast<uint32_t>(xs);
        width = xe > xs ? static_cast<uint32_t>(xe - xs) : 0;
        y0 = ys;
        lines = ye > ys ? ye - ys : 0;
    }
    CameraFrame view(PatternFor(pattern, c.width, c.bits), frame, x0, y0, width, lines);
    auto* dma = board_.Block<SimDmaBlock>("dma");
    if (dma && dma->DeliverFrame(board_, view, begun) > 0) {
        SimStateLock lock(board_.Machine());
        ++CameraStateOf(board_).delivered;
    }
    return frame;
}

void SimCameraBlock::RequestFrame() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A counter rather than a flag, so two quick requests give two frames. The guard ends
        // before Wake, which locks the same mutex.
        ++requests_;
    }
    Wake();
}

void SimCameraBlock::Wake() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag remembers a wake that comes while the thread is not yet waiting, where the
    // notification alone would be lost.
    woken_ = true;
    // Assigning to a joinable std::thread ends the program. While quit_ is false, running_ is
    // false only before the first start or after the thread detached itself, so thread_ is free
    // here.
    if (!running_ && !quit_) {
        running_ = true;
        thread_ = std::thread(&SimCameraBlock::ThreadMain, this);
    }
    wake_.notify_all();
}

bool SimCameraBlock::ThreadRunning() {
    std::lock_guard<std::mutex> guard(mutex_);
    return running_;
}

int64_t SimCameraBlock::FramePeriodLocked() {
    const SimCameraDescription& c = board_.Description().camera;
    if (c.fastFrames) return 0;
    const SimCameraState& s = CameraStateOf(board_);
    if (s.periodOverride_ns > 0) return s.periodOverride_ns;
    if (c.frameTime_us > 0) return int64_t{c.frameTime_us} * 1000;
    const double hz = PixelClockHzLocked(board_);
    if (!(hz > 0)) return -1;
    const SimCameraShape shape = SimCameraShapeLocked(board_);
    const uint64_t taps = shape.taps;
    const uint64_t clocks = (shape.width + taps - 1) / taps + kLineBlankClocks;
    const double readout_ns =
        static_cast<double>(clocks * (shape.height + kFrameBlankLines)) / hz * 1e9;
    const double exposure_ns = SimCameraCurrentSettingsLocked(board_).exposure_us * 1000.0;
    return static_cast<int64_t>(std::llround(std::max(readout_ns, exposure_ns)));
}

void SimCameraBlock::ThreadMain() {
    const int32_t self = static_cast<int32_t>(getpid());
    auto idleSince = std::chrono::steady_clock::now();
    int64_t next_ns = 0;
    for (;;) {
        bool request = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (quit_) break;
            // Cleared before the board state is read, so a wake that arrives after the read sets
            // it again and cuts the next wait short.
            woken_ = false;
            if (requests_ > 0) {
                --requests_;
                request = true;
            }
        }
        // Requested frames need neither free running nor a running DMA channel, and next_ns keeps
        // the free-running schedule.
        if (request) {
            ProduceFrame();
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        bool active = false;
        int64_t period = -1;
        int64_t last_ns = 0;
        {
            SimStateLock lock(board_.Machine());
            const SimCameraState& s = CameraStateOf(board_);
            // Only the process that started acquisition holds the frame memory.
            active = s.freeRunning && SimDmaAnyRunning(board_) &&
                     SimDmaStateOf(board_).driverPid == self;
            if (active) period = FramePeriodLocked();
            last_ns = s.lastFrame_ns;
        }
        if (!active || period < 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (quit_) break;
            // Checked under the mutex Wake uses. Either Wake set its flag first and the thread
            // stays, or it finds running_ false and starts a new thread; no wake falls in between.
            if (std::chrono::steady_clock::now() - idleSince > kThreadIdle && requests_ == 0 &&
                !woken_) {
                // Nobody may be left to join a thread that ended idle (a process that
                // exits without unloading the library): it lets itself go. It touches
                // nothing of the block after the lock is released.
                running_ = false;
                thread_.detach();
                return;
            }
            wake_.wait_for(lock, kIdlePoll, [this] { return quit_ || woken_ || requests_ > 0; });
            // Makes the schedule begin anew when frames start again.
            next_ns = 0;
            continue;
        }
        idleSince = std::chrono::steady_clock::now();
        const int64_t now = NowNs();
        // Keep the cadence, unless the camera fell behind by more than a frame.
        if (next_ns == 0 || next_ns < now - period) next_ns = std::max(now, last_ns + period);
        if (next_ns > now) {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto wait = std::chrono::nanoseconds(next_ns - now);
            // A wake goes back to the top, since the settings may have changed, a request may be
            // waiting or the block may be stopping. Only a timeout leads to the frame.
            if (wake_.wait_for(lock, wait, [this] { return quit_ || woken_ || requests_ > 0; }))
                continue;
        }
        ProduceFrame();
        // Advanced from the due time, not from now, so small delays do not add up.
        next_ns += period;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Reached only on quit; the thread stays joinable for StopThreads.
    running_ = false;
}

SimCameraBlock* SimCameraOf(SimBoard& board) { return board.Block<SimCameraBlock>("camera"); }

void SimCameraWake(SimBoard& board) {
    // A board without a camera block is left alone.
    if (SimCameraBlock* camera = SimCameraOf(board)) camera->Wake();
}

SimCameraState SimCameraSnapshot(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return CameraStateOf(board);
}

void SimCameraSetFreeRunning(SimBoard& board, bool freeRunning) {
    {
        SimStateLock lock(board.Machine());
        CameraStateOf(board).freeRunning = freeRunning ? 1 : 0;
    }
    // Called after the machine lock is released; it makes the thread act on the new mode at once,
    // or starts one.
    SimCameraWake(board);
}

void SimCameraSetPeriod(SimBoard& board, int64_t period_ns) {
    {
        SimStateLock lock(board.Machine());
        // A value of 0 or less removes the override. Fast frames take precedence over it.
        CameraStateOf(board).periodOverride_ns = period_ns;
    }
    SimCameraWake(board);
}

namespace {
std::unique_ptr<RegBlock> MakeCamera(SimBoard& board) {
    return std::make_unique<SimCameraBlock>(board);
}
// The version and size describe the camera state kept in the board, as Reset stamps it.
const SimBlockRegistrar kRegistrar{"camera", 80, SimCameraState::kVersion,
                                   static_cast<uint32_t>(sizeof(SimCameraState)), &MakeCamera};
}  // namespace
