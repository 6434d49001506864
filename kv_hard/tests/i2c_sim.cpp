/*
 * Models an EEPROM on a shared two-wire bus as a state machine driven by edges on the lines.
 * SimWrite stores one master's outputs, and Update merges them with the device's output and turns
 * the change of levels into a START, a STOP or a clock edge. A rising edge samples a bit; a
 * falling edge lets the device answer and move to its next state. SimWrite and SimRead both hold
 * the guard, so masters in several threads or processes take turns.
 */
#include "i2c_sim.h"

#include <sched.h>

#include <ctime>

namespace kvhtest {
namespace {

enum State : uint8_t { kIdle, kReceive, kAckOut, kSend, kMasterAck };
enum Role : uint8_t { kAddress, kSub, kData };

class Guard {
public:
    explicit Guard(SimI2cBus* b) : b_(b) {
        while (b_->guard.exchange(1, std::memory_order_acquire) != 0) sched_yield();
    }
    ~Guard() { b_->guard.store(0, std::memory_order_release); }

private:
    SimI2cBus* b_;
};

// The memory pointer is kept, so a repeated START after the sub-address byte can begin a read
// there.
void OnStart(SimI2cBus* b) {
    ++b->starts;
    b->state = kReceive;
    b->role = kAddress;
    b->bitCount = 0;
    b->shift = 0;
    b->deviceSda = 1;
}

void OnStop(SimI2cBus* b) {
    ++b->stops;
    b->state = kIdle;
    b->deviceSda = 1;
    // Only a transfer that stored data makes the device busy; each later address byte that matches
    // then uses up one refusal.
    if (b->wroteData) b->busy = b->busyAfterWrite;
    b->wroteData = 0;
}

void OnRise(SimI2cBus* b) {
    if (b->state == kReceive) {
        b->shift = static_cast<uint8_t>(b->shift << 1 | b->sda);
        ++b->bitCount;
    } else if (b->state == kMasterAck) {
        b->masterAck = b->sda == 0;
    }
}

void DriveNextByte(SimI2cBus* b) {
    b->shift = b->memory[b->pointer];
    b->sendBits = 0;
    b->deviceSda = b->shift >> 7;
    b->state = kSend;
}

// The device changes SDA only while SCL is low, after a falling edge.
void OnFall(SimI2cBus* b) {
    switch (b->state) {
        case kReceive: {
            if (b->bitCount < 8) return;
            const uint8_t byte = b->shift;
            b->bitCount = 0;
            b->shift = 0;
            if (b->role == kAddress) {
                ++b->addressBytes;
                // Bit 0 is the read flag, so A0h and A1h both match address A0h. Without a match
                // SDA stays released, which the master sees as a NACK.
                if (!b->deviceAddress || (byte & 0xFE) != b->deviceAddress) {
                    b->state = kIdle;
                    return;
                }
                if (b->busy > 0) {
                    --b->busy;
                    b->state = kIdle;
                    return;
                }
                b->readMode = byte & 1;
                b->role = kSub;
            } else if (b->role == kSub) {
                b->pointer = byte;
                b->role = kData;
            } else {
                // The 8-bit pointer wraps from 255 to 0, so it stays inside the 256 bytes.
                b->memory[b->pointer++] = byte;
                ++b->dataBytesWritten;
                b->wroteData = 1;
            }
            b->deviceSda = 0;
            b->state = kAckOut;
            return;
        }
        case kAckOut:
            b->deviceSda = 1;
            if (b->readMode) {
                DriveNextByte(b);
            } else {
                b->state = kReceive;
            }
            return;
        case kSend:
            if (++b->sendBits < 8) {
                // Bit 7 went out in DriveNextByte, so a count of 1 sends bit 6 and a count of 7
                // sends bit 0.
                b->deviceSda = (b->shift >> (7 - b->sendBits)) & 1;
            } else {
                b->deviceSda = 1;
                b->state = kMasterAck;
            }
            return;
        case kMasterAck:
            // Advances even when the master ends the read, so the next read goes on with the
            // following byte.
            ++b->pointer;
            if (b->masterAck) {
                DriveNextByte(b);
            } else {
                b->state = kIdle;
            }
            return;
        default:
            return;
    }
}

void Update(SimI2cBus* b) {
    uint8_t sda = 1, scl = 1;
    // Open-drain lines: one master pulling low is enough to make the level low.
    for (uint8_t out : b->masterOut) {
        sda &= out & 1;
        scl &= (out >> 1) & 1;
    }
    const uint8_t oldSda = b->sda, oldScl = b->scl;
    b->scl = scl;
    b->sda = sda & b->deviceSda;
    if (oldScl && scl) {
        if (oldSda && !b->sda) OnStart(b);
        if (!oldSda && b->sda) OnStop(b);
    } else if (!oldScl && scl) {
        OnRise(b);
    } else if (oldScl && !scl) {
        OnFall(b);
        // OnFall may have changed the device's output. Merging it here, after the edge tests,
        // keeps that change from passing for a START or STOP.
        b->sda = sda & b->deviceSda;
    }
}

int64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

SimI2cBus::SimI2cBus() {
    for (uint8_t& out : masterOut) out = 3;
}

void SimWrite(SimI2cBus* b, int master, uint8_t value) {
    Guard g(b);
    b->masterOut[master] = value & 3;
    if (b->logCount < kLogSize) {
        b->logMaster[b->logCount] = static_cast<uint8_t>(master);
        b->logValue[b->logCount] = value;
        ++b->logCount;
    }
    Update(b);
}

uint8_t SimRead(SimI2cBus* b) {
    Guard g(b);
    // An idle bus, with both lines high, reads as F3h.
    return static_cast<uint8_t>(0xF0 | b->scl << 1 | b->sda);
}

void SimAccess::Write(volatile uint8_t*, uint8_t value) {
    SimWrite(bus_, master_, value);
    if (trace_) trace_->push_back({false, value, Now()});
}

uint8_t SimAccess::Read(volatile uint8_t*) {
    const uint8_t v = SimRead(bus_);
    if (trace_) trace_->push_back({true, v, Now()});
    return v;
}

}  // namespace kvhtest
