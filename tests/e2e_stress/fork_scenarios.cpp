#include "fork_scenarios.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "board_setup.h"
#include "clser.h"
#include "kvvix716.h"

namespace {
// A forked child of a process with several threads holds what those threads had on their
// stacks at the fork, which nothing in the child reaches any more: no leak of the child's.
bool g_forkedChild = false;
}  // namespace

extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return g_forkedChild ? 1 : 0;
}

namespace stresstest {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes are not fork-safe: a child forked while another thread of its
// parent allocates can hang in its own first allocation. Under them the test's busy
// threads stand still (between their calls) around each fork.
constexpr bool kQuietForks = true;
#else
constexpr bool kQuietForks = false;
#endif

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Exit status of a forked child: 0 as expected, 1 a check failed (printed), -2 (from
// WaitChild) it did not end in time.
int g_childFailures = 0;

void ChildCheck(bool ok, const std::string& what) {
    if (ok) return;
    ++g_childFailures;
    std::fprintf(stderr, "forked child %d: %s\n", static_cast<int>(getpid()), what.c_str());
}

// -1 with `code` as the thread's last error.
bool FailedWith(int result, int code) { return result == -1 && kv_GetErrorCode() == code; }

int WaitChild(pid_t pid, std::chrono::seconds bound) {
    const auto end = Clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(2ms);
    }
}

struct Counter {
    std::atomic<uint64_t> calls{0};
};
void CountCall(uint32_t, uint32_t, void* user) { static_cast<Counter*>(user)->calls++; }

bool WaitForCalls(const Counter& c, uint64_t atLeast) {
    const auto end = Clock::now() + 20s;
    while (c.calls < atLeast && Clock::now() < end) std::this_thread::sleep_for(1ms);
    return c.calls >= atLeast;
}

// One command and its exact reply through a standard serial port.
bool Converse(hSerRef ref, const std::string& command) {
    const std::string line = command + "\r";
    const std::string expected = command + "\r\n>";
    uint32_t size = static_cast<uint32_t>(line.size());
    if (clSerialWrite(ref, const_cast<char*>(line.data()), &size, 1000) != CL_ERR_NO_ERR)
        return false;
    char reply[64] = {};
    size = static_cast<uint32_t>(expected.size());
    return clSerialRead(ref, reply, &size, 3000) == CL_ERR_NO_ERR &&
           std::string(reply, size) == expected;
}

// What a child of a parent that acquires on board `parentBoard` and has the serial port
// `parentPort` checks and does: the inherited handle and port are not open here, the
// other board (number 1) opens and closes, the parent's board is refused as held.
void InheritingChild(int parentBoard, hSerRef parentPort) {
    char byte = 0;
    uint32_t size = 1;
    ChildCheck(clSerialRead(parentPort, &byte, &size, 0) == CL_ERR_INVALID_REFERENCE,
               "clSerialRead of the inherited port");
    clSerialClose(parentPort);  // nothing of the parent's to close
    ChildCheck(FailedWith(kv_TestAcq(parentBoard), -13), "kv_TestAcq of the inherited handle");
    ChildCheck(FailedWith(kv_Acquire(parentBoard, KV_ACQ_STOP), -13),
               "kv_Acquire of the inherited handle");
    ChildCheck(FailedWith(kv_CloseHW(parentBoard), -13), "kv_CloseHW of the inherited handle");
    const int other = kv_OpenHW(1, 0);
    ChildCheck(other >= 0, LastError("kv_OpenHW of the free board"));
    if (other >= 0) ChildCheck(kv_CloseHW(other) == 0, LastError("kv_CloseHW"));
    ChildCheck(FailedWith(kv_OpenHW(0, 0), 1), "the parent's board is not refused as held");
}

}  // namespace

