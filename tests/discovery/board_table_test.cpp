// The shared board table and the grabber list, within one process and across processes.
#include "board/board_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/grabber_err.h"
#include "board/grabber.h"
#include "board/grabber_list.h"
#include "discovery_fixture.h"
#include "platform/named_mutex.h"
#include "platform/power_scheme.h"
#include "test_util.h"

// POSIX leaves this declaration to the program. Holder copies the variables for its child.
extern char** environ;

namespace {

// Far enough apart that the tests can fill the table with kL1 + i * 0x1000 without reaching the
// next one.
constexpr int32_t kL1 = 0x10000000;
constexpr int32_t kL2 = 0x20000000;
constexpr int32_t kL3 = 0x30000000;

// The table is memory shared between processes, so each test starts and ends by zeroing it under
// the list's mutex. That also wipes what any other process has registered, so these tests should
// not run beside a program that uses the same table.
class BoardTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        NamedMutexLock lock(kGrabberListMutex);
        MapBoardTable();
        ASSERT_NE(BoardTable(), nullptr);
        std::memset(BoardTable(), 0, kBoardTableBytes);
    }
    void TearDown() override {
        NamedMutexLock lock(kGrabberListMutex);
        std::memset(BoardTable(), 0, kBoardTableBytes);
    }
    // Finds the per-process records, which lie behind the entries in the same mapping. It needs
    // the table to be mapped, and the mutex should be held while the records are read or changed.
    static BoardTableHolders* Holders() {
        return reinterpret_cast<BoardTableHolders*>(reinterpret_cast<uint8_t*>(BoardTable()) +
                                                    kBoardTableHoldersOffset);
    }
};

// The second argument is the kind of hold, 0 for a grabber and 1 for the serial library.
// Registering returns the index of the entry, and unregistering takes that index, not the
// location.
TEST_F(BoardTableTest, RegisterTakesTheFirstFreeEntry) {
    EXPECT_EQ(BoardTableRegister(kL1, 0), 0);
    EXPECT_EQ(BoardTableRegister(kL2, 0), 1);
    EXPECT_TRUE(BoardTableIsHeld(kL1, 0));
    EXPECT_FALSE(BoardTableIsHeld(kL1, 1));
    EXPECT_FALSE(BoardTableIsHeld(kL3, 0));
    EXPECT_EQ(BoardTableCountActive(), 2);
    EXPECT_EQ(BoardTableUnregister(0, 0), 0);
    EXPECT_FALSE(BoardTableIsHeld(kL1, 0));
    EXPECT_EQ(BoardTable()[0].location, kL1);  // the location stays
    EXPECT_EQ(BoardTableCountActive(), 1);
    EXPECT_EQ(BoardTableRegister(kL3, 0), 0);  // and the entry is reused
    EXPECT_EQ(BoardTable()[0].location, kL3);
}

// With all entries taken, registering gives -1, as does unregistering an index outside the table.
// Releasing an entry twice succeeds but leaves its count at 0; a negative count would spoil the
// next registration.
TEST_F(BoardTableTest, LimitsAndCounts) {
    for (int i = 0; i < kBoardTableEntries; ++i)
        EXPECT_EQ(BoardTableRegister(kL1 + i * 0x1000, 0), i);
    EXPECT_EQ(BoardTableRegister(kL3, 0), -1);
    EXPECT_EQ(BoardTableUnregister(16, 0), -1);
    EXPECT_EQ(BoardTableUnregister(-1, 0), -1);
    EXPECT_EQ(BoardTableUnregister(5, 0), 0);
    EXPECT_EQ(BoardTableUnregister(5, 0), 0);
    EXPECT_EQ(BoardTable()[5].count[0], 0);  // never below 0
    EXPECT_EQ(BoardTableRegister(kL3, 0), 5);
}

