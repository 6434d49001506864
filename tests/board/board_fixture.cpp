#include "board_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/grabber_err.h"
#include "board/discovery.h"
#include "driver/drv_functions.h"
#include "platform/module_path.h"
#include "platform/runtime_dir.h"
#include "sim/sim_machine.h"

namespace boardtest {

void BoardTest::SetUp() {
    libDir_ = std::make_unique<kvtest::TempDir>();
    SetLibraryDirectoryForTest(libDir_->Path());
    UseBoard();
}

namespace {
// A machine made from a temporary description is not wanted again.
void DropSegment() {
    if (!std::getenv("KVVIX716_SIM")) return;
    const std::string segment = SimMachine::Instance().SegmentName();
    if (!segment.empty()) unlink(RuntimeObjectPath(segment.c_str(), "shm").c_str());
}
}  // namespace

void BoardTest::TearDown() {
    // Has to come before unsetenv, because DropSegment does nothing once the variable is gone.
    DropSegment();
    unsetenv("KVVIX716_SIM");
    DrvExit();
    SimMachine::Restart();
    DrvInit(3);
}

void BoardTest::UseBoard(const std::string& keys) {
    machineDir_ = std::make_unique<kvtest::TempDir>();
    const std::string path = machineDir_->File("machine.txt");
    kvtest::WriteFile(path, "[Board0]\n" + keys);
    // Done before the restart, while Instance() is still the machine whose segment has to go.
    DropSegment();
    setenv("KVVIX716_SIM", path.c_str(), 1);
    DrvExit();
    SimMachine& machine = SimMachine::Restart();
    DrvInit(3);
    // A failed ASSERT leaves only UseBoard; a test that called it directly carries on.
    ASSERT_TRUE(machine.Ok()) << machine.Error();
    board_ = machine.Board(0);
    ASSERT_NE(board_, nullptr);
    board_->PowerUp();
}

KV_BOARD_INFO BoardTest::Info() {
    KV_BOARD_INFO records[16] = {};
    int count = 0;
    DiscoverBoards(records, 16, &count);
    EXPECT_EQ(count, 1);
    return records[0];
}

std::unique_ptr<Grabber7> BoardTest::Open(const char* firmwareName) {
    return std::make_unique<Grabber7>(0, Info(), nullptr, firmwareName);
}

void BoardTest::WriteDatabase(const std::vector<std::string>& names, const std::string& sections,
                              int grabberType) {
    std::string text = "[General]\r\nGrabberType=" + std::to_string(grabberType) +
                       "\r\n[Cameras]\r\nCount=" + std::to_string(names.size()) + "\r\n";
    for (size_t i = 0; i < names.size(); ++i)
        text += "CameraName" + std::to_string(i) + "=" + names[i] + "\r\n";
    text += sections;
    kvtest::WriteFile(libDir_->File("kvvix716.cam"), StoredArchive(text));
}

uint32_t BoardTest::App(uint32_t offset) { return board_->Read32(SimWindow::App, offset); }

void BoardTest::WriteApp(uint32_t offset, uint32_t value) {
    board_->Write32(SimWindow::App, offset, value);
}

// `base` is added to the field's own offset, so one description can serve repeated register
// blocks.
uint32_t BoardTest::AppField(const RegFieldDef& field, uint32_t base) {
    return field.Get(App(base + field.offset));
}

}  // namespace boardtest
