// The longest wait of one serial call (a byte read of a camera reply through the standard
// functions) while another process loops clSerialInit / clSerialClose on the same board,
// against the longest of the same calls alone, in one run; and the longest kv_OpenHW +
// kv_CloseHW while another process talks to the camera, against the same alone. The goal
// is at most 2 x for both: the named mutexes take turns, so neither process starves.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "api/cl_functions.h"
#include "kvvix716.h"

namespace {
using Clock = std::chrono::steady_clock;

// Longest single read call (ms) over `conversations` command/reply pairs read a byte per
// call; negative when a reply is wrong.
double LongestRead(void* ref, int conversations) {
    double longest = 0;
    for (int i = 0; i < conversations; ++i) {
        const std::string command = "EXP=" + std::to_string(1000 + i);
        const std::string line = command + "\r";
        const std::string expected = command + "\r\n>";
        uint32_t size = static_cast<uint32_t>(line.size());
        if (SerialWrite(ref, line.data(), &size, 1000) != 0) return -1;
        std::string got;
        while (got.size() < expected.size()) {
            char c = 0;
            size = 1;
            const auto t0 = Clock::now();
            const int32_t status = SerialRead(ref, &c, &size, 3000);
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (status != 0) return -1;
            got += c;
        }
        if (got != expected) return -1;
    }
    return longest;
}

void BM_SerialReadBesideInitLoop(benchmark::State& state) {
    const int h = kv_OpenHW(0, 0);  // configures the board
    if (h >= 0) kv_CloseHW(h);
    void* ref = nullptr;
    if (SerialInit(0, &ref) != 0) {
        state.SkipWithError("no serial port");
        return;
    }
    double alone = 0, beside = 0;
    for (auto _ : state) {
        alone = std::max(alone, LongestRead(ref, 20));
        const pid_t looper = fork();
        if (looper == 0) {
            for (;;) {
                void* other = nullptr;
                if (SerialInit(0, &other) == 0) SerialClose(other);
            }
        }
        beside = std::max(beside, LongestRead(ref, 20));
        kill(looper, SIGKILL);
        waitpid(looper, nullptr, 0);
        if (alone < 0 || beside < 0) break;
    }
    SerialClose(ref);
    if (alone <= 0 || beside < 0) {
        state.SkipWithError("a reply was wrong");
        return;
    }
    state.counters["alone_max_ms"] = alone;
    state.counters["beside_max_ms"] = beside;
    state.counters["beside_vs_alone"] = beside / alone;
}
BENCHMARK(BM_SerialReadBesideInitLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Longest open and close of board 0 (ms) over `rounds`.
double LongestOpen(int rounds) {
    double longest = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const int h = kv_OpenHW(0, 0);
        if (h < 0) return -1;
        kv_CloseHW(h);
        longest =
            std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return longest;
}

void BM_OpenBesideSerialTalker(benchmark::State& state) {
    double alone = 0, beside = 0;
    for (auto _ : state) {
        alone = std::max(alone, LongestOpen(10));
        const pid_t talker = fork();
        if (talker == 0) {
            void* ref = nullptr;
            if (SerialInit(0, &ref) != 0) _exit(1);
            for (;;) (void)LongestRead(ref, 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        beside = std::max(beside, LongestOpen(10));
        kill(talker, SIGKILL);
        waitpid(talker, nullptr, 0);
        if (alone < 0 || beside < 0) break;
    }
    if (alone <= 0 || beside < 0) {
        state.SkipWithError("the board does not open");
        return;
    }
    state.counters["alone_max_ms"] = alone;
    state.counters["beside_max_ms"] = beside;
    state.counters["beside_vs_alone"] = beside / alone;
}
BENCHMARK(BM_OpenBesideSerialTalker)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