// An entry is free only when neither kind holds it. Each kind has its own count, so one board can
// be held by both in a single entry.
TEST_F(BoardTableTest, SerialHoldOfAnotherBoardKeepsItsEntry) {
    EXPECT_EQ(BoardTableRegister(kL1, 1), 0);
    EXPECT_TRUE(BoardTableIsHeld(kL1, 1));
    EXPECT_EQ(BoardTableRegister(kL2, 0), 1);  // entry 0 belongs to the serial library's board
    EXPECT_EQ(BoardTableRegister(kL1, 0), 0);  // the same board shares it
    EXPECT_EQ(BoardTable()[0].count[0], 1);
    EXPECT_EQ(BoardTable()[0].count[1], 1);
}

// A record belongs to a process by its id together with its start time, since the system hands out
// ids again. The test changes the start time of its own record, which makes it look like that of a
// dead process.
TEST_F(BoardTableTest, RecordsOfAReusedProcessIdAreReleased) {
    EXPECT_EQ(BoardTableRegister(kL1, 0), 0);
    EXPECT_EQ(BoardTableReclaim(), 0);  // this process is alive
    EXPECT_TRUE(BoardTableIsHeld(kL1, 0));
    {
        NamedMutexLock lock(kGrabberListMutex);
        bool found = false;
        // Taken by reference, because the change has to land in the shared record itself.
        for (BoardTableHolder& h : Holders()->holders) {
            if (h.pid != static_cast<int32_t>(getpid())) continue;
            found = true;
            EXPECT_EQ(h.entry, 0);
            EXPECT_EQ(h.count, 1);
            h.startTime += 12345;  // as if the pid now named another process
        }
        ASSERT_TRUE(found);
    }
    // No call to BoardTableReclaim is needed in between: asking about a board already drops the
    // stale record and its count.
    EXPECT_FALSE(BoardTableIsHeld(kL1, 0));
    EXPECT_EQ(BoardTable()[0].count[0], 0);
}

// Registering and unregistering drive the power scheme: it is taken with the first active board
// and given back with the last. In the middle step board a is gone, but b still keeps it held.
TEST_F(BoardTableTest, PowerSchemeFollowsTheActiveBoards) {
    kvtest::TempDir dir;
    const std::string latency = dir.File("latency");
    kvtest::WriteFile(latency, "");
    const std::string settings = dir.File("settings.ini");
    kvtest::WriteFile(settings,
                      "[Software\\Korvel\\kvvix716\\PowerCfg]\n"
                      "PROCESSOR_IDLE_DISABLE_RUNNING=1\n"
                      "PROCESSOR_IDLE_DISABLE_STOPPED=0\n"
                      "LatencyDevice=" +
                          latency + "\n");
    const char* old = std::getenv("KVVIX716_SETTINGS");
    // Copied, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    setenv("KVVIX716_SETTINGS", settings.c_str(), 1);
    EXPECT_FALSE(PowerSchemeHeld());
    const int a = BoardTableRegister(kL1, 0);
    EXPECT_TRUE(PowerSchemeHeld());
    const int b = BoardTableRegister(kL2, 0);
    BoardTableUnregister(a, 0);
    EXPECT_TRUE(PowerSchemeHeld());
    BoardTableUnregister(b, 0);
    EXPECT_FALSE(PowerSchemeHeld());
    if (old)
        setenv("KVVIX716_SETTINGS", saved.c_str(), 1);
    else
        unsetenv("KVVIX716_SETTINGS");
}

// A grabber list whose grabbers are bare Grabber objects.
class TestList : public GrabberList {
public:
    // Selects how the next CreateGrabber ends, so the tests can follow Open through success, an
    // error and a missing object.
    enum class Mode { Make, Throw, Null };
    Mode mode = Mode::Make;
    std::string firmware;
    int handle = -1;
    // Called by Open with the handle of the entry it has just registered. The arguments are stored
    // before the mode is looked at, so a test can inspect them even after a failure.
    std::unique_ptr<Grabber> CreateGrabber(int h, const KV_BOARD_INFO&, FrameManager*,
                                           const char* firmwareName, int, int) override {
        handle = h;
        firmware = firmwareName;
        if (mode == Mode::Throw) KV_RAISE(-101);
        if (mode == Mode::Null) return nullptr;
        return std::make_unique<Grabber>(h);
    }
};

