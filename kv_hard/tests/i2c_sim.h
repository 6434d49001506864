// A simulated I2C EEPROM (256 bytes, address pointer that counts up) on a bus of two
// open-drain lines shared by several masters. The state is plain data so that it can
// live in memory shared between processes; every change goes through a spin lock in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kvh/i2c_bus.h"

namespace kvhtest {

constexpr int kMaxMasters = 4;
constexpr uint32_t kLogSize = 1u << 18;

struct SimI2cBus {
    std::atomic<uint32_t> guard{0};
    uint8_t masterOut[kMaxMasters];  // per master: bit 0 SDA, bit 1 SCL, 1 = released
    uint8_t deviceSda = 1;
    uint8_t sda = 1, scl = 1;      // the levels on the bus
    uint8_t deviceAddress = 0xA0;  // 8-bit write address; 0: no device answers
    uint8_t state = 0, role = 0, bitCount = 0, shift = 0, sendBits = 0, pointer = 0;
    uint8_t readMode = 0, masterAck = 0, wroteData = 0;
    uint32_t busyAfterWrite = 0;  // address NACKs while a write completes
    uint32_t busy = 0;
    uint8_t memory[256] = {};
    uint32_t starts = 0, stops = 0, addressBytes = 0, dataBytesWritten = 0;
    uint32_t logCount = 0;
    uint8_t logMaster[kLogSize];  // which master made each register write
    uint8_t logValue[kLogSize];

    SimI2cBus();
};

void SimWrite(SimI2cBus* bus, int master, uint8_t value);
uint8_t SimRead(SimI2cBus* bus);

// The control register of one master on a simulated bus. With a trace, every access is
// recorded with its time.
class SimAccess final : public kvh::I2cRegisterAccess {
public:
    struct Event {
        bool read;
        uint8_t value;
        int64_t ns;
    };

    SimAccess(SimI2cBus* bus, int master, std::vector<Event>* trace = nullptr)
        : bus_(bus), master_(master), trace_(trace) {}

    void Write(volatile uint8_t* control, uint8_t value) override;
    uint8_t Read(volatile uint8_t* control) override;

private:
    SimI2cBus* bus_;
    int master_;
    std::vector<Event>* trace_;
};

// Installs a register access for the scope of the object.
class ScopedI2cAccess {
public:
    explicit ScopedI2cAccess(kvh::I2cRegisterAccess* access)
        : previous_(kvh::SetI2cRegisterAccess(access)) {}
    ~ScopedI2cAccess() { kvh::SetI2cRegisterAccess(previous_); }
    ScopedI2cAccess(const ScopedI2cAccess&) = delete;
    ScopedI2cAccess& operator=(const ScopedI2cAccess&) = delete;

private:
    kvh::I2cRegisterAccess* previous_;
};

}  // namespace kvhtest
