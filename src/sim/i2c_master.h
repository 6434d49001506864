// The I2C master of the simulated PCI FPGA (first window, registers 0x00 and 0x04) with
// the board's I2C bus: identification memory, user ROM, the SO-DIMM's presence-detect
// memory and the CY22395 clock synthesizer.
//
// A transfer runs on the bus when the host sets the start bit; the busy bit then reads 1
// for as many reads of the control register as the bytes on the wire take at 400 kHz
// with 50 µs between polls. The error bit reports a byte nobody acknowledged.
#pragma once

#include <cstdint>
#include <span>

#include "sim/i2c_bus.h"
#include "sim/reg_block.h"

struct SimBoardDescription;

struct SimI2cMasterState {
    uint32_t busyReads;    // reads of the control register that still show busy
    uint32_t clearAtPoll;  // fault: busy clears at this read after a start (0: timing)
    uint32_t transfers;    // transfers started
    uint32_t failures;     // transfers that ended with the error bit
};

struct SimI2cState {
    static constexpr uint32_t kVersion = 1;
    SimI2cMasterState master;
    SimI2cBusState bus;
};

constexpr uint8_t kSimPresenceDetectAddress = 0xA0;
constexpr uint8_t kSimClockSynthesizerAddress = 0xD2;

// Puts the bus into its power-up form for a board: identification memory at the address
// its PCI identity implies, user ROM at that address with bit 1 inverted, presence-detect
// memory at 0xA0 when a memory module is fitted, the synthesizer at 0xD2.
void SimI2cPopulate(SimI2cState& state, const SimBoardDescription& board);

// Behaviour of the master on a borrowed state record and register words.
class SimI2cMaster {
public:
    explicit SimI2cMaster(SimI2cState& state) : state_(state) {}

    // The host wrote `written` to the control register; `control` and `data` are the
    // stored words, which a transfer updates (error bit, received bytes).
    void ControlWritten(uint32_t written, uint32_t& control, uint32_t& data);
    // The value a read of the control register gives; one poll of the busy bit.
    uint32_t ControlRead(uint32_t stored);

    bool Busy() const { return state_.master.busyReads > 0; }

private:
    void Run(uint32_t& control, uint32_t& data);

    SimI2cState& state_;
};

class SimBoard;

// The master as a register block of a simulated board.
class SimI2cMasterBlock : public RegBlock {
public:
    SimI2cMasterBlock();
    const char* Name() const override { return "i2c_master"; }
    SimWindow Window() const override { return SimWindow::Pci; }
    std::span<const RegRule> Registers() const override { return rules_; }
    void Reset(SimBoard& board) override;
    uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) override;
    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) override;

private:
    RegRule rules_[2];
};

// A board's I2C state (with the machine lock held).
SimI2cState& SimI2cStateOf(SimBoard& board);

// Faults for tests; each takes the machine lock.
// The device at `address` acknowledges only from its `attempt`-th address phase on,
// counted from now. False when there is no such device.
bool SimI2cSetAckFromAttempt(SimBoard& board, uint8_t address, uint32_t attempt);
// The busy bit clears at the `poll`-th read after every start (0: normal timing).
void SimI2cSetBusyClearAtPoll(SimBoard& board, uint32_t poll);
// Copies the 256 bytes of the device at `address`; false when there is none.
bool SimI2cReadDevice(SimBoard& board, uint8_t address, uint8_t (&bytes)[256]);