// The list takes a board's location from bar0Address; the other fields are zeroed so that none is
// read uninitialised.
KV_BOARD_INFO Info(int32_t location) {
    KV_BOARD_INFO info;
    std::memset(&info, 0, sizeof info);
    info.bar0Address = static_cast<uint32_t>(location);
    return info;
}

// The handle is the index of the board's table entry. A board that is already open raises 1, and a
// handle without an open grabber, whether closed before or out of range, raises -13.
TEST_F(BoardTableTest, GrabberListOpenAndClose) {
    TestList list;
    EXPECT_EQ(list.Open(Info(kL1), "", 0, 0), 0);
    EXPECT_EQ(list.firmware, "");
    EXPECT_EQ(list.Get(0)->Handle(), 0);
    EXPECT_EQ(RaisedCode([&] { list.Open(Info(kL1), "", 0, 0); }), 1);
    EXPECT_EQ(list.Open(Info(kL2), "fw.frw", 0, 0), 1);
    EXPECT_EQ(list.firmware, "fw.frw");
    list.Close(0);
    EXPECT_FALSE(list.IsBoardHeld(kL1, 0));
    EXPECT_EQ(RaisedCode([&] { list.Get(0); }), -13);
    EXPECT_EQ(RaisedCode([&] { list.Close(0); }), -13);
    EXPECT_EQ(RaisedCode([&] { list.Close(16); }), -13);
    EXPECT_EQ(RaisedCode([&] { list.Get(-1); }), -13);
}

// When the serial library is using a board and no firmware is named, Open passes on
// "KEEP_FIRMWARE" in place of the empty name. An explicit name is passed on as given.
TEST_F(BoardTableTest, BoardHeldBySerialLibraryKeepsItsFirmware) {
    TestList list;
    EXPECT_EQ(list.Register(kL1, 1), 0);
    EXPECT_EQ(list.Open(Info(kL1), "", 0, 0), 0);
    EXPECT_EQ(list.firmware, "KEEP_FIRMWARE");
    // Ends just the grabber's hold. The serial one stays, so the next Open meets the same
    // situation in entry 0.
    list.Close(0);
    EXPECT_EQ(list.Open(Info(kL1), "other.frw", 0, 0), 0);
    EXPECT_EQ(list.firmware, "other.frw");
}

// Open registers the board before it creates the grabber, so a failure has to undo that, or the
// board would stay blocked. A raised code comes through unchanged, while a null grabber becomes
// -44.
TEST_F(BoardTableTest, FailedGrabberLeavesNothingRegistered) {
    TestList list;
    list.mode = TestList::Mode::Throw;
    EXPECT_EQ(RaisedCode([&] { list.Open(Info(kL1), "", 0, 0); }), -101);
    EXPECT_FALSE(list.IsBoardHeld(kL1, 0));
    list.mode = TestList::Mode::Null;
    EXPECT_EQ(RaisedCode([&] { list.Open(Info(kL1), "", 0, 0); }), -44);
    EXPECT_FALSE(list.IsBoardHeld(kL1, 0));
    EXPECT_EQ(BoardTableCountActive(), 0);
}

TEST_F(BoardTableTest, FullTableRefusesWithCodeZero) {
    // Filled with locations from kL2 on, so that kL1 fails for lack of room and not with 1 for
    // being held.
    for (int i = 0; i < kBoardTableEntries; ++i) BoardTableRegister(kL2 + i * 0x1000, 0);
    TestList list;
    EXPECT_EQ(RaisedCode([&] { list.Open(Info(kL1), "", 0, 0); }), 0);
}

// ---- across processes -------------------------------------------------------------

