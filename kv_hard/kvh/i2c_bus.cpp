#include "kvh/i2c_bus.h"

#include <atomic>

#include "kvh/wait.h"
#include "platform/named_mutex.h"

namespace kvh {
namespace {

constexpr int kMaxRepeats = 10;        // per byte, after the first attempt
constexpr int kMaxPollAttempts = 101;  // acknowledge polling while a write completes

class DirectAccess final : public I2cRegisterAccess {
public:
    void Write(volatile uint8_t* control, uint8_t value) override { *control = value; }
    uint8_t Read(volatile uint8_t* control) override { return *control; }
};

DirectAccess& Direct() {
    static DirectAccess access;
    return access;
}

std::atomic<I2cRegisterAccess*>& Current() {
    static std::atomic<I2cRegisterAccess*> current{&Direct()};
    return current;
}

// Holds the bus's named mutex; I2cLockFailed when it cannot be taken.
class BusLock {
public:
    BusLock() : mutex_(kI2cMutexName) {
        try {
            mutex_.Lock();
        } catch (...) {
            throw I2cLockFailed{};
        }
    }
    ~BusLock() { mutex_.Unlock(); }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

private:
    NamedMutex mutex_;
};

// A null buffer passes when the length is 0, because no byte is then stored or fetched.
bool BadTransfer(const void* buffer, int32_t length, volatile uint8_t* control) {
    return !control || length < 0 || (length > 0 && !buffer);
}

// Start, the device's address for writing and the register `sub`; false when either is
// not acknowledged.
bool SelectRegister(I2cBus& bus, uint8_t device, uint8_t sub) {
    bus.Start();
    // Bit 0 of the address byte is the direction, so it is cleared for writing: 0xA1 goes out as
    // 0xA0.
    bus.SendByte(device & 0xFE);
    if (!bus.ReadAck()) return false;
    bus.SendByte(sub);
    return bus.ReadAck();
}

}  // namespace

I2cRegisterAccess& CurrentI2cRegisterAccess() { return *Current().load(); }

I2cRegisterAccess* SetI2cRegisterAccess(I2cRegisterAccess* access) {
    return Current().exchange(access ? access : &Direct());
}

// The accessor is picked once, here. A later SetI2cRegisterAccess does not reach this bus, and the
// accessor must outlive it.
I2cBus::I2cBus(volatile uint8_t* control) : control_(control), io_(CurrentI2cRegisterAccess()) {}

void I2cBus::Set(uint8_t value, uint32_t waitUs) {
    io_.Write(control_, value);
    WaitMicroseconds(waitUs);
}

// SDA falls while SCL is high, which marks a start. Raising both lines first also makes this work
// as a repeated start after ReadAck, which leaves SCL low and SDA released.
void I2cBus::Start() {
    Set(0xF3, 5);
    Set(0xF2, 5);
    Set(0xF0, 5);
}

void I2cBus::Stop() {
    Set(0xF0, 5);
    Set(0xF2, 5);
    Set(0xF3, 5);
}

void I2cBus::SendByte(uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
        const uint8_t b = (byte >> i) & 1;
        // SDA changes only while SCL is low, since a change under a high clock would read as start
        // or stop. A 1 bit gives 0xF1, 0xF3, 0xF1.
        Set(0xF0 | b, 5);
        Set(0xF2 | b, 10);
        Set(0xF0 | b, 5);
    }
}

bool I2cBus::ReadAck() {
    // Writing 1 to SDA lets go of the line, so that the device can pull it low.
    Set(0xF1, 5);
    Set(0xF3, 5);
    const uint8_t level = io_.Read(control_);
    WaitMicroseconds(5);
    Set(0xF1, 5);
    return (level & 1) == 0;
}

uint8_t I2cBus::ReceiveByte() {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
        Set(0xF1, 5);
        Set(0xF3, 10);
        byte = static_cast<uint8_t>(byte << 1 | (io_.Read(control_) & 1));
        Set(0xF1, 5);
    }
    return byte;
}

void I2cBus::SendAck(bool ack) {
    const uint8_t sda = ack ? 0 : 1;
    Set(0xF0 | sda, 5);
    Set(0xF2 | sda, 10);
    Set(0xF0 | sda, 5);
}

bool I2cBus::PollAddress(uint8_t device) {
    for (int attempt = 0; attempt < kMaxPollAttempts; ++attempt) {
        Start();
        SendByte(device & 0xFE);
        if (ReadAck()) return true;
        Stop();
    }
    return false;
}

int32_t I2cRead(uint8_t sub, uint8_t* buffer, int32_t length, uint8_t device,
                volatile uint8_t* control) {
    if (BadTransfer(buffer, length, control)) return -1;
    I2cBus bus(control);
    int repeats = 0;
    for (int32_t j = 0; j < length;) {
        // The whole addressing goes out before the acknowledges are judged.
        bus.Start();
        bus.SendByte(device & 0xFE);
        bool ok = bus.ReadAck();
        bus.SendByte(sub);
        ok = bus.ReadAck() && ok;
        bus.Start();
        bus.SendByte(device | 1);
        ok = bus.ReadAck() && ok;
        if (!ok) {
            bus.Stop();
            if (++repeats > kMaxRepeats) return -1;
            continue;
        }
        buffer[j] = bus.ReceiveByte();
        bus.SendAck(false);
        bus.Stop();
        repeats = 0;
        ++sub;
        ++j;
    }
    return length;
}

int32_t I2cWrite(uint8_t sub, const uint8_t* data, int32_t length, uint8_t device,
                 volatile uint8_t* control) {
    if (BadTransfer(data, length, control)) return -1;
    BusLock lock;
    I2cBus bus(control);
    int repeats = 0;
    for (int32_t j = 0; j < length;) {
        if (!bus.PollAddress(device)) return -1;
        bus.SendByte(sub);
        bool ok = bus.ReadAck();
        bus.SendByte(data[j]);
        ok = bus.ReadAck() && ok;
        bus.Stop();
        if (!ok) {
            if (++repeats > kMaxRepeats) return -1;
            continue;
        }
        repeats = 0;
        ++sub;
        ++j;
    }
    // Waits until the device has stored the last byte; the outcome does not change the
    // result.
    if (bus.PollAddress(device)) bus.Stop();
    return length;
}

int32_t I2cReadBurst(uint8_t sub, uint8_t* buffer, int32_t count, uint8_t device,
                     volatile uint8_t* control) {
    if (count < 1 || BadTransfer(buffer, count, control)) return -1;
    BusLock lock;
    I2cBus bus(control);
    if (!SelectRegister(bus, device, sub)) return -1;
    bus.Start();
    bus.SendByte(device | 1);
    if (!bus.ReadAck()) return -1;
    for (int32_t j = 0; j < count; ++j) {
        buffer[j] = bus.ReceiveByte();
        bus.SendAck(j + 1 < count);
    }
    bus.Stop();
    return count;
}

int32_t I2cWriteBurst(uint8_t sub, const uint8_t* data, int32_t count, uint8_t device,
                      volatile uint8_t* control) {
    if (BadTransfer(data, count, control)) return -1;
    BusLock lock;
    I2cBus bus(control);
    if (!SelectRegister(bus, device, sub)) return -1;
    for (int32_t j = 0; j < count; ++j) {
        bus.SendByte(data[j]);
        if (!bus.ReadAck()) return -1;
    }
    bus.Stop();
    return count;
}

}  // namespace kvh
