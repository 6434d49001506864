// Scenarios run by child processes (children.h): each uses the public API in a process of
// its own and exits with 0 when everything was as expected, before any test runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board_setup.h"
#include "clser.h"
#include "fork_scenarios.h"
#include "kvvix716.h"
#include "stress_worker.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Failed checks of this process. A plain int is enough because only the scenario's own thread
// calls Check: the callbacks and the second thread of FreeTwice store their results for it
// instead.
int g_failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++g_failures;
        std::fprintf(stderr, "child: %s\n", what.c_str());
    }
}

// KV_STRESS_MS=3000 gives three seconds and an unset variable two. Text that is not a number
// becomes 0, with which OpenLoop does no round and fails.
std::chrono::milliseconds Duration() {
    const char* ms = std::getenv("KV_STRESS_MS");
    return std::chrono::milliseconds(ms ? std::atoi(ms) : 2000);
}

// Opens and closes board 0 over and over.
void OpenLoop() {
    const auto end = Clock::now() + Duration();
    int rounds = 0;
    while (Clock::now() < end) {
        const int h = kv_OpenHW(0, 0);
        if (h < 0) {
            Check(false, stresstest::LastError("kv_OpenHW"));
            return;
        }
        Check(kv_CloseHW(h) == 0, stresstest::LastError("kv_CloseHW"));
        ++rounds;
    }
    // A loop that never ran has tested nothing, so it must not pass.
    Check(rounds > 0, "no round");
}

// Opens and closes the serial port of board 0 over and over. Before the first open of the
// board its application FPGA may not be configured yet: -1 then, nothing else.
void SerialLoop() {
    const auto end = Clock::now() + Duration();
    while (Clock::now() < end) {
        hSerRef ref = nullptr;
        const int32_t status = clSerialInit(0, &ref);
        if (status == CL_ERR_NO_ERR) {
            clSerialClose(ref);
        } else if (status != -1) {
            Check(false, "clSerialInit gave " + std::to_string(status));
            return;
        }
    }
}