// A parent acquiring continuously with a callback while threads keep calling into the
// board (so its gate and named mutexes are often held at the moment of a fork) forks
// children that use the library and exit, and children that only exit. No child hangs,
// each sees the inherited handle as not open, and the parent's acquisition and callbacks
// go on undisturbed.
int ForkBusyParent() {
    int failures = 0;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) {
            ++failures;
            std::fprintf(stderr, "parent: %s\n", what.c_str());
        }
    };
    const int board = kv_OpenHW(0, 0);
    if (board < 0) {
        check(false, LastError("kv_OpenHW"));
        return failures;
    }
    int width = 0, height = 0;
    std::string why;
    uint64_t* frames = PrepareBoard(board, 4, &width, &height, &why);
    check(frames != nullptr, why);
    hSerRef port = nullptr;
    check(clSerialInit(0, &port) == CL_ERR_NO_ERR, "clSerialInit");
    Counter counter;
    check(kv_EnableIRQ(board, 0, KV_IRQ_FRAME_END, 0, CountCall, &counter) == 0,
          LastError("kv_EnableIRQ"));
    check(kv_Acquire(board, KV_ACQ_CONTINUOUS) == 0, LastError("kv_Acquire"));
    check(WaitForCalls(counter, 2), "no callback before the forks");

    std::atomic<bool> stop{false}, quiet{false};
    std::atomic<int> parked{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t)
        busy.emplace_back([&, t] {
            while (!stop) {
                if (quiet) {
                    ++parked;
                    while (quiet && !stop) std::this_thread::sleep_for(1ms);
                    --parked;
                }
                if (t == 0) (void)kv_TestAcq(board);
                if (t == 1) (void)kv_GetSetting(board, KV_ACQSIZEX, 0);
                if (t == 2) (void)kv_GetNumOfBoards();
            }
        });
    for (int round = 0; round < 12 && failures == 0; ++round) {
        if (kQuietForks) {
            quiet = true;
            while (parked < 3) std::this_thread::sleep_for(1ms);
        }
        const pid_t pid = fork();
        quiet = false;
        if (pid == 0) {
            g_forkedChild = true;
            if (round % 3 != 2) InheritingChild(board, port);
            // exit(), not _exit(): the library's unload runs in the child.
            std::fflush(stderr);
            std::exit(g_childFailures == 0 ? 0 : 1);
        }
        check(pid > 0, "fork failed");
        const int status = WaitChild(pid, 20s);
        check(status == 0, "round " + std::to_string(round) + ": child status " +
                               std::to_string(status) + " (-2: hung)");
        check(kv_TestAcq(board) != 0, "round " + std::to_string(round) +
                                          ": the parent's acquisition stopped with the child");
        const uint64_t before = counter.calls;
        check(WaitForCalls(counter, before + 2),
              "round " + std::to_string(round) + ": callbacks stopped with the child");
    }
    stop = true;
    for (auto& t : busy) t.join();
    // The parent's port and its serial use of the board outlived the children.
    check(Converse(port, "EXP=4321"), "the parent's port after the children");
    clSerialClose(port);
    check(kv_Acquire(board, KV_ACQ_STOP) == 0, LastError("stop"));
    check(kv_DisableIRQ(board, 0) == 0, LastError("kv_DisableIRQ"));
    // Frames are whole and numbered in order after all the children came and went.
    if (frames) {
        uint32_t stamps[4];
        for (int i = 0; i < 4; ++i) stamps[i] = Stamp(frames[i]);
        int steps = 0;
        for (int i = 0; i < 4; ++i) steps += stamps[(i + 1) % 4] == stamps[i] + 1;
        check(steps == 3, "frame stamps out of order after the forks: " +
                              std::to_string(stamps[0]) + " " + std::to_string(stamps[1]) + " " +
                              std::to_string(stamps[2]) + " " + std::to_string(stamps[3]));
    }
    check(kv_CloseHW(board) == 0, LastError("kv_CloseHW"));
    // The children's registrations went with them: both boards open here.
    for (int number : {0, 1}) {
        const int h = kv_OpenHW(number, 0);
        check(h >= 0, LastError("kv_OpenHW after the children"));
        if (h >= 0) check(kv_CloseHW(h) == 0, LastError("kv_CloseHW"));
    }
    return failures;
}

