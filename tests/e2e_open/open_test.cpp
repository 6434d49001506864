// Opening, initialising and closing a board through the public API, in this process and
// across processes, against the simulated machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kvvix716.h"
#include "open_support.h"
#include "test_util.h"

namespace {

using opentest::RunScenario;

// A child on a machine of its own, described by `description`.
int RunOnMachine(const std::string& scenario, const std::string& description) {
    // The directory object must outlive the child, which reads the machine description from it;
    // RunScenario returns only with the child's exit status.
    kvtest::TempDir dir;
    const std::string path = dir.File("machine.txt");
    kvtest::WriteFile(path, description);
    return RunScenario(scenario, {"KVVIX716_SIM=" + path});
}

TEST(Open, BoardZeroMeansTheFirstBoardWhenNoneIsNumberedZero) {
    // HexSwitch gives the board its number, so this machine has a board 3 and none numbered 0.
    EXPECT_EQ(RunOnMachine("switch3", "[Board0]\nHexSwitch=3\n"), 0);
}

TEST(Open, ANumberNoBoardHasIsRefused) {
    // The child asks for 5, which neither board has, and then for 2, which is the second board of
    // the machine.
    EXPECT_EQ(RunOnMachine("missing", "[Board0]\nHexSwitch=1\n[Board1]\nHexSwitch=2\n"), 0);
}

// The description has a section but no board section, so the library finds a machine with nothing
// in it.
TEST(Open, AMachineWithoutBoards) { EXPECT_EQ(RunOnMachine("none", "[Machine]\n"), 0); }

TEST(Open, TwiceInOneProcess) {
    const int h = kv_OpenHW(0, 0);
    ASSERT_GE(h, 0);
    // Both entry points, kv_OpenHW and kv__OpenHW, must refuse a board this process already holds,
    // with the same code that a board held by another process gives.
    EXPECT_EQ(kv_OpenHW(0, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), 1);
    EXPECT_EQ(kv__OpenHW(0, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), 1);
    // The first handle must still close normally, so the refused opens did not disturb it.
    EXPECT_EQ(kv_CloseHW(h), 0);
    // Closed, it opens again.
    const int again = kv_OpenHWEx(0, 0, nullptr, 7, 8);
    ASSERT_GE(again, 0);
    EXPECT_EQ(kv__CloseHW(again), 0);
}

TEST(Open, ABoardOpenInAnotherProcessIsRefused) {
    const int h = kv_OpenHW(0, 0);
    ASSERT_GE(h, 0);
    // The child runs while this process holds the board. It has to be another process, because the
    // test is about a lock that reaches beyond one.
    EXPECT_EQ(RunScenario("held"), 0);
    // Fatal on failure, since the next child would otherwise be refused for a board that is still
    // held here.
    ASSERT_EQ(kv_CloseHW(h), 0);
    EXPECT_EQ(RunScenario("opens"), 0);
}

TEST(Open, FirmwareNamesOf260CharactersAreRefused) {
    // The name is refused for its length alone, with code -102; it is 260 characters without the
    // terminating null.
    const std::string name(260, 'x');
    EXPECT_EQ(kv_OpenHWEx(0, 0, name.c_str(), 0, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -102);
    // Nothing stays registered: the board opens.
    const int h = kv_OpenHW(0, 0);
    ASSERT_GE(h, 0);
    kv_CloseHW(h);
}

TEST(Open, ACameraDatabaseOfAnotherBoardTypeIsRefused) {
    // A copy of the library with a database of its own beside it, loaded in a child under
    // the name the test program asks the loader for.
    kvtest::TempDir dir;
    // The copy takes the library's soname because the loader searches LD_LIBRARY_PATH for that
    // name, not for the name of the build's file.
    std::filesystem::copy_file(KV_LIBRARY_PATH, dir.File(KV_LIBRARY_SONAME));
    kvtest::WriteFile(
        dir.File("kvvix716.cam"),
        opentest::StoredArchive("[General]\r\nGrabberType=4\r\n[Cameras]\r\nCount=0\r\n"));
    // The slash at the end of the expected directory matters: the child compares a prefix, and
    // without it /tmp/ab would also match a library in /tmp/abc.
    EXPECT_EQ(RunScenario("baddb", {"LD_LIBRARY_PATH=" + dir.Path(),
                                    "KV_OPEN_EXPECT_DIR=" + dir.Path() + "/"}),
              0);
}

// Handles 0 to 15 are in range and give -13 when no board is open under them; 16, 255 and -1 are
// out of range and give -1. No board may be open in this process when the test runs.
TEST(Close, HandlesThatNameNoOpenBoard) {
    struct Row {
        int handle;
        int code;
    } rows[] = {{7, -13}, {0, -13}, {15, -13}, {16, -1}, {-1, -1}, {255, -1}};
    for (const Row& r : rows) {
        EXPECT_EQ(kv_CloseHW(r.handle), -1) << r.handle;
        EXPECT_EQ(kv_GetErrorCode(), r.code) << r.handle;
    }
}

// Gives each test a freshly opened board 0 and checks that it still closes properly afterwards,
// whatever the test did to it.
class OpenBoard : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = kv_OpenHW(0, 0);
        ASSERT_GE(board_, 0) << kv_GetErrorCode();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when board_ is negative and there is nothing to
        // close.
        if (board_ >= 0) {
            EXPECT_EQ(kv_CloseHW(board_), 0);
        }
    }
    int board_ = -1;
};

