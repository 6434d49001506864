// The I2C master of the PCI FPGA, driven through two registers of its window. Transfers
// of all boards and processes are serialised by "KV_I2C_BUS_MUTEX", one piece at a time,
// and each piece is tried up to five times.
#pragma once

#include <cstdint>

#include "hw/i2c_implement.h"
#include "hw/log_reg.h"
#include "platform/named_mutex.h"

class HardwareAccess;

class XilinxI2c : public I2C_Implement {
public:
    // A failed transfer attempt; caught by Read and Write, which retry.
    struct I2CErr {
        uint8_t reason = 0;
    };

    static constexpr int kAttempts = 5;
    static constexpr int kPolls = 20;  // completion polls, 50 µs apart
    static constexpr uint32_t kPollInterval_us = 50;

    // `set` is the PCI FPGA's register set (borrowed); `baseOffset` the byte offset of
    // the master's registers in the window.
    XilinxI2c(HardwareAccess* set, uint32_t baseOffset = 0);
    ~XilinxI2c() override;

    int Read(uint32_t reg, uint8_t* buffer, int count, uint8_t device, int piece) override;
    int Write(uint32_t reg, const uint8_t* data, int count, uint8_t device, int piece) override;

    // 0 when `device` acknowledges a one-byte write within `attempts`, else -1. Each
    // attempt holds the bus mutex: the master is shared with every other process.
    int Probe(uint8_t device, int attempts);

    // Writes the master's setting field under the bus mutex.
    void WriteSetting(uint32_t value);
    // Puts a master left on another bus by an earlier user back on the board's own bus,
    // under the bus mutex.
    void SelectBoardBus();

private:
    class BusLock;

    // Transfers every piece, each with up to kAttempts attempts under the bus mutex;
    // raises -99 when a piece fails every attempt.
    template <typename Transfer>
    void RunPieces(int count, int piece, Transfer&& transfer);
    void TransferRead(uint32_t reg, uint8_t* buffer, int count, uint8_t device);
    void TransferWrite(uint32_t reg, const uint8_t* data, int count, uint8_t device);
    void ResetPulse();
    // Polls until the master is idle or reports an error; false when it is still busy
    // after `polls` polls or the error bit is set. `errorBit` tells which.
    bool Poll(int polls, bool* errorBit);
    void WaitForCompletion(int polls);
    uint32_t ControlWord();
    uintptr_t WindowAddress();
    [[noreturn]] void Fail(bool errorBit);

    HardwareAccess* set_;
    uint32_t baseOffset_;
    LongLogReg device_;
    LongLogReg setting_;
    LongLogReg error_;
    LongLogReg reset_;
    LongLogReg startBusy_;
    LongLogReg readCount_;
    LongLogReg writeCount_;
    LongLogReg data0_;
    LongLogReg data1_;
    LongLogReg data2_;
    LongLogReg data3_;
    NamedMutex busMutex_;
    bool firstWriteDone_ = false;
};
