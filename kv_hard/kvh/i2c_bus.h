// I2C master bit-banged through one control register: bit 0 SDA, bit 1 SCL, the upper
// four bits always written as 1; writing 1 releases a line. Reading the register gives
// SDA in bit 0. The register is reached through a replaceable accessor, so a simulated
// device can stand behind it.
#pragma once

#include <cstdint>

namespace kvh {

class I2cRegisterAccess {
public:
    virtual ~I2cRegisterAccess() = default;
    virtual void Write(volatile uint8_t* control, uint8_t value) = 0;
    virtual uint8_t Read(volatile uint8_t* control) = 0;
};

I2cRegisterAccess& CurrentI2cRegisterAccess();
// Installs `access` (null: direct memory access) and returns the one it replaces.
I2cRegisterAccess* SetI2cRegisterAccess(I2cRegisterAccess* access);

// The name of the system-wide mutex of the locked transfers.
constexpr const char kI2cMutexName[] = "KORVEL_I2C_MUTEX";

class I2cBus {
public:
    explicit I2cBus(volatile uint8_t* control);

    void Start();
    void Stop();
    void SendByte(uint8_t byte);  // most significant bit first
    bool ReadAck();               // true when the device pulled SDA low
    uint8_t ReceiveByte();
    void SendAck(bool ack);  // false: NACK

    // Start, the address for writing and its acknowledge; Stop after each refusal; at
    // most 101 attempts. True with the bus addressed (no Stop sent).
    bool PollAddress(uint8_t device);

private:
    void Set(uint8_t value, uint32_t waitUs);

    volatile uint8_t* control_;
    I2cRegisterAccess& io_;
};

// Raised by the locked transfers when the named mutex cannot be taken.
struct I2cLockFailed {};

// The exports' transfers; results: length or count, or -1.
int32_t I2cRead(uint8_t sub, uint8_t* buffer, int32_t length, uint8_t device,
                volatile uint8_t* control);
int32_t I2cWrite(uint8_t sub, const uint8_t* data, int32_t length, uint8_t device,
                 volatile uint8_t* control);
int32_t I2cReadBurst(uint8_t sub, uint8_t* buffer, int32_t count, uint8_t device,
                     volatile uint8_t* control);
int32_t I2cWriteBurst(uint8_t sub, const uint8_t* data, int32_t count, uint8_t device,
                      volatile uint8_t* control);

}  // namespace kvh