// A parent thread opening and closing a board, with the settings file changing under it
// so that every lookup reads the file again (the settings cache's lock is held most of
// the time), forks children that open the other board, which reads settings too. No
// child waits for the lock of a thread it does not have. Needs $KVVIX716_SETTINGS.
int ForkReadingSettings() {
    const char* path = std::getenv("KVVIX716_SETTINGS");
    if (!path) {
        std::fprintf(stderr, "parent: KVVIX716_SETTINGS is not set\n");
        return 1;
    }
    {
        std::string text = "[Software\\Korvel\\kvvix716\\Filler]\n";
        for (int i = 0; i < 4000; ++i)
            text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        FILE* f = std::fopen(path, "w");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
        std::fclose(f);
    }
    int failures = 0;
    std::atomic<bool> stop{false}, quiet{false};
    std::atomic<int> parked{0};
    auto park = [&] {
        if (!quiet) return;
        ++parked;
        while (quiet && !stop) std::this_thread::sleep_for(1ms);
        --parked;
    };
    std::thread opener([&] {
        while (!stop) {
            park();
            const int h = kv_OpenHW(1, 0);
            if (h >= 0) (void)kv_CloseHW(h);
        }
    });
    std::thread toucher([&] {
        for (long n = 0; !stop; ++n) {
            park();
            const timespec times[2] = {{1000000 + n, 0}, {1000000 + n, 0}};
            (void)utimensat(AT_FDCWD, path, times, 0);  // a new identity: read again
            std::this_thread::sleep_for(200us);
        }
    });
    for (int round = 0; round < 24 && failures == 0; ++round) {
        if (kQuietForks) {
            quiet = true;
            while (parked < 2) std::this_thread::sleep_for(1ms);
        }
        const pid_t pid = fork();
        quiet = false;
        if (pid == 0) {
            g_forkedChild = true;
            const int mine = kv_OpenHW(0, 0);
            ChildCheck(mine >= 0, LastError("kv_OpenHW in the child"));
            if (mine >= 0) ChildCheck(kv_CloseHW(mine) == 0, LastError("kv_CloseHW"));
            std::fflush(stderr);
            std::_Exit(g_childFailures == 0 ? 0 : 1);
        }
        if (pid < 0) {
            ++failures;
            break;
        }
        const int status = WaitChild(pid, 10s);
        if (status != 0) {
            std::fprintf(stderr, "parent: round %d: child status %d (-2: hung)\n", round,
                         status);
            ++failures;
        }
        std::this_thread::sleep_for(2ms);
    }
    stop = true;
    opener.join();
    toucher.join();
    return failures;
}

// A board the parent closes after the fork is free for the child, whatever the child's
// copy of the parent's memory says about the handle.
int ForkThenParentCloses() {
    int failures = 0;
    const int board = kv_OpenHW(0, 0);
    if (board < 0) {
        std::fprintf(stderr, "parent: %s\n", LastError("kv_OpenHW").c_str());
        return 1;
    }
    int go[2];
    if (pipe(go) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        g_forkedChild = true;
        close(go[1]);
        char byte = 0;
        (void)read(go[0], &byte, 1);
        const int mine = kv_OpenHW(0, 0);
        ChildCheck(mine >= 0, LastError("kv_OpenHW of the board the parent closed"));
        if (mine >= 0) ChildCheck(kv_CloseHW(mine) == 0, LastError("kv_CloseHW"));
        std::fflush(stderr);
        std::exit(g_childFailures == 0 ? 0 : 1);
    }
    close(go[0]);
    if (kv_CloseHW(board) != 0) ++failures;
    (void)write(go[1], "x", 1);
    close(go[1]);
    const int status = WaitChild(pid, 20s);
    if (status != 0) {
        std::fprintf(stderr, "parent: child status %d (-2: hung)\n", status);
        ++failures;
    }
    return failures;
}

// Every frame end of a single acquisition gives its callback while the application waits
// in kv_WaitAcqEnd: the wait does not keep the event thread from the board.
int CallbacksDuringWait() {
    int failures = 0;
    const int board = kv_OpenHW(0, 0);
    int width = 0, height = 0;
    std::string why;
    constexpr int kFrames = 4;
    if (board < 0 || !PrepareBoard(board, kFrames, &width, &height, &why)) {
        std::fprintf(stderr, "%s\n", board < 0 ? LastError("kv_OpenHW").c_str() : why.c_str());
        return 1;
    }
    Counter counter;
    if (kv_EnableIRQ(board, 0, KV_IRQ_FRAME_END, 0, CountCall, &counter) != 0) {
        std::fprintf(stderr, "%s\n", LastError("kv_EnableIRQ").c_str());
        return 1;
    }
    for (int round = 0; round < 10; ++round) {
        const uint64_t before = counter.calls;
        if (kv_Acquire(board, KV_ACQ_SINGLE) != 0 || kv_WaitAcqEnd(board) != 1) {
            std::fprintf(stderr, "%s\n", LastError("acquire and wait").c_str());
            ++failures;
            break;
        }
        // The last frame's callback may come just after the wait.
        (void)WaitForCalls(counter, before + kFrames);
        std::this_thread::sleep_for(20ms);
        const uint64_t got = counter.calls - before;
        if (got != kFrames) {
            std::fprintf(stderr, "round %d: %llu callbacks for %d frames\n", round,
                         static_cast<unsigned long long>(got), kFrames);
            ++failures;
        }
    }
    (void)kv_DisableIRQ(board, 0);
    (void)kv_CloseHW(board);
    return failures;
}

