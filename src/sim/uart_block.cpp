/*
 * Computes the state of a serial line to a simulated camera from timestamps, without a thread of
 * its own. Each register access or test call takes the current time and lets Advance replay what
 * happened since the last one: host bytes reach the camera, its replies enter a send queue, and
 * queued bytes arrive in the receive FIFO. Only then is the access itself carried out. The state
 * is a plain record in the board's shared area, guarded by the machine lock, and SimUart objects
 * are short-lived views of it.
 */
#include "sim/uart_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "hw/uart_regs.h"
#include "platform/hr_counter.h"
#include "sim/machine_description.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace {
using namespace uart_regs;

// The record is overlaid on a fixed byte area of the shared board state, so a larger FIFO or queue
// must fail the build instead of running into what follows.
static_assert(sizeof(SimUartState) <= sizeof(SimBoardState::uart.bytes),
              "UART state does not fit its area");

// Rounds once per byte, not per bit: a bit time of 8666.7 ns gives 86667 ns, where ten rounded
// bits would give 86670.
int64_t ByteTime_ns(uint32_t divisor) {
    return static_cast<int64_t>(std::llround(kBitsPerByte * BitTime_ns(divisor)));
}

bool LineRunning(uint32_t lineControl) {
    return UartEnable.Get(lineControl) != 0 && UartReset.Get(lineControl) == 0;
}
}  // namespace

// The order matters: the clearing would wipe the camera's power-up settings if it came last, and a
// depth left at 0 would make each arriving byte an overrun.
void SimUart::PowerUp(SimUartState& state) {
    std::memset(&state, 0, sizeof state);
    state.rxDepth = SimUartState::kDefaultFifoDepth;
    SimCameraSerial::PowerUp(state.camera);
}

void SimUart::Advance(int64_t now, uint32_t lineControl) {
    SimUartState& s = state_;
    // Host bytes go first because the last byte of a command can queue a reply whose own bytes are
    // already due by `now`; the second loop then delivers them in the same call.
    while (s.txDelivered < s.txCount) {
        // A byte arrives at the end of its time slot. With a start at 5000 and 1000 ns per byte,
        // the first arrives at 6000 and the third at 8000.
        const int64_t at = s.txStart_ns + (s.txDelivered + 1) * s.txByteTime_ns;
        if (at > now) break;
        ToCamera(s.txBytes[s.txDelivered++], at);
    }
    while (s.replyCount > 0) {
        SimUartState::Reply& reply = s.replies[s.replyHead];
        // The arrival is worked out once and kept, so a later divisor change does not move a byte
        // already on the wire. The byte starts when its reply is ready and the previous byte is
        // through: ready at 10000, last arrival at 12000 and 1000 ns per byte give 13000.
        if (s.nextArrival_ns == 0) {
            const uint32_t divisor = BaudDivisor.Get(lineControl);
            if (divisor == 0) break;  // no bit clock: nothing moves on the line
            s.nextArrival_ns = std::max(reply.readyAt_ns, s.lastArrival_ns) + ByteTime_ns(divisor);
        }
        if (s.nextArrival_ns > now) break;
        const uint8_t byte = s.out[s.outHead];
        s.outHead = (s.outHead + 1) % SimUartState::kOutBytes;
        --s.outCount;
        s.lastArrival_ns = s.nextArrival_ns;
        s.nextArrival_ns = 0;
        // Reply records and queued bytes advance together; the sum of the bytes left in all
        // records equals outCount.
        if (--reply.bytes == 0) {
            s.replyHead = (s.replyHead + 1) % SimUartState::kReplies;
            --s.replyCount;
        }
        ToFifo(byte, lineControl);
    }
}

void SimUart::ToCamera(uint8_t byte, int64_t at) {
    std::string reply;
    int64_t delay = 0;
    // The reply is timed from the moment the byte arrived, not from the access that noticed it, so
    // a late access gives the same line timing.
    if (SimCameraSerial(state_.camera, camera_).Receive(byte, &reply, &delay))
        QueueReply(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), at + delay);
}

void SimUart::ToFifo(uint8_t byte, uint32_t lineControl) {
    SimUartState& s = state_;
    ++s.bytesFromCamera;
    // The running check comes before the depth check, so a byte arriving at a switched-off UART
    // counts as lost while off even when the FIFO is full.
    if (!LineRunning(lineControl)) {
        ++s.lostWhileOff;
    } else if (s.rxCount >= s.rxDepth) {
        ++s.overruns;
    } else {
        // The ring wraps at the full array size; rxDepth limits only the fill level, so it can
        // change without moving stored bytes.
        s.rx[(s.rxHead + s.rxCount) % SimUartState::kFifoBytes] = byte;
        ++s.rxCount;
    }
}

