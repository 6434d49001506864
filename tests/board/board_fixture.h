// Shared pieces of the board tests: a simulated machine with one board in its power-up
// state, a library directory of the test's own (so that a test may put a camera database
// there), and a Grabber7 made on the board as opening it would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "board/grabber7.h"
#include "hw/log_reg.h"
#include "kvvix716.h"
#include "raised_code.h"
#include "test_util.h"

class SimBoard;

namespace boardtest {

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A machine of one board with these extra description keys, freshly powered up.
    void UseBoard(const std::string& keys = "");
    // The board as discovery reports it.
    KV_BOARD_INFO Info();
    // A Grabber7 on the board, as kv_OpenHWEx makes it.
    std::unique_ptr<Grabber7> Open(const char* firmwareName = "");
    // Puts a camera database of these sections (after [General] and [Cameras], which are
    // made from `names`) into the library directory.
    void WriteDatabase(const std::vector<std::string>& names, const std::string& sections,
                       int grabberType = 7);

    // Registers of the second window as the host reads and writes them.
    uint32_t App(uint32_t offset);
    void WriteApp(uint32_t offset, uint32_t value);
    // A register field of the second window.
    uint32_t AppField(const RegFieldDef& field, uint32_t base = 0);

    SimBoard* board_ = nullptr;
    std::unique_ptr<kvtest::TempDir> libDir_;

private:
    std::unique_ptr<kvtest::TempDir> machineDir_;
};

using kvtest::RaisedCode;

using kvtest::StoredArchive;

}  // namespace boardtest
