// Shared pieces of the acquisition tests: board 0 of the built-in machine powered up with
// its application FPGA answering and its second window mapped under a register set; the
// camera making frames only when a test asks; user memory with guard bytes; and readers
// of script words.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acq/frame_buffer.h"
#include "base/grabber_err.h"
#include "board/pci_device.h"
#include "hw/xilinx_hw_access.h"
#include "kvvix716.h"
#include "raised_code.h"
#include "sim_scope.h"
#include "test_util.h"

class SimBoard;

namespace acqtest {

using kvtest::WaitFor;

uint64_t PageSize();

// Anonymous memory of whole pages; the test marks a guard pattern around what it lends.
class HostMemory {
public:
    explicit HostMemory(uint64_t bytes, uint8_t fill = 0xA5);
    ~HostMemory();
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;
    uint8_t* Data() const { return data_; }
    uint64_t Size() const { return bytes_; }
    // First byte in [from, to) that is not `fill`, or -1.
    int64_t FirstChanged(uint64_t from, uint64_t to, uint8_t fill = 0xA5) const;

private:
    uint8_t* data_;
    uint64_t bytes_;
};

// The words of a script memory block (from its first byte).
std::vector<uint32_t> ScriptWords(const LockedBuf& script);
// Physical address of byte `offset` of a locked buffer.
uint64_t PhysicalOf(const LockedBuf& buffer, uint64_t offset);

// A memory format of `width` x `height` pixels of `bits` bits in memory.
MemoryFormat Format(int width, int height, int frames, int bits = 8, int pitch = 0);

using kvtest::ScopedMachine;

// Board 0 powered up and configured, second window mapped, camera not free running.
class AcqBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Raw register word of window 1 / window 0 (machine lock taken).
    uint32_t App(uint32_t offset) const;
    // Window 1 as the host reads it (registers whose value the board computes).
    uint32_t ReadApp(uint32_t offset) const;
    void SetApp(uint32_t offset, uint32_t value) const;
    uint32_t Pci(uint32_t offset) const;
    // Active area of the input stage in camera clocks and lines.
    void SetActiveArea(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const;

    SimBoard* board_ = nullptr;
    std::unique_ptr<PCIDevice> device_;
    std::unique_ptr<XilinxHwAccess> regs_;
    uintptr_t window0_ = 0;
};

}  // namespace acqtest