bool SimUart::QueueReply(const uint8_t* bytes, size_t count, int64_t readyAt) {
    SimUartState& s = state_;
    if (count == 0) return true;
    // A reply is queued whole or not at all. With 8190 bytes waiting, a reply of 4 is dropped
    // although 2 would fit, so the host never sees half an answer from here.
    if (s.replyCount == SimUartState::kReplies || s.outCount + count > SimUartState::kOutBytes) {
        ++s.droppedReplies;
        return false;
    }
    // The write position uses outCount from before the addition below. With the head at 8190 and
    // an empty queue, the third byte lands at index 0.
    for (size_t i = 0; i < count; ++i)
        s.out[(s.outHead + s.outCount + i) % SimUartState::kOutBytes] = bytes[i];
    s.outCount += static_cast<uint32_t>(count);
    s.replies[(s.replyHead + s.replyCount) % SimUartState::kReplies] =
        SimUartState::Reply{readyAt, static_cast<uint32_t>(count), 0};
    ++s.replyCount;
    return true;
}

uint32_t SimUart::LineControlRead(uint32_t stored, int64_t now) {
    Advance(now, stored);
    SimUartState& s = state_;
    uint32_t value = Receive.Put(stored, 0);
    // The valid flag tells a received zero byte from an empty FIFO. While the UART is off nothing
    // is taken, so bytes already received stay for later.
    if (LineRunning(stored) && s.rxCount > 0) {
        value = Receive.Put(value, kReceiveValid | s.rx[s.rxHead]);
        s.rxHead = (s.rxHead + 1) % SimUartState::kFifoBytes;
        --s.rxCount;
        ++s.bytesRead;
    }
    return value;
}

bool SimUart::TxBusy(int64_t now) const {
    if (state_.txStuck) return true;
    // txCount is not cleared after a chunk, so the clock alone ends the busy time: 8 bytes of 1000
    // ns started at 5000 are busy until 13000.
    return state_.txCount > 0 && now < state_.txStart_ns + state_.txCount * state_.txByteTime_ns;
}

uint32_t SimUart::TxControlRead(uint32_t stored, uint32_t lineControl, int64_t now) {
    Advance(now, lineControl);
    return TxStartBusy.Put(stored, TxBusy(now) ? 1u : 0u);
}

const char* SimUart::TxControlWritten(uint32_t written, uint32_t dataLow, uint32_t dataHigh,
                                      uint32_t lineControl, int64_t now) {
    // Delivers the rest of the previous chunk before its buffer is reused. Once TxBusy is false by
    // the clock, this call has handed over all its bytes.
    Advance(now, lineControl);
    if (!TxStartBusy.Get(written)) return nullptr;
    SimUartState& s = state_;
    const uint32_t count = TxCount.Get(written);
    const uint32_t divisor = BaudDivisor.Get(lineControl);
    const char* wrong = nullptr;
    if (TxBusy(now))
        wrong = "UART start while the transmitter is busy; ignored";
    else if (!LineRunning(lineControl))
        wrong = "UART start while the UART is disabled or in reset; ignored";
    else if (count < 1 || count > static_cast<uint32_t>(kChunkBytes))
        wrong = "UART start with a byte count outside 1..8; ignored";
    else if (divisor == 0)
        wrong = "UART start with baud divisor 0; ignored";
    if (wrong) {
        ++s.ignoredStarts;
        return wrong;
    }
    // The lowest byte goes first: a low word of 0x44332211 sends 0x11, 0x22, 0x33, 0x44, then the
    // high word. All eight are copied, but only txCount of them are sent.
    for (int i = 0; i < 4; ++i) {
        s.txBytes[i] = static_cast<uint8_t>(dataLow >> (8 * i));
        s.txBytes[4 + i] = static_cast<uint8_t>(dataHigh >> (8 * i));
    }
    s.txStart_ns = now;
    s.txByteTime_ns = ByteTime_ns(divisor);
    s.txCount = count;
    s.txDelivered = 0;
    // Counts the whole chunk at its start, before the camera has received the bytes.
    s.bytesToCamera += count;
    return nullptr;
}

size_t SimUart::CameraSend(std::span<const uint8_t> bytes, int64_t now) {
    const size_t room = SimUartState::kOutBytes - state_.outCount;
    // Cutting to the free room leaves a full reply table as the only reason for QueueReply to
    // refuse; the result is then 0 and a dropped reply is counted.
    const size_t count = std::min(bytes.size(), room);
    return QueueReply(bytes.data(), count, now) ? count : 0;
}

// ---- the register block ---------------------------------------------------------------

SimUartBlock::SimUartBlock() {
    rules_[0] = RegRule{kTxDataLow, "UartTxDataLow"};
    rules_[1] = RegRule{kTxDataHigh, "UartTxDataHigh"};
    // The start bit is not stored: a read shows whether the transmitter is busy.
    rules_[2] = RegRule{kTxControl, "UartTxControl", 0, TxStartBusy.Mask(), 0, 0, 0x7FFFFFF0u};
    rules_[3] = RegRule{kLineControl, "UartLineControl", 0, Receive.Mask(), 0, 0, 0x00000E00u};
}

