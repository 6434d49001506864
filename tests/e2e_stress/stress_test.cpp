// The stress test: two processes on two boards of one machine, each with several threads
// opening, acquiring with window and timing changes, polling, using the serial port and
// closing, for a bounded time (KV_STRESS_MS, default 4000 per process). No hang (each
// process has a deadline), no lost or repeated frame within a run (frame stamps), no
// error other than the closed-board one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "children.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

TEST(Stress, TwoProcessesOnTwoBoards) {
    kvtest::TempDir dir;
    const std::string machine = dir.File("machine.txt");
    kvtest::WriteFile(machine, "[Board0]\nHexSwitch=0\n[Board1]\nHexSwitch=1\n");
    const char* ms = std::getenv("KV_STRESS_MS");
    const std::string duration = std::string("KV_STRESS_MS=") + (ms ? ms : "4000");
    pid_t children[2];
    for (int board = 0; board < 2; ++board)
        children[board] = stresstest::StartScenario(
            "stress_worker",
            stresstest::ChildOptions::Env({"KVVIX716_SIM=" + machine, duration,
                                           "KV_STRESS_BOARD=" + std::to_string(board)}));
    for (pid_t child : children)
        EXPECT_EQ(stresstest::WaitScenario(child, 300s), 0) << "-2: deadline passed";
}

}  // namespace
