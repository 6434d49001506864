// The PCI FPGA registers beside its I2C master and identity register: the serial clock
// programmer (0x08) and the configuration port of the application FPGA (0x0C, 0x10,
// 0x18). Their state lives in the board's "fpga" area of the shared segment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/clock_synth.h"
#include "sim/config_port.h"
#include "sim/reg_block.h"

struct SimPciFpgaState {
    static constexpr uint32_t kVersion = 2;
    SimConfigPortState config;
    SimClockProgrammerState clock;
};

class SimPciFpgaBlock : public RegBlock {
public:
    SimPciFpgaBlock();
    const char* Name() const override { return "pci_fpga"; }
    SimWindow Window() const override { return SimWindow::Pci; }
    std::span<const RegRule> Registers() const override { return rules_; }
    void Reset(SimBoard& board) override;
    uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) override;
    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) override;

private:
    SimConfigPort Port(SimBoard& board);

    RegRule rules_[4];
    // Bytes of the configuration this process streams, and the session they belong to.
    std::vector<uint8_t> buffer_;
    uint32_t bufferSession_ = ~0u;
};

// The board's state (with the machine lock held).
SimPciFpgaState& SimPciFpgaStateOf(SimBoard& board);

// For tests; each takes the machine lock.
SimPciFpgaState SimPciFpgaSnapshot(SimBoard& board);
bool SimAppConfigured(SimBoard& board);
std::string SimRunningDesign(SimBoard& board);
// InitReady reads 1 only from the `read`-th read after each release on (0: at once).
void SimFpgaSetInitReadyAtRead(SimBoard& board, uint32_t read);
// ProgBusy reads 1 for `reads` more reads after a good configuration's last word.
void SimFpgaSetDoneAfterReads(SimBoard& board, uint32_t reads);
// The next bitstream arrives with one bit flipped, so the FPGA reports ConfigError.
void SimFpgaCorruptNextConfiguration(SimBoard& board);
// The clock programmer takes `reads` reads per word; `stuck` keeps it busy for good.
void SimClockProgrammerSetTiming(SimBoard& board, uint32_t reads, bool stuck);
