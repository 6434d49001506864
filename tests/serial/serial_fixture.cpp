/*
 * Prepares one simulated board for the serial tests and records the register traffic of the ports
 * built on it. SetUp powers the board, discovers it and maps its window; MakePort then builds
 * ports on the shared RecordingAccess. Ports keep a plain pointer to it and must be gone before
 * TearDown.
 */
#include "serial_fixture.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "board/cam_link_list.h"
#include "board/discovery.h"
#include "driver/drv_functions.h"
#include "hw/uart_regs.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/uart_block.h"

namespace serialtest {

uint32_t RecordingAccess::ReadHw(uint32_t reg) {
    ++reads_[reg * 4];
    return XilinxHwAccess::ReadHw(reg);
}

int RecordingAccess::WriteHw(uint32_t reg) {
    // Only pending registers are logged, so a call with nothing to write adds no entry. Register
    // numbers count words: register 3 is logged at offset 12.
    if (IsPending(reg)) writes_.emplace_back(reg * 4, ShadowWord(reg));
    return XilinxHwAccess::WriteHw(reg);
}

int RecordingAccess::Reads(uint32_t offset) const {
    const auto it = reads_.find(offset);
    return it == reads_.end() ? 0 : it->second;
}

std::vector<uint32_t> RecordingAccess::Writes(uint32_t offset) const {
    std::vector<uint32_t> words;
    for (const auto& [at, word] : writes_)
        if (at == offset) words.push_back(word);
    return words;
}

void RecordingAccess::Clear() {
    reads_.clear();
    writes_.clear();
}

void SerialTest::SetUp() {
    CloseCameraLinkPorts();
    board_ = SimMachine::Instance().Board(0);
    ASSERT_NE(board_, nullptr);
    board_->PowerUp();
    // Must follow PowerUp, which clears the configuration.
    MarkApplicationFpgaConfigured(*board_);
    KV_BOARD_INFO records[16] = {};
    int count = 0;
    DiscoverBoards(records, 16, &count);
    ASSERT_GE(count, 1);
    info_ = records[0];
    device_ = std::make_unique<PCIDevice>();
    device_->FillFromBoardInfo(info_);
    regs_ = std::make_unique<RecordingAccess>(device_->MapWindow(1), 1000, 0);
}

void SerialTest::TearDown() {
    CloseCameraLinkPorts();
    // The accessor uses the window mapped by the device, so it goes first.
    regs_.reset();
    device_.reset();
}

std::unique_ptr<CameraLink7> SerialTest::MakePort(uint32_t baud) {
    return std::make_unique<CameraLink7>(regs_.get(), baud);
}

void SerialTest::CameraSends(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    ASSERT_EQ(SimUartCameraSend(*board_, {data, bytes.size()}), bytes.size());
}

bool SerialTest::WaitFifoLevel(uint32_t count) {
    return WaitFor([&] { return SimUartCountersOf(*board_).fifoLevel >= count; });
}

uint32_t SerialTest::LineControl() {
    // Reads the simulated register directly, so a check adds nothing to the recorded accesses.
    SimStateLock lock(board_->Machine());
    return board_->Reg(SimWindow::App, uart_regs::kLineControl);
}

}  // namespace serialtest