// Events enabled after a single acquisition that ended by itself signal nothing until the
// next start: neither the callback nor the application's eventfd.
int NoEventsBeforeAStart() {
    int failures = 0;
    const int board = kv_OpenHW(0, 0);
    int width = 0, height = 0;
    std::string why;
    if (board < 0 || !PrepareBoard(board, 2, &width, &height, &why)) {
        std::fprintf(stderr, "%s\n", board < 0 ? LastError("kv_OpenHW").c_str() : why.c_str());
        return 1;
    }
    auto singleRun = [&] {
        const bool ok = kv_Acquire(board, KV_ACQ_SINGLE) == 0 && kv_WaitAcqEnd(board) == 1;
        if (!ok) std::fprintf(stderr, "%s\n", LastError("single acquisition").c_str());
        failures += !ok;
    };
    for (int round = 0; round < 3; ++round) {
        singleRun();
        Counter counter;
        if (kv_EnableIRQ(board, 0, KV_IRQ_FRAME_END, 0, CountCall, &counter) != 0) {
            std::fprintf(stderr, "%s\n", LastError("kv_EnableIRQ").c_str());
            return failures + 1;
        }
        std::this_thread::sleep_for(100ms);
        if (counter.calls != 0) {
            std::fprintf(stderr, "round %d: %llu callbacks before a start\n", round,
                         static_cast<unsigned long long>(counter.calls.load()));
            ++failures;
        }
        singleRun();
        if (!WaitForCalls(counter, 1)) {
            std::fprintf(stderr, "round %d: no callback after the start\n", round);
            ++failures;
        }
        (void)kv_DisableIRQ(board, 0);
    }
    singleRun();
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int mask = KV_IRQ_FRAME_END;
    if (kv_SetIrqEvents(board, &fd, &mask, 1, 0) != 0) {
        std::fprintf(stderr, "%s\n", LastError("kv_SetIrqEvents").c_str());
        ++failures;
    } else {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 0) {
            std::fprintf(stderr, "eventfd signalled before a start\n");
            ++failures;
        }
        singleRun();
        if (poll(&p, 1, 5000) != 1) {
            std::fprintf(stderr, "eventfd not signalled after the start\n");
            ++failures;
        }
        (void)kv_ResetIrqEvents(board, nullptr, 0, 0);
    }
    close(fd);
    (void)kv_CloseHW(board);
    return failures;
}

// kv_CloseHW from another thread while a call of the board sleeps in its wait (the
// wait has let go of the gate): the waiting call ends with -13 and touches nothing of
// the closed board; the close itself succeeds.
int CloseDuringWaits() {
    int failures = 0;
    for (const char* wait : {"kv_WaitAcqEnd", "SRead"}) {
        const int board = kv_OpenHW(0, 0);
        int width = 0, height = 0;
        std::string why;
        if (board < 0 || !PrepareBoard(board, 200, &width, &height, &why)) {
            std::fprintf(stderr, "%s\n", board < 0 ? LastError("kv_OpenHW").c_str() : why.c_str());
            return failures + 1;
        }
        const bool acquisition = std::string(wait) == "kv_WaitAcqEnd";
        if (acquisition && kv_Acquire(board, KV_ACQ_SINGLE) != 0) {
            std::fprintf(stderr, "%s\n", LastError("kv_Acquire").c_str());
            return failures + 1;
        }
        std::atomic<bool> inside{false};
        int result = 0, code = 0;
        std::thread waiter([&] {
            inside = true;
            if (acquisition) {
                result = kv_WaitAcqEnd(board);
            } else {
                char buffer[16];
                uint32_t size = sizeof buffer;  // the camera sends nothing unasked
                result = SRead(board, buffer, &size, 5000);
            }
            code = kv_GetErrorCode();
        });
        while (!inside) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        const auto t0 = Clock::now();
        const int closed = kv_CloseHW(board);
        waiter.join();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (closed != 0 || result != -1 || code != -13 || ms > 2000) {
            std::fprintf(stderr, "%s closed under it: close %d, result %d, code %d, %.0f ms\n",
                         wait, closed, result, code, ms);
            ++failures;
        }
    }
    return failures;
}

}  // namespace stresstest
