// Opening a board while another process makes and closes the board's Camera Link port:
// both share the PCI FPGA's I2C master, and an open must read the board's revision records
// whole, whatever the other process does to the master meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "clser.h"
#include "kvvix716.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLoopTime = 4s;
constexpr auto kDeadline = 60s;

// Exit status of the children: 0 all as expected, 1 a failure (printed), 2 no round done.
[[noreturn]] void ExitChild(int status) {
    std::fflush(stderr);
    _exit(status);
}

[[noreturn]] void OpenLoop() {
    int rounds = 0;
    for (const auto end = Clock::now() + kLoopTime; Clock::now() < end; ++rounds) {
        const int board = kv_OpenHW(0, 0);
        if (board < 0) {
            char text[256] = "";
            const int code = kv_GetErrorCodeEx(text, sizeof text);
            std::fprintf(stderr, "kv_OpenHW in round %d: %d %s\n", rounds, code, text);
            ExitChild(1);
        }
        if (kv_CloseHW(board) != 0) ExitChild(1);
    }
    ExitChild(rounds > 0 ? 0 : 2);
}

// Before the first open the application FPGA may not be configured yet: -1 then.
[[noreturn]] void SerialLoop() {
    int made = 0;
    for (const auto end = Clock::now() + kLoopTime; Clock::now() < end;) {
        hSerRef port = nullptr;
        const int32_t status = clSerialInit(0, &port);
        if (status == CL_ERR_NO_ERR) {
            clSerialClose(port);
            ++made;
        } else if (status != -1) {
            std::fprintf(stderr, "clSerialInit: %d\n", status);
            ExitChild(1);
        }
    }
    ExitChild(made > 0 ? 0 : 2);
}

pid_t Start(void (*loop)()) {
    const pid_t pid = fork();
    if (pid == 0) loop();
    return pid;
}

// The child's exit status, or -1 when it crashed, or -2 when the deadline passed.
int Wait(pid_t pid, Clock::time_point deadline) {
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenBesideSerialPort, EveryOpenSucceedsWhileAnotherProcessMakesAndClosesThePort) {
    // One open first, so that the port can be made from the start.
    const int board = kv_OpenHW(0, 0);
    ASSERT_GE(board, 0) << "board 0 cannot be opened";
    ASSERT_EQ(kv_CloseHW(board), 0);

    const pid_t opener = Start(OpenLoop);
    const pid_t serial = Start(SerialLoop);
    const auto deadline = Clock::now() + kDeadline;
    EXPECT_EQ(Wait(opener, deadline), 0) << "1: an open failed, 2: no round, -2: deadline";
    EXPECT_EQ(Wait(serial, deadline), 0) << "1: clSerialInit failed, 2: no port made";
}

}  // namespace