// Talks to board 0's camera through the standard serial functions: every reply must come
// whole and exact within its time-out while another process makes and deletes ports on
// the board (serial_churn).
void SerialTalker() {
    const int h = kv_OpenHW(0, 0);  // configures the board for the serial port
    if (h >= 0) kv_CloseHW(h);
    hSerRef ref = nullptr;
    if (clSerialInit(0, &ref) != CL_ERR_NO_ERR) {
        Check(false, "clSerialInit");
        return;
    }
    const auto end = Clock::now() + Duration();
    int conversations = 0;
    for (; Clock::now() < end && g_failures < 3; ++conversations) {
        const std::string command = "EXP=" + std::to_string(1000 + conversations % 9000);
        const std::string line = command + "\r";
        const std::string expected = command + "\r\n>";
        uint32_t size = static_cast<uint32_t>(line.size());
        if (clSerialWrite(ref, const_cast<char*>(line.data()), &size, 1000) != CL_ERR_NO_ERR) {
            Check(false, "clSerialWrite");
            continue;
        }
        // Whole replies, and replies a byte per call (the port is free between the calls),
        // also after the whole reply has come in and waits in the UART.
        std::string got;
        int32_t status = CL_ERR_NO_ERR;
        if (conversations % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (conversations % 3 == 0) {
            char reply[64] = {};
            size = static_cast<uint32_t>(expected.size());
            status = clSerialRead(ref, reply, &size, 3000);
            got.assign(reply, size);
        } else {
            while (status == CL_ERR_NO_ERR && got.size() < expected.size()) {
                char c = 0;
                size = 1;
                status = clSerialRead(ref, &c, &size, 3000);
                if (status == CL_ERR_NO_ERR) got += c;
            }
        }
        Check(status == CL_ERR_NO_ERR && got == expected,
              "conversation " + std::to_string(conversations) + ": status " +
                  std::to_string(status) + ", reply \"" + got + "\"");
        if (got != expected) clFlushPort(ref);
    }
    clSerialClose(ref);
    Check(conversations >= 10, "only " + std::to_string(conversations) + " conversations");
}

// Makes and deletes ports on board 0 for the test's duration: the standard functions'
// ports and, opening the board, the grabber's own.
void SerialChurn() {
    const auto end = Clock::now() + Duration();
    int rounds = 0, made = 0, opened = 0;
    while (Clock::now() < end) {
        hSerRef ref = nullptr;
        if (clSerialInit(0, &ref) == CL_ERR_NO_ERR) {
            clSerialClose(ref);
            ++made;
        }
        if (++rounds % 2 == 0) {
            const int h = kv_OpenHW(0, 0);
            if (h >= 0) opened += kv_CloseHW(h) == 0;
        }
    }
    Check(made > 0 && opened > 0,
          "ports made: " + std::to_string(made) + ", boards opened: " + std::to_string(opened));
}

void UserOpens() {
    const int h = kv_OpenHW(0, 0);
    Check(h >= 0, stresstest::LastError("kv_OpenHW"));
    if (h >= 0) Check(kv_CloseHW(h) == 0, stresstest::LastError("kv_CloseHW"));
}

void UserDenied() {
    const int h = kv_OpenHW(0, 0);
    char text[256] = "";
    const int code = kv_GetErrorCodeEx(text, sizeof text);
    Check(h == -1 && code == -16 && std::strstr(text, "Permission denied"),
          "open by a user outside the group: " + std::to_string(h) + ", " + std::to_string(code) +
              " " + text);
    // A handle here means the denial did not happen; the check has already failed, but the board
    // is still given back.
    if (h >= 0) kv_CloseHW(h);
}

// A board with its buffer, running continuously with a callback for frame ends.
struct EventBoard {
    // A failed set-up is counted by Check and leaves frames null, so scenarios test Ok() before
    // Start. There is no destructor: a scenario that runs to its end stops and closes the board
    // itself.
    int board = -1;
    uint64_t* frames = nullptr;
    EventBoard() {
        board = kv_OpenHW(0, 0);
        Check(board >= 0, stresstest::LastError("kv_OpenHW"));
        std::string why;
        int w = 0, h = 0;
        if (board >= 0) frames = stresstest::PrepareBoard(board, 4, &w, &h, &why);
        Check(frames != nullptr, why);
    }
    bool Ok() const { return frames != nullptr; }
    bool Start(KV_IRQ_CALLBACK callback, void* user) {
        // The callback is enabled before the acquisition starts, so that it is in place for the
        // first frame end; when enabling fails, nothing is started.
        const bool ok = kv_EnableIRQ(board, 0, KV_IRQ_FRAME_END, 0, callback, user) == 0 &&
                        kv_Acquire(board, KV_ACQ_CONTINUOUS) == 0;
        Check(ok, stresstest::LastError("enable and start"));
        return ok;
    }
};

// The limit of 20 seconds is well below the 120 seconds the concurrency tests give a child, so a
// missing callback ends as a failed check with a message, not as a killed process.
bool WaitUntil(const std::atomic<bool>& flag) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!flag && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

// kv_DisableIRQ from inside the callback: a clear error, and a later close neither hangs
// nor aborts.
struct InsideCallback {
    int board = -1;
    std::atomic<bool> done{false};
    int result = 0, code = 0;
};
void DisableFromCallback(uint32_t, uint32_t, void* user) {
    auto* s = static_cast<InsideCallback*>(user);
    // The acquisition is continuous, so more frame ends may follow; only the first call may write
    // the results, as the scenario reads them once done is set.
    if (s->done) return;
    s->result = kv_DisableIRQ(s->board, 0);
    s->code = kv_GetErrorCode();
    // Set last: this atomic store makes result and code visible to the thread that sees done in
    // WaitUntil.
    s->done = true;
}
void DisableInCallback() {
    EventBoard b;
    if (!b.Ok()) return;
    // The callback holds this object's address and stays enabled when its own disable is refused,
    // so the object has to live until the board is closed below.
    InsideCallback s;
    s.board = b.board;
    if (!b.Start(DisableFromCallback, &s)) return;
    Check(WaitUntil(s.done), "no callback");
    Check(s.result == -1 && s.code == -303, "kv_DisableIRQ in the callback gave " +
                                                std::to_string(s.result) + " with code " +
                                                std::to_string(s.code));
    Check(kv_Acquire(b.board, KV_ACQ_STOP) == 0, stresstest::LastError("stop"));
    Check(kv_CloseHW(b.board) == 0, stresstest::LastError("kv_CloseHW"));
}

// A callback that calls interrupt-event functions itself, and one that takes longer than
// kv_DisableIRQ may wait: the disable comes back, and the callback's own calls too.
struct SlowCallback {
    int board = -1;
    std::chrono::milliseconds sleep{0};
    std::atomic<bool> inside{false}, finished{false};
    // Starts at 1 so that the expected -1 can only come from the call in the callback.
    std::atomic<int> irqResult{1};
};
void Slow(uint32_t, uint32_t, void* user) {
    auto* s = static_cast<SlowCallback*>(user);
    // Only the first call sleeps and asks for the event; later frame ends return at once.
    if (s->inside.exchange(true)) return;
    std::this_thread::sleep_for(s->sleep);
    s->irqResult = kv_GetIRQEvent(s->board, 0);
    s->finished = true;
}
// Waits until the callback is inside its sleep, disables the interrupt from this thread meanwhile,
// then lets the callback finish. Its kv_GetIRQEvent therefore comes after the disable has begun
// and is expected to give -1.
void CallbackOutlivesDisable(std::chrono::milliseconds sleep) {
    EventBoard b;
    if (!b.Ok()) return;
    SlowCallback s;
    s.board = b.board;
    s.sleep = sleep;
    if (!b.Start(Slow, &s)) return;
    Check(WaitUntil(s.inside), "no callback");
    Check(kv_DisableIRQ(b.board, 0) == 0, stresstest::LastError("kv_DisableIRQ"));
    // With 3000 ms the disable has to return while the callback still sleeps. With 200 ms either
    // may end first, so nothing is checked.
    if (sleep > std::chrono::milliseconds(1500))
        Check(!s.finished, "kv_DisableIRQ waited for the whole callback");
    // The callback still uses s, which is on this stack, so the scenario must not go on to its end
    // before the callback has.
    Check(WaitUntil(s.finished), "the callback never ended");
    Check(s.irqResult == -1, "kv_GetIRQEvent after the disable: " + std::to_string(s.irqResult));
    Check(kv_Acquire(b.board, KV_ACQ_STOP) == 0, stresstest::LastError("stop"));
    Check(kv_CloseHW(b.board) == 0, stresstest::LastError("kv_CloseHW"));
}
void CallbackCallsIrq() { CallbackOutlivesDisable(std::chrono::milliseconds(200)); }
void SlowCallbackScenario() { CallbackOutlivesDisable(std::chrono::milliseconds(3000)); }

// Two threads free the same buffer at once, over and over: one frees it, the other is told
// there is no such buffer; neither touches the freed buffer.
void FreeTwice() {
    const int board = kv_OpenHW(0, 0);
    if (board < 0) {
        Check(false, stresstest::LastError("kv_OpenHW"));
        return;
    }
    int width = 0, height = 0;
    std::string why;
    Check(stresstest::PrepareBoard(board, 1, &width, &height, &why) != nullptr, why);
    // Stops at the first failure; a failed PrepareBoard thus skips the loop altogether.
    for (int round = 0; round < 300 && g_failures == 0; ++round) {
        int number = 0;
        if (!kv_NewMemBuffer(board, nullptr, 64, 64, 1, 0, &number)) {
            Check(false, stresstest::LastError("kv_NewMemBuffer"));
            break;
        }
        // Each thread counts itself in and spins until both have arrived, so that the two frees
        // start as close together as possible.
        std::atomic<int> ready{0};
        int result[2] = {0, 0}, error[2] = {0, 0};
        auto freeIt = [&](int k) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            result[k] = kv_FreeMemBuffer(0, number);
            // Read in the thread that made the call, because the last error belongs to the calling
            // thread.
            error[k] = kv_GetErrorCode();
        };
        std::thread other(freeIt, 1);
        freeIt(0);
        other.join();
        // Results of 0 and -1 give 1, as wanted; 2 would mean both frees succeeded, 0 that neither
        // did.
        const int freed = (result[0] == 0) + (result[1] == 0);
        Check(freed == 1, "round " + std::to_string(round) + ": " + std::to_string(freed) +
                              " threads freed the buffer");
        for (int k = 0; k < 2; ++k)
            if (result[k] != 0)
                Check(result[k] == -1 && error[k] == -19,
                      "second free: " + std::to_string(error[k]));
    }
    Check(kv_CloseHW(board) == 0, stresstest::LastError("kv_CloseHW"));
}

