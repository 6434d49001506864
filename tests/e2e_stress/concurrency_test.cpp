// Locks, threads and processes through the public API: every scenario runs in child
// processes under a deadline, so that a deadlock fails its test instead of hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "children.h"
#include "test_util.h"

namespace {

using stresstest::ChildOptions;
using stresstest::RunScenario;
using stresstest::StartScenario;
using stresstest::WaitScenario;
using namespace std::chrono_literals;

constexpr auto kDeadline = 120s;

// Opening a board takes the list mutex and then the serial one; the serial functions
// must not take them the other way round.
TEST(LockOrder, OpenCloseAndSerialInitCloseInTwoProcesses) {
    const ChildOptions options = ChildOptions::Env({"KV_STRESS_MS=3000"});
    const pid_t open = StartScenario("open_loop", options);
    const pid_t serial = StartScenario("serial_loop", options);
    EXPECT_EQ(WaitScenario(open, kDeadline), 0) << "-2: deadline passed";
    EXPECT_EQ(WaitScenario(serial, kDeadline), 0) << "-2: deadline passed";
}

// A serial conversation loses no byte and no reply comes late while another process
// makes and deletes ports on the same board, through the standard functions and by
// opening the board.
TEST(Serial, ConversationBesidePortsMadeAndDeleted) {
    const ChildOptions options = ChildOptions::Env({"KV_STRESS_MS=3000"});
    EXPECT_EQ(RunScenario("user_opens", kDeadline), 0) << "the board's first open";
    const pid_t churn = StartScenario("serial_churn", options);
    const pid_t talker = StartScenario("serial_talker", options);
    EXPECT_EQ(WaitScenario(talker, kDeadline), 0) << "-2: deadline passed";
    EXPECT_EQ(WaitScenario(churn, kDeadline), 0) << "-2: deadline passed";
}

// The callback and kv_DisableIRQ: from inside the callback a clear error and no abort at
// close; a callback that calls the interrupt-event functions itself or that runs longer
// than the disable waits neither deadlocks nor blocks the disable.
TEST(EventThread, DisableAgainstTheCallback) {
    for (const char* scenario : {"disable_in_callback", "callback_calls_irq", "slow_callback"}) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(RunScenario(scenario, kDeadline), 0) << "-2: deadline passed, -1: crashed";
    }
}

// Several threads on one board, the board closed under them: only the closed-board error.
TEST(Stress, SeveralThreadsOnOneBoard) {
    EXPECT_EQ(RunScenario("stress_worker", kDeadline, ChildOptions::Env({"KV_STRESS_MS=2000"})), 0);
}

// fork() in a process that uses boards: the child's inherited handles are not open there,
// its library calls and its exit leave the parent's boards alone, held locks are usable
// again, and a board that is free (also one the parent closed after the fork) opens.
TEST(Fork, ChildOfABusyParent) {
    kvtest::TempDir dir;
    const std::string machine = dir.File("machine.txt");
    kvtest::WriteFile(machine, "[Board0]\nHexSwitch=0\n[Board1]\nHexSwitch=1\n");
    const ChildOptions options = ChildOptions::Env({"KVVIX716_SIM=" + machine});
    for (const char* scenario : {"fork_busy_parent", "fork_then_parent_closes"}) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(RunScenario(scenario, kDeadline, options), 0) << "-2: deadline passed";
    }
    // A child forked while a parent thread is inside a settings lookup.
    const ChildOptions reading = ChildOptions::Env(
        {"KVVIX716_SIM=" + machine, "KVVIX716_SETTINGS=" + dir.File("settings.ini")});
    EXPECT_EQ(RunScenario("fork_reading_settings", kDeadline, reading), 0)
        << "-2: deadline passed";
}

// The event thread beside the waits: every frame end of a single acquisition gives its
// callback during kv_WaitAcqEnd, and events enabled after a run signal nothing before
// the next start. A board closed while a call sleeps in its wait ends that call with -13.
TEST(EventThread, EveryFrameEndAndNoneBeforeAStart) {
    for (const char* scenario :
         {"callbacks_during_wait", "no_events_before_a_start", "close_during_waits"}) {
        SCOPED_TRACE(scenario);
        EXPECT_EQ(RunScenario(scenario, kDeadline), 0) << "-2: deadline passed, -1: crashed";
    }
}

TEST(Stress, TwoThreadsFreeOneBuffer) { EXPECT_EQ(RunScenario("free_twice", kDeadline), 0); }

// Users of the runtime directory's group share the lock and shared-memory files whatever
// their umask; anyone else is told "Permission denied", never served without locks.
TEST(RuntimeDirectory, SharedByTheGroupClosedToOthers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run children as other users";
    // Under /tmp, which every user may pass through.
    const kvtest::TempDir base("/tmp");
    ASSERT_EQ(chmod(base.Path().c_str(), 0777), 0);
    const std::string dir = base.File("rt");
    const gid_t group = 61000;
    auto user = [&](uid_t uid, gid_t gid, std::vector<gid_t> groups) {
        ChildOptions o;
        o.env = {"KVVIX716_RUNTIME_DIR=" + dir, "KVVIX716_SETTINGS=" + dir + "/none.ini"};
        o.switchUser = true;
        o.uid = uid;
        o.gid = gid;
        o.groups = std::move(groups);
        o.umask = 077;
        return o;
    };
    EXPECT_EQ(RunScenario("user_opens", kDeadline, user(61001, group, {group})), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(02770));
    EXPECT_EQ(st.st_gid, group);
    for (const char* file : {"KV_GRABBER_LIST_MUTEX.lock", "KV_BOARD_LOCATION_kvvix716.shm"}) {
        ASSERT_EQ(stat((dir + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, mode_t(0660)) << file;
        EXPECT_EQ(st.st_gid, group) << file;
    }
    // Another member of the group, with a primary group of its own.
    EXPECT_EQ(RunScenario("user_opens", kDeadline, user(61002, 61002, {group})), 0);
    EXPECT_EQ(RunScenario("user_denied", kDeadline, user(61003, 61003, {})), 0);
}

}  // namespace
