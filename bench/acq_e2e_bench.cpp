// Continuous acquisition end to end through the public API: a simulated camera making
// frames back to back ("CameraFastFrames"), 8-bit, into a ring of eight frames, so the
// rate is what the library and the simulated DMA engine manage at full host speed. The
// same run copies one frame into scattered 4 KiB pages, the work the DMA engine cannot
// avoid, and reports the acquisition's speed against that copy and against one core's
// streaming-store bandwidth (the bound of a copy that does not read its target). Only the
// steady state counts: the ring is filled twice before the timing starts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "kvvix716.h"
#include "sim_scope.h"
#include "test_util.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kPage = 4096;
constexpr int kRing = 8;

// A machine whose one board has a `w` x `h` 8-bit camera, making frames back to back when
// `fast` (declared before the boards on it).
std::string CameraMachine(int w, int h, bool fast = true) {
    return "[Board0]\nCameraWidth=" + std::to_string(w) + "\nCameraHeight=" + std::to_string(h) +
           (fast ? "\nCameraFastFrames=1\n" : "\n");
}

// Nanoseconds to copy one frame of `bytes` into 4 KiB pages scattered in random order
// over a pool as large as the ring, one ring slot after the other: the writes the
// acquisition makes into its ring.
double ScatteredCopyNs(size_t bytes) {
    const size_t pages = (bytes + kPage - 1) / kPage;
    std::vector<uint8_t> src(bytes, 0x5A);
    std::vector<uint8_t> pool(kRing * pages * kPage);  // zero-filled: every page touched
    std::vector<size_t> order(kRing * pages);
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    constexpr int kRounds = 2 * kRing;
    const auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
        const size_t* slot = order.data() + size_t(r % kRing) * pages;
        for (size_t p = 0; p < pages; ++p) {
            const size_t n = std::min(kPage, bytes - p * kPage);
            std::memcpy(pool.data() + slot[p] * kPage, src.data() + p * kPage, n);
        }
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Board 0 with `camera` selected through a context file and a ring of `frames` frames of
// `w` x `h` in library memory; Error() says what failed.
struct Acquisition {
    Acquisition(const char* camera, int w, int h, int frames) {
        board = kv_OpenHW(0, 0);
        const std::string context = dir.File("context.dat");
        int number = 0;
        if (board < 0)
            error = "no board";
        else if (kv_SelectCamera(board, camera) != 0 ||
                 kv_WriteSetupFile(board, context.c_str(), 1) != 0 ||
                 kv_InitContext(board, context.c_str()) != 0)
            error = "camera refused: " + std::to_string(kv_GetErrorCode());
        else if (!kv_InitHW(board, nullptr, w, h, frames, 0, &number))
            error = "buffer refused: " + std::to_string(kv_GetErrorCode());
    }
    ~Acquisition() {
        if (board >= 0) kv_CloseHW(board);
    }
    const std::string& Error() const { return error; }

    kvtest::TempDir dir;
    int board = -1;
    std::string error;
};

void BM_ContinuousAcquisition(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const char* camera = state.range(2) ? "Orvane OC-4096-8 Square" : "Orvane OC-1024-8 FreeRun";
    const kvtest::ScopedMachine machine(CameraMachine(w, h));
    const size_t frameBytes = size_t(w) * size_t(h);
    const double copy_ns = ScatteredCopyNs(frameBytes);
    const double stream = kvbench::StreamingStoreBytesPerS();

    Acquisition acq(camera, w, h, kRing);
    std::string error = acq.Error();
    const long faultsBefore = MinorFaults();
    if (error.empty() && kv_Acquire(acq.board, KV_ACQ_CONTINUOUS) != 0)
        error = "acquisition refused: " + std::to_string(kv_GetErrorCode());
    const int board = acq.board;
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
    } else {
        // Each iteration is a stretch of 200 ms in which the application sleeps, as one that
        // waits for its frames would; the frame counter (31 bits: kv_TestFrameCount gives
        // only its low 8) tells how many came. Spinning on the counter instead would take
        // the machine's register lock from the simulated board all the time.
        // Warm-up: two passes over the ring and a quarter second, so that neither the
        // first touch of the ring nor the camera's start counts.
        const auto warm = Clock::now() + std::chrono::milliseconds(250);
        while (kv_TestFrameCountEx(board, 0) < 2 * kRing || Clock::now() < warm)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Page faults of the process while the ring was written the first times: none
        // when locking made the ring resident.
        state.counters["warmup_page_faults"] = static_cast<double>(MinorFaults() - faultsBefore);
        int64_t frames = 0;
        double total_ns = 0;
        for (auto _ : state) {
            const int before = kv_TestFrameCountEx(board, 0);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int after = kv_TestFrameCountEx(board, 0);
            total_ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            frames += after - before;
        }
        kv_Acquire(board, KV_ACQ_STOP);
        if (frames <= 0) {
            state.SkipWithError("no frames came");
            return;
        }
        const double frame_ns = total_ns / static_cast<double>(frames);
        state.counters["frames_per_s"] = 1e9 / frame_ns;
        state.counters["bytes_per_s"] = 1e9 / frame_ns * static_cast<double>(frameBytes);
        state.counters["copy_frame_us"] = copy_ns / 1000.0;
        // Acquisition speed as a fraction of the copy's speed (the goal is 0.7 or more).
        state.counters["speed_vs_copy"] = copy_ns / frame_ns;
        state.counters["stream_store_GBps"] = stream / 1e9;
        // Acquisition bytes per second as a fraction of one core's streaming stores.
        state.counters["x_stream_store"] =
            1e9 / frame_ns * static_cast<double>(frameBytes) / stream;
    }
}
BENCHMARK(BM_ContinuousAcquisition)
    ->Args({1024, 1024, 0})
    ->Args({4096, 4096, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

using kvbench::ThreadCpu_ns;

// Processor time of the thread that waits in kv_WaitAcqEnd for a single acquisition of
// about one second (a ring of frames at the camera's own rate), against the wall time of
// the same wait (goal: under 1 %), and against a bare loop of 1 ms sleeps as long as the
// wait, the floor of any wait that polls every millisecond on this machine (goal: about
// 1 x: a poll adds a register read to its sleep and nothing more).
void BM_WaitAcqEndCpu(benchmark::State& state) {
    const kvtest::ScopedMachine machine(CameraMachine(1024, 1024, false));
    const char* camera = "Orvane OC-1024-8 FreeRun";
    // The camera's frame time, from a short continuous run.
    double period_ms = 0;
    {
        Acquisition probe(camera, 1024, 1024, 2);
        if (probe.Error().empty() && kv_Acquire(probe.board, KV_ACQ_CONTINUOUS) == 0) {
            while (kv_TestFrameCountEx(probe.board, 0) < 1) std::this_thread::yield();
            const auto t0 = Clock::now();
            while (kv_TestFrameCountEx(probe.board, 0) < 6) std::this_thread::yield();
            period_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 5;
            kv_Acquire(probe.board, KV_ACQ_STOP);
        }
    }
    const int frames = period_ms > 0 ? std::max(1, static_cast<int>(1000.0 / period_ms)) : 0;
    Acquisition acq(camera, 1024, 1024, std::max(frames, 1));
    std::string error = frames > 0 ? acq.Error() : "camera makes no frames";
    double cpu = 0, wall = 0, bareSleep = 0;
    for (auto _ : state) {
        if (!error.empty()) break;
        if (kv_Acquire(acq.board, KV_ACQ_SINGLE) != 0) {
            error = "acquisition refused: " + std::to_string(kv_GetErrorCode());
            break;
        }
        const auto t0 = Clock::now();
        const double c0 = ThreadCpu_ns();
        const int rc = kv_WaitAcqEnd(acq.board);
        cpu += ThreadCpu_ns() - c0;
        wall += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        if (rc != 1) {
            error = "wait failed: " + std::to_string(kv_GetErrorCode());
            break;
        }
        const double s0 = ThreadCpu_ns();
        const auto sleepEnd = Clock::now() + (Clock::now() - t0);
        while (Clock::now() < sleepEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bareSleep += ThreadCpu_ns() - s0;
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
    } else {
        state.counters["frames"] = frames;
        state.counters["wait_ms"] = wall / 1e6 / static_cast<double>(state.iterations());
        state.counters["cpu_ms"] = cpu / 1e6 / static_cast<double>(state.iterations());
        state.counters["cpu_vs_wall"] = cpu / wall;
        state.counters["cpu_vs_bare_sleep"] = bareSleep > 0 ? cpu / bareSleep : 0;
    }
}
BENCHMARK(BM_WaitAcqEndCpu)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