void StressWorker() {
    const char* number = std::getenv("KV_STRESS_BOARD");
    std::string report;
    const bool ok = stresstest::RunStress(number ? std::atoi(number) : 0, Duration(), &report);
    Check(ok, report);
}

void ForkBusyParent() { Check(stresstest::ForkBusyParent() == 0, "fork of a busy parent"); }
void ForkThenParentCloses() {
    Check(stresstest::ForkThenParentCloses() == 0, "fork, then the parent closes");
}
void ForkReadingSettings() {
    Check(stresstest::ForkReadingSettings() == 0, "fork while a thread reads settings");
}
void CallbacksDuringWait() {
    Check(stresstest::CallbacksDuringWait() == 0, "callbacks during kv_WaitAcqEnd");
}
void NoEventsBeforeAStart() {
    Check(stresstest::NoEventsBeforeAStart() == 0, "events before a start");
}
void CloseDuringWaits() { Check(stresstest::CloseDuringWaits() == 0, "close during the waits"); }

[[maybe_unused]] const int kChild =
    kvtest::RunChildScenario("KV_STRESS_CHILD",
                             {
                                 {"open_loop", OpenLoop},
                                 {"serial_loop", SerialLoop},
                                 {"serial_talker", SerialTalker},
                                 {"serial_churn", SerialChurn},
                                 {"user_opens", UserOpens},
                                 {"user_denied", UserDenied},
                                 {"disable_in_callback", DisableInCallback},
                                 {"callback_calls_irq", CallbackCallsIrq},
                                 {"slow_callback", SlowCallbackScenario},
                                 {"stress_worker", StressWorker},
                                 {"free_twice", FreeTwice},
                                 {"fork_busy_parent", ForkBusyParent},
                                 {"fork_then_parent_closes", ForkThenParentCloses},
                                 {"fork_reading_settings", ForkReadingSettings},
                                 {"callbacks_during_wait", CallbacksDuringWait},
                                 {"no_events_before_a_start", NoEventsBeforeAStart},
                                 {"close_during_waits", CloseDuringWaits},
                             },
                             g_failures);

}  // namespace
