// The Camera Link UART of the simulated application FPGA (second window, 0x840 to 0x84C)
// and the line to the camera.
//
// Time is the machine's monotonic clock, so every process sees the line at the same
// point: a chunk the host starts is on the wire for 10 bit times per byte at the
// programmed divisor (66 MHz, 16 clocks per bit) and the start bit reads 1 until the last
// byte is out. Each byte reaches the camera at the end of its bit times; a command line
// is answered after the camera's delay, and the reply's bytes arrive one byte time apart
// in the receive FIFO. A read of the line-control register hands out the oldest byte and
// takes it. When the FIFO is full, arriving bytes are lost (overrun).
//
// Nothing runs between register accesses: every access first brings the line up to the
// present, which gives the same result as a line that runs all the time. The whole
// state (queues, the camera's command line and settings) lives in the board's shared
// state, so a byte the camera sends is handed to whichever process reads first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/camera_serial.h"
#include "sim/reg_block.h"

struct SimBoardDescription;
class SimBoard;

struct SimUartState {
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kFifoBytes = 1024;  // largest receive FIFO
    static constexpr uint32_t kDefaultFifoDepth = 512;
    static constexpr uint32_t kOutBytes = 8192;  // bytes the camera has queued to send
    static constexpr uint32_t kReplies = 64;

    struct Reply {
        int64_t readyAt_ns;  // the camera starts sending it then at the earliest
        uint32_t bytes;      // bytes of it still queued
        uint32_t reserved;
    };

    // receive FIFO (camera to host)
    uint32_t rxDepth;
    uint32_t rxHead;
    uint32_t rxCount;
    uint32_t txStuck;  // fault: the transmitter never finishes
    uint8_t rx[kFifoBytes];

    // the chunk the transmitter sends (host to camera)
    int64_t txStart_ns;
    int64_t txByteTime_ns;
    uint32_t txCount;
    uint32_t txDelivered;
    uint8_t txBytes[8];

    // the camera's transmitter
    uint32_t outHead;
    uint32_t outCount;
    uint8_t out[kOutBytes];
    Reply replies[kReplies];
    uint32_t replyHead;
    uint32_t replyCount;
    int64_t nextArrival_ns;  // arrival of the byte now on the wire; 0: none on the wire
    int64_t lastArrival_ns;

    // counters for tests and traces
    uint64_t bytesToCamera;
    uint64_t bytesFromCamera;  // arrived at the FIFO, overruns included
    uint64_t bytesRead;        // handed to the host
    uint64_t overruns;         // lost because the FIFO was full
    uint64_t lostWhileOff;     // arrived while the UART was disabled or in reset
    uint64_t droppedReplies;   // the camera's queue had no room
    uint64_t ignoredStarts;    // starts while busy, disabled or with a bad count

    SimCameraSerialState camera;
};

// Behaviour of the UART and the camera line on a borrowed state record. `lineControl` is
// the stored word of the line-control register (enable, reset, divisor); `now` the
// monotonic clock in nanoseconds.
class SimUart {
public:
    SimUart(SimUartState& state, const SimCameraDescription& camera)
        : state_(state), camera_(camera) {}

    static void PowerUp(SimUartState& state);

    // Brings the line up to `now`: bytes of the running chunk reach the camera, replies
    // reach the FIFO.
    void Advance(int64_t now, uint32_t lineControl);

    // The value a read of the line-control register gives; takes the byte it hands out.
    uint32_t LineControlRead(uint32_t stored, int64_t now);
    // The value a read of the transmit control register gives (start bit = busy).
    uint32_t TxControlRead(uint32_t stored, uint32_t lineControl, int64_t now);
    // The host wrote `written` to the transmit control register. Gives null, or what was
    // wrong with a start that was ignored.
    const char* TxControlWritten(uint32_t written, uint32_t dataLow, uint32_t dataHigh,
                                 uint32_t lineControl, int64_t now);
    bool TxBusy(int64_t now) const;

    // The camera puts `bytes` on its line after what it has queued, from `now` on.
    // Gives the bytes queued (fewer when its queue is full).
    size_t CameraSend(std::span<const uint8_t> bytes, int64_t now);

private:
    void ToCamera(uint8_t byte, int64_t at);
    void ToFifo(uint8_t byte, uint32_t lineControl);
    bool QueueReply(const uint8_t* bytes, size_t count, int64_t readyAt);

    SimUartState& state_;
    const SimCameraDescription& camera_;
};

// The UART as a register block of a simulated board.
class SimUartBlock : public RegBlock {
public:
    SimUartBlock();
    const char* Name() const override { return "uart"; }
    SimWindow Window() const override { return SimWindow::App; }
    std::span<const RegRule> Registers() const override { return rules_; }
    void Reset(SimBoard& board) override;
    uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) override;
    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) override;

private:
    RegRule rules_[4];
};

// A board's UART state (machine lock held).
SimUartState& SimUartStateOf(SimBoard& board);
// The machine's clock as the UART uses it.
int64_t SimUartNow();

// ---- tests, benchmarks and the camera model; each takes the machine lock -------------

struct SimUartCounters {
    uint64_t bytesToCamera;
    uint64_t bytesFromCamera;
    uint64_t bytesRead;
    uint64_t overruns;
    uint64_t lostWhileOff;
    uint64_t droppedReplies;
    uint64_t ignoredStarts;
    uint32_t fifoLevel;      // bytes waiting in the receive FIFO now
    uint32_t cameraQueued;   // bytes the camera still has to send
    uint32_t commands;       // command lines the camera executed
    uint32_t commandErrors;  // of those, answered with an error
};
SimUartCounters SimUartCountersOf(SimBoard& board);

// The camera sends `bytes` (as if it answered), from now on at the line rate.
size_t SimUartCameraSend(SimBoard& board, std::span<const uint8_t> bytes);
// Fault: the receive FIFO holds `depth` bytes (1 to SimUartState::kFifoBytes).
void SimUartSetFifoDepth(SimBoard& board, uint32_t depth);
// Fault: the transmitter stays busy after a start.
void SimUartSetTransmitStuck(SimBoard& board, bool stuck);

// The camera's settings as of now (commands whose time has come are applied first). The
// first takes the machine lock, the second expects it held.
SimCameraSettings SimCameraCurrentSettings(SimBoard& board);
SimCameraSettings SimCameraCurrentSettingsLocked(SimBoard& board);