// Runs this program again as a process that registers a board and waits to be killed.
class Holder {
public:
    // A fresh program image is started, instead of going on in the forked copy, so that the child
    // registers as a process with its own state. Location, kind and ready file travel in the
    // environment, and the filter limits the child to its single test.
    Holder(int32_t location, int kind) {
        ready_ = dir_.File("ready");
        std::string self = kvtest::SelfPath();
        // Everything the child needs is made before the fork; it only execs.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("KV_TEST_HOLD_LOCATION=" + std::to_string(location));
        env.push_back("KV_TEST_HOLD_KIND=" + std::to_string(kind));
        env.push_back("KV_TEST_HOLD_READY=" + ready_);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char filter[] = "--gtest_filter=BoardTableChild.RegisterAndWait";
        char* argv[] = {self.data(), filter, nullptr};
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            // Hides the child's test output, which would otherwise mix with the parent's. The copy
            // made by dup2 stays open across execve, unlike devnull itself.
            if (devnull >= 0) dup2(devnull, 1);
            execve(self.c_str(), argv, envp.data());
            // Reached only if execve fails. _exit skips the exit handlers and buffered output
            // inherited from the parent.
            _exit(127);
        }
        if (devnull >= 0) close(devnull);
    }
    ~Holder() { Kill(); }

    // Waits at most 3000 * 10 ms = 30 s. The file appears only once the child has registered its
    // board.
    bool WaitReady() {
        for (int i = 0; i < 3000; ++i) {
            if (kvtest::FileExists(ready_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // SIGKILL gives the child no chance to unregister, which is the situation under test. The wait
    // matters too, because a killed child keeps its process id until it is reaped. Resetting pid_
    // lets the destructor call this again.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    kvtest::TempDir dir_;
    std::string ready_;
    pid_t pid_ = -1;
};

// A plain TEST on purpose: the BoardTableTest fixture would wipe the shared table under the
// parent's feet. The kind and ready file must be set whenever the location is.
TEST(BoardTableChild, RegisterAndWait) {
    const char* location = std::getenv("KV_TEST_HOLD_LOCATION");
    if (!location) GTEST_SKIP() << "runs only as the holder process of another test";
    const int handle = BoardTableRegister(static_cast<int32_t>(std::atoll(location)),
                                          std::atoi(std::getenv("KV_TEST_HOLD_KIND")));
    ASSERT_GE(handle, 0);
    kvtest::WriteFile(std::getenv("KV_TEST_HOLD_READY"), std::to_string(handle));
    // At most 600 * 100 ms = 60 s, so a child whose parent died without killing it ends by itself.
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(BoardTableTest, BoardHeldByAnotherProcessIsReleasedWhenItDies) {
    Holder holder(kL1, 0);
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_TRUE(BoardTableIsHeld(kL1, 0));
    TestList list;
    EXPECT_EQ(RaisedCode([&] { list.Open(Info(kL1), "", 0, 0); }), 1);
    EXPECT_EQ(list.Open(Info(kL2), "", 0, 0), 1);  // the first board of this process: handle 1

    holder.Kill();
    // The question itself releases the dead process's hold, which frees entry 0 for the Open that
    // follows.
    EXPECT_FALSE(BoardTableIsHeld(kL1, 0));
    EXPECT_EQ(list.Open(Info(kL1), "", 0, 0), 0);
    list.Close(0);
    list.Close(1);
    EXPECT_EQ(BoardTableCountActive(), 0);
}

// Firmware is kept for a serial hold in any process, not just this one. Once the holder is dead,
// the empty name reaches CreateGrabber unchanged.
TEST_F(BoardTableTest, SerialHoldOfAnotherProcessKeepsFirmwareUntilItDies) {
    Holder holder(kL2, 1);
    ASSERT_TRUE(holder.WaitReady());
    TestList list;
    EXPECT_EQ(list.Open(Info(kL2), "", 0, 0), 0);
    EXPECT_EQ(list.firmware, "KEEP_FIRMWARE");
    list.Close(0);
    holder.Kill();
    EXPECT_FALSE(BoardTableIsHeld(kL2, 1));
    EXPECT_EQ(list.Open(Info(kL2), "", 0, 0), 0);
    EXPECT_EQ(list.firmware, "");
    list.Close(0);
}

}  // namespace