SimUartState& SimUartStateOf(SimBoard& board) { return board.State().uart.As<SimUartState>(); }

int64_t SimUartNow() {
    int64_t now = 0;
    QueryCounter(&now);
    return now;
}

void SimUartBlock::Reset(SimBoard& board) {
    SimUart::PowerUp(SimUartStateOf(board));
    board.State().uart.version = SimUartState::kVersion;
}

namespace {
// Building a new object per access loses nothing, since it holds just references to the shared
// record and the camera description.
SimUart UartOf(SimBoard& board) {
    return SimUart(SimUartStateOf(board), board.Description().camera);
}

uint32_t LineControlWord(SimBoard& board) { return board.Reg(SimWindow::App, kLineControl); }

}  // namespace

uint32_t SimUartBlock::Read(SimBoard& board, uint32_t offset, uint32_t stored) {
    SimUartState& state = SimUartStateOf(board);
    // Overruns and drops happen inside Advance, which reports nothing itself; comparing the
    // counters before and after shows what this read brought to light.
    const uint64_t overruns = state.overruns;
    const uint64_t dropped = state.droppedReplies;
    const int64_t now = SimUartNow();
    uint32_t value = stored;
    if (offset == kLineControl)
        value = UartOf(board).LineControlRead(stored, now);
    else if (offset == kTxControl)
        value = UartOf(board).TxControlRead(stored, LineControlWord(board), now);
    if (state.overruns != overruns)
        board.Trace("UART receive overrun: %llu byte(s) lost",
                    static_cast<unsigned long long>(state.overruns - overruns));
    if (state.droppedReplies != dropped) board.Trace("camera reply dropped: send queue full");
    return value;
}

void SimUartBlock::AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) {
    const int64_t now = SimUartNow();
    // Writes to the two data registers need no action, because their words are picked up when a
    // start is written.
    if (offset == kTxControl) {
        const char* wrong = UartOf(board).TxControlWritten(
            written, board.Reg(SimWindow::App, kTxDataLow), board.Reg(SimWindow::App, kTxDataHigh),
            LineControlWord(board), now);
        if (wrong) board.Trace("%s", wrong);
    } else if (offset == kLineControl) {
        // What happened on the line up to now happened at the old settings.
        UartOf(board).Advance(now, before);
    }
}

// ---- tests, benchmarks and the camera model --------------------------------------------

SimUartCounters SimUartCountersOf(SimBoard& board) {
    SimStateLock lock(board.Machine());
    UartOf(board).Advance(SimUartNow(), LineControlWord(board));
    const SimUartState& s = SimUartStateOf(board);
    return SimUartCounters{s.bytesToCamera, s.bytesFromCamera, s.bytesRead,     s.overruns,
                           s.lostWhileOff,  s.droppedReplies,  s.ignoredStarts, s.rxCount,
                           s.outCount,      s.camera.commands, s.camera.errors};
}

size_t SimUartCameraSend(SimBoard& board, std::span<const uint8_t> bytes) {
    SimStateLock lock(board.Machine());
    const int64_t now = SimUartNow();
    SimUart uart = UartOf(board);
    // Catching up first puts replies to commands already received ahead of these bytes in the
    // queue.
    uart.Advance(now, LineControlWord(board));
    return uart.CameraSend(bytes, now);
}

void SimUartSetFifoDepth(SimBoard& board, uint32_t depth) {
    SimStateLock lock(board.Machine());
    UartOf(board).Advance(SimUartNow(), LineControlWord(board));
    // A depth of 0 becomes 1 and 5000 becomes 1024. Bytes above a lowered depth stay readable; new
    // ones are lost until the level falls below it.
    SimUartStateOf(board).rxDepth = std::clamp<uint32_t>(depth, 1, SimUartState::kFifoBytes);
}

void SimUartSetTransmitStuck(SimBoard& board, bool stuck) {
    SimStateLock lock(board.Machine());
    // Bytes due by now are delivered under the old fault state. Clearing the fault returns the
    // busy bit to the clock.
    UartOf(board).Advance(SimUartNow(), LineControlWord(board));
    SimUartStateOf(board).txStuck = stuck ? 1 : 0;
}

SimCameraSettings SimCameraCurrentSettingsLocked(SimBoard& board) {
    // Settings change when a command's bytes reach the camera, which happens only in Advance;
    // without it a finished command could still be missing from the copy.
    UartOf(board).Advance(SimUartNow(), LineControlWord(board));
    return SimUartStateOf(board).camera.settings;
}

SimCameraSettings SimCameraCurrentSettings(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return SimCameraCurrentSettingsLocked(board);
}

namespace {
std::unique_ptr<RegBlock> MakeUart(SimBoard&) { return std::make_unique<SimUartBlock>(); }
const SimBlockRegistrar kRegistrar{"uart", 60, SimUartState::kVersion,
                                   static_cast<uint32_t>(sizeof(SimUartState)), &MakeUart};
}  // namespace
