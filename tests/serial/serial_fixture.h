// Shared pieces of the serial tests: a simulated machine chosen per test, a board whose
// application FPGA answers, its second window mapped under a register set that records
// what the port does, and waits on the simulated line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/cam_link_list.h"
#include "board/pci_device.h"
#include "hw/xilinx_hw_access.h"
#include "kvvix716.h"
#include "serial/camera_link.h"
#include "sim_scope.h"
#include "test_util.h"

class SimBoard;

namespace serialtest {

// A machine for the test's length; the Camera Link ports of the old one are closed first.
class ScopedMachine : public kvtest::ScopedMachine {
public:
    explicit ScopedMachine(const std::string& description)
        : kvtest::ScopedMachine(description, CloseCameraLinkPorts) {}
};

using kvtest::MarkApplicationFpgaConfigured;

using kvtest::WaitFor;

// A readable register set that notes every register write it sends and every register
// read it makes.
class RecordingAccess : public XilinxHwAccess {
public:
    using XilinxHwAccess::XilinxHwAccess;
    uint32_t ReadHw(uint32_t reg) override;
    int WriteHw(uint32_t reg) override;

    int Reads(uint32_t offset) const;
    // Words written to the register at `offset`, in order.
    std::vector<uint32_t> Writes(uint32_t offset) const;
    void Clear();

private:
    std::map<uint32_t, int> reads_;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;  // offset, word
};

// Board 0 of the built-in machine, powered up and configured, with its second window
// mapped.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<CameraLink7> MakePort(uint32_t baud = 9600);
    // The camera sends `bytes` now.
    void CameraSends(const std::string& bytes);
    // Waits until the UART's receive FIFO holds `count` bytes.
    bool WaitFifoLevel(uint32_t count);
    uint32_t LineControl();

    SimBoard* board_ = nullptr;
    KV_BOARD_INFO info_{};
    std::unique_ptr<PCIDevice> device_;
    std::unique_ptr<RecordingAccess> regs_;
};

}  // namespace serialtest
