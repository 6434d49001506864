// Shared pieces of the register and I2C tests: a PCI FPGA window whose I2C master is the
// simulator's master on a plain state record, and a reader of the library's trace lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hw/hardware_access.h"
#include "sim/i2c_master.h"

namespace hwtest {

// One transfer as the master saw it when the host set the start bit.
struct Start {
    uint8_t device;
    int writeCount;
    int readCount;
    uint32_t data;  // data register at the start
    bool busMutexHeld;
};

// Registers 0x00 and 0x04 of a PCI FPGA window, backed by the simulated master and bus.
class MasterWindow : public ShadowedReg {
public:
    MasterWindow();

    uint32_t ReadHw(uint32_t reg) override;
    int WriteHw(uint32_t reg) override;

    SimI2cState& State() { return state_; }
    SimI2cBus Bus() { return SimI2cBus(state_.bus); }
    const std::vector<Start>& Starts() const { return starts_; }
    void ClearLog();
    int Reads(uint32_t reg) const { return reads_[reg]; }
    int Writes(uint32_t reg) const { return writes_[reg]; }
    uint32_t Word(uint32_t reg) const { return regs_[reg]; }

private:
    SimI2cState state_{};
    uint32_t regs_[2] = {};
    int reads_[2] = {};
    int writes_[2] = {};
    std::vector<Start> starts_;
};

// True when another open file description cannot take the lock file of a named mutex,
// i.e. some holder (this process included) has it.
bool NamedMutexHeld(const char* name);

// Trace lines written to the library log after construction, without their time and
// process prefix. Sets the log's level for its life.
class TraceCapture {
public:
    explicit TraceCapture(int level);
    ~TraceCapture();
    std::vector<std::string> Lines() const;
    int Count(const std::string& text) const;

private:
    size_t start_;
    int oldLevel_;
};

}  // namespace hwtest
