#include "serial/camera_link.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/grabber_err.h"
#include "driver/drv_functions.h"
#include "hw/hardware_access.h"
#include "hw/uart_regs.h"
#include "platform/named_mutex.h"
#include "serial/kept_bytes.h"

namespace {
using namespace uart_regs;

// The standard's code for 921600 bit/s, which the UART cannot make (the nearest divisor
// is 12 % off); without this it would pass as a rate of 128 bit/s.
constexpr uint32_t kCode921600 = 128;
// A UART receiver resynchronises on every start bit and tolerates a few percent.
constexpr double kRateTolerance = 0.03;
constexpr int64_t kMaxPoll_us = 1000;
}  // namespace

CameraLink7::CameraLink7(HardwareAccess* registers, uint32_t baud, int32_t boardLocation)
    : control_(registers, UartControl),
      txDataLow_(registers, TxDataLow),
      txDataHigh_(registers, TxDataHigh),
      txStart_(registers, TxStartBusy),
      txCount_(registers, TxCount),
      enable_(registers, UartEnable),
      reset_(registers, UartReset),
      flag29_(registers, UartFlag29),
      flag28_(registers, UartFlag28),
      divisorField_(registers, BaudDivisor),
      receive_(registers, Receive),
      lineWord_(registers, kLineControl, 31, 0),
      location_(boardLocation) {
    // Under the serial mutex, as every receive of the standard functions: the bytes the
    // start-up's reads take are kept before another port can read past them.
    NamedMutexLock lock(kCameraLinkMutex);
    ReadLineControl();
    WriteLineControl(enable_, 1);
    SetBaudRate(baud);
    // An application FPGA that is not configured reads all ones: such a port would send
    // nothing and hand out 0xFF bytes without end.
    ReadLineControl();
    if (enable_.Read(kReadShadow) != 1 || reset_.Read(kReadShadow) != 0 ||
        divisorField_.Read(kReadShadow) != divisor_)
        KV_RAISE_MSG(-99, "UART does not answer: application FPGA not configured");
}

int32_t CameraLink7::BaudFromCode(uint32_t code) {
    int32_t rate = kBaudNotSupported;
    switch (code) {
        case 1:
            rate = 9600;
            break;
        case 2:
            rate = 19200;
            break;
        case 4:
            rate = 38400;
            break;
        case 8:
            rate = 57600;
            break;
        case 16:
            rate = 115200;
            break;
        case 32:
            rate = 230400;
            break;
        case 64:
            rate = 460800;
            break;
        default:
            if (code > 100 && code != kCode921600 && code <= 0x7FFFFFFFu)
                rate = static_cast<int32_t>(code);
            break;
    }
    if (rate < 0) return rate;
    // Only rates the divisor can make closely enough for a receiver to follow.
    const uint32_t divisor = DivisorForRate(rate);
    if (divisor < 1 || divisor > kMaxDivisor) return kBaudNotSupported;
    const double made = 1e9 / BitTime_ns(divisor);
    if (std::fabs(made - rate) > kRateTolerance * rate) return kBaudNotSupported;
    return rate;
}

void CameraLink7::SetBaudRate(uint32_t rate) {
    NamedMutexLock lock(kCameraLinkMutex);
    const int32_t bps = BaudFromCode(rate);
    if (bps < 0) KV_RAISE(-24);
    const uint32_t divisor = DivisorForRate(bps);
    ReadLineControl();
    if (divisorField_.Read(kReadShadow) != divisor) {
        WriteLineControl(reset_, 1);
        WriteLineControl(divisorField_, divisor);
        WriteLineControl(reset_, 0);
    }
    divisor_ = divisor;
    // The wait after each chunk follows the rate the line runs at now.
    baud_ = bps;
}

void CameraLink7::ReadLineControl() {
    const uint32_t word = lineWord_.Read(kReadHardware);
    if ((word & kReceiveValid) && UartReset.Get(word) == 0) {
        if (location_ != 0)
            KeepReceivedByte(location_, static_cast<uint8_t>(word));
        else
            Put(static_cast<uint8_t>(word));
    }
    // Keep the word as the shadow, marked pending, so that the field writes that follow
    // compose on it instead of reading the register (and a byte) again.
    lineWord_.Write(Receive.Put(word, 0), 0);
}

void CameraLink7::WriteLineControl(LongLogReg& field, uint32_t value) {
    field.MarkDirty();
    field.Write(value, 1);
}

int64_t CameraLink7::WireTime_ns(int bytes) const {
    return static_cast<int64_t>(std::ceil(bytes * kBitsPerByte * BitTime_ns(divisor_)));
}

