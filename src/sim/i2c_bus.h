// A simulated I2C bus and its devices. Each device is a small state machine over a plain
// state record (start, address, write, read, stop, auto-incrementing register pointer);
// the bus dispatches by address. Everything lives in plain structs so that the whole bus
// can sit in the machine's shared segment and be snapshotted in tests.
#pragma once

#include <cstdint>

enum class SimI2cDeviceKind : uint8_t {
    None = 0,
    Eeprom = 1,   // 256 bytes, 8-bit word address, writes persist
    Cy22395 = 2,  // clock synthesizer register file
};

enum class SimI2cPhase : uint8_t {
    Idle = 0,
    AwaitPointer = 1,  // addressed for writing: the next byte sets the register pointer
    Writing = 2,
    Reading = 3,
};

constexpr int kSimI2cMaxDevices = 8;
constexpr int kSimI2cDeviceBytes = 256;

struct SimI2cDeviceState {
    uint8_t kind;     // SimI2cDeviceKind
    uint8_t address;  // 8-bit bus address, write form
    uint8_t phase;    // SimI2cPhase
    uint8_t pointer;  // register pointer, wraps within the 256 bytes
    // Fault: the device acknowledges its address only from this address phase on
    // (0 and 1: always). Counts over the life of the state, across transfers.
    uint32_t ackFromAttempt;
    uint32_t addressPhases;  // address phases addressed to this device
    uint32_t bytesWritten;   // data bytes stored (tests)
    uint8_t bytes[kSimI2cDeviceBytes];
};

struct SimI2cBusState {
    SimI2cDeviceState devices[kSimI2cMaxDevices];
    uint8_t selected;  // index + 1 of the device addressed since the last start; 0: none
    uint8_t reserved[3];
    uint32_t nacks;  // address or data bytes nobody acknowledged
};

// Behaviour of the bus on a borrowed state record.
class SimI2cBus {
public:
    explicit SimI2cBus(SimI2cBusState& state) : state_(state) {}

    // Start or repeated start: the next byte is an address. A device keeps its pointer.
    void Start();
    // Address byte (bit 0: 1 = read); true when a device acknowledges.
    bool Address(uint8_t address);
    // Data byte from the master; true when acknowledged.
    bool Write(uint8_t value);
    // Data byte to the master; an unaddressed bus reads as 0xFF.
    uint8_t Read();
    void Stop();

    // Whole transfer as the PCI FPGA's master runs it: start, address, `writeCount`
    // bytes, then (when `readCount` > 0) repeated start, read address and `readCount`
    // bytes, stop. False when anything was not acknowledged; `wireBytes` counts the
    // bytes that went over the bus.
    bool Transfer(uint8_t device, const uint8_t* write, int writeCount, uint8_t* read,
                  int readCount, int* wireBytes);

    // Devices. Add returns the device's state, or null when the bus is full or the
    // address (write form) is taken.
    SimI2cDeviceState* Add(SimI2cDeviceKind kind, uint8_t address);
    SimI2cDeviceState* Find(uint8_t address);
    void Clear();

private:
    SimI2cDeviceState* Selected();

    SimI2cBusState& state_;
};