TEST_F(OpenBoard, HardwareBeforeAContextIsRefused) {
    int number = 0;
    EXPECT_EQ(kv_InitHW(board_, nullptr, 640, 480, 1, 0, &number), nullptr);
    EXPECT_EQ(kv_GetErrorCode(), -7);
    // An empty name loads nothing.
    EXPECT_EQ(kv_InitContext(board_, ""), 0);
    EXPECT_EQ(kv_InitContext(board_, nullptr), 0);
    // Asked again after the two calls that returned 0: success with an empty or null name must not
    // count as a loaded context.
    EXPECT_EQ(kv__InitHW(board_, nullptr, 640, 480, 1, 0, &number), nullptr);
    EXPECT_EQ(kv_GetErrorCode(), -7);
}

TEST_F(OpenBoard, ContextFilesThatCannotBeLoaded) {
    kvtest::TempDir dir;
    EXPECT_EQ(kv_InitContext(board_, dir.File("missing.dat").c_str()), -1);
    EXPECT_EQ(kv_GetErrorCode(), 2);

    const std::string unknown = dir.File("unknown.dat");
    // The file itself is well formed, so the only thing wrong with it is a camera the database
    // does not have.
    kvtest::WriteFile(unknown, opentest::ContextFile("No Such Camera", "", ""));
    EXPECT_EQ(kv_InitContext(board_, unknown.c_str()), -1);
    EXPECT_EQ(kv_GetErrorCode(), -48);

    // Neither counts as a loaded context.
    int number = 0;
    // A failed load must leave the board as it was, still refusing to set up the hardware with -7.
    EXPECT_EQ(kv_InitHW(board_, nullptr, 640, 480, 1, 0, &number), nullptr);
    EXPECT_EQ(kv_GetErrorCode(), -7);
}

TEST_F(OpenBoard, ALoadedContextSelectsItsCamera) {
    kvtest::TempDir dir;
    const std::string file = dir.File("ctx.dat");
    kvtest::WriteFile(
        file, opentest::ContextFile("Orvane OC-1024-8 FreeRun", "SizeX=1024\r\nSizeY=480\r\n",
                                    "AcqFormat=0\r\n"));
    // Fatal, because the settings read below mean nothing unless the context was loaded.
    ASSERT_EQ(kv_InitContext(board_, file.c_str()), 0);
    char name[64] = {};
    EXPECT_EQ(kv_GetSelectedCamera(board_, name, sizeof name), 0);
    EXPECT_STREQ(name, "Orvane OC-1024-8 FreeRun");
    // The sizes come back from the board's settings, which shows that the [Context] lines were
    // applied and not only the camera name.
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQSIZEX, 0), 1024);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQSIZEY, 0), 480);
}

}  // namespace