int CameraLink7::WriteChunk(const uint8_t* data, int count, int64_t* budget_us) {
    if (count < 1 || count > kChunkBytes) KV_RAISE(-24);
    uint32_t low = 0, high = 0;
    for (int i = 0; i < count; ++i) {
        if (i < 4)
            low |= uint32_t{data[i]} << (8 * i);
        else
            high |= uint32_t{data[i]} << (8 * (i - 4));
    }
    txDataLow_.Write(low, 1);
    if (count > 4) txDataHigh_.Write(high, 1);
    txCount_.Write(static_cast<uint32_t>(count), 0);
    txStart_.Write(1, 1);
    // Poll when the chunk should be out, then once per character time, so that the line
    // is kept busy; the budget counts the time waited.
    int64_t wait_us = WireTime_ns(count) / 1000 + 1;
    const int64_t character_us = WireTime_ns(1) / 1000 + 1;
    while (txStart_.Read(kReadHardware) == 1) {
        if (*budget_us < 0) return -1;
        const int64_t step = std::clamp<int64_t>(wait_us, 1, kMaxPoll_us);
        DrvWait_us(static_cast<uint32_t>(step));
        *budget_us -= step;
        wait_us = character_us;
    }
    DrvWait_us(static_cast<uint32_t>((1000000 / baud_) / 0.6 + 1));
    return 0;
}

void CameraLink7::Write(const uint8_t* data, uint32_t* count, int64_t timeout_ms) {
    const uint32_t total = *count;
    *count = 0;
    int64_t budget_us = timeout_ms * 1000;
    for (uint32_t done = 0; done < total;) {
        const int chunk = static_cast<int>(std::min<uint32_t>(total - done, kChunkBytes));
        if (WriteChunk(data + done, chunk, &budget_us) != 0) KV_RAISE(-99);
        done += static_cast<uint32_t>(chunk);
        *count = done;
    }
}

void CameraLink7::Put(uint8_t byte) {
    // Only ReadLineControl can meet a full ring; the byte is then lost like one the UART
    // overran.
    if (RingFull()) return;
    ring_[writeIndex_] = byte;
    writeIndex_ = (writeIndex_ + 1) % kRingBytes;
}

int CameraLink7::FillRing(uint32_t count, int64_t timeout) {
    int64_t emptyPollsLeft = timeout + 1;
    uint32_t taken = 0;
    if (location_ != 0) {
        // What other ports' start-ups took from the UART came before what it holds now.
        uint8_t kept[256];
        const uint32_t room = kRingBytes - 1 - static_cast<uint32_t>(BytesInRing());
        const uint32_t n =
            TakeKeptBytes(location_, kept, std::min({room, count, uint32_t{sizeof kept}}));
        for (uint32_t i = 0; i < n; ++i) Put(kept[i]);
        taken = n;
    }
    while (taken < count) {
        if (RingFull()) return -1;
        // A UART held in reset hands out nothing; this also keeps an application FPGA
        // that loses its configuration (its window reads all ones) from filling the ring
        // with 0xFF.
        const uint32_t word = lineWord_.Read(kReadHardware);
        if ((word & kReceiveValid) && UartReset.Get(word) == 0) {
            Put(static_cast<uint8_t>(word));
            ++taken;
            continue;
        }
        if (timeout < 0) return 0;
        if (--emptyPollsLeft <= 0) KV_RAISE(-99);
        if (timeout >= 1) {
            if (pause_) {
                // The port may be gone after the pause: it raises then.
                const std::function<void()> pause = pause_;
                pause();
            } else {
                DrvWait_ms(1);
            }
        }
    }
    return 0;
}

int CameraLink7::BytesInRing() const {
    return static_cast<int>((writeIndex_ + kRingBytes - readIndex_) % kRingBytes);
}

uint32_t CameraLink7::TakeFromRing(uint8_t* buffer, uint32_t count) {
    const uint32_t n = std::min(count, static_cast<uint32_t>(BytesInRing()));
    if (n == 0) return 0;
    const uint32_t first = std::min(n, kRingBytes - readIndex_);
    std::memcpy(buffer, ring_ + readIndex_, first);
    std::memcpy(buffer + first, ring_, n - first);
    readIndex_ = (readIndex_ + n) % kRingBytes;
    return n;
}

uint32_t CameraLink7::Read(uint8_t* buffer, uint32_t* count, int64_t timeout) {
    (void)FillRing(kRingBytes, -1);
    const uint32_t wanted = *count;
    const uint32_t available = static_cast<uint32_t>(BytesInRing());
    if (available < wanted) {
        try {
            // A ring that fills up first ends the wait: the caller gets what it holds.
            (void)FillRing(wanted - available, timeout);
        } catch (const GrabberErr& err) {
            *count = 0;
            if (err.code == -13) throw;  // the board closed during a pause: port gone
            KV_RAISE(-99);
        }
    }
    *count = TakeFromRing(buffer, wanted);
    return *count;
}

void CameraLink7::Flush() {
    // The UART may hold more than the ring takes at once.
    DropKeptBytes(location_);
    for (int round = 0; round < 16; ++round) {
        writeIndex_ = readIndex_ = 0;
        if (FillRing(kRingBytes, -1) == 0) break;
    }
    writeIndex_ = readIndex_ = 0;
}
