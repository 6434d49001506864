// Continuous acquisition end to end through the public API: a simulated camera making
// frames back to back ("CameraFastFrames"), 8-bit, into a ring of eight frames, so the
// rate is what the library and the simulated DMA engine manage at full host speed. The
// same run copies one frame into scattered 4 KiB pages, the work the DMA engine cannot
// avoid, and reports the acquisition's time per frame against that copy.
#include <benchmark/benchmark.h>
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

#include "driver/drv_functions.h"
#include "kvvix716.h"
#include "sim/sim_machine.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kPage = 4096;
constexpr int kRing = 8;

// Puts the library on a machine whose one board has a fast `w` x `h` 8-bit camera;
// `w` 0 goes back to the environment's machine.
void UseMachine(int w, int h) {
    static std::string path;
    if (w > 0) {
        char name[] = "/tmp/kv_acq_e2e_bench.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        const std::string text = "[Board0]\nCameraWidth=" + std::to_string(w) +
                                 "\nCameraHeight=" + std::to_string(h) + "\nCameraFastFrames=1\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        close(fd);
        path = name;
        setenv("KVVIX716_SIM", path.c_str(), 1);
    } else {
        unsetenv("KVVIX716_SIM");
        if (!path.empty()) unlink(path.c_str());
        path.clear();
    }
    DrvExit();
    SimMachine::Restart();
    DrvInit(3);
    if (w > 0) SimMachine::Instance().PowerCycle();
}

// Nanoseconds to copy one frame of `bytes` into pages scattered over a larger pool in
// random order.
double ScatteredCopyNs(size_t bytes) {
    const size_t pages = (bytes + kPage - 1) / kPage;
    std::vector<uint8_t> src(bytes, 0x5A);
    std::vector<uint8_t> pool((2 * pages + 1) * kPage);
    std::vector<size_t> order(pages);
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    constexpr int kRounds = 20;
    const auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
        for (size_t p = 0; p < pages; ++p) {
            const size_t n = std::min(kPage, bytes - p * kPage);
            std::memcpy(pool.data() + 2 * order[p] * kPage, src.data() + p * kPage, n);
        }
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
}

void BM_ContinuousAcquisition(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const char* camera = state.range(2) ? "Orvane OC-4096-8 85MHz" : "Orvane OC-1024-8 FreeRun";
    UseMachine(w, h);
    const size_t frameBytes = size_t(w) * size_t(h);
    const double copy_ns = ScatteredCopyNs(frameBytes);

    const int board = kv_OpenHW(0, 0);
    char context[] = "/tmp/kv_acq_e2e_ctx.XXXXXX";
    const int fd = mkstemp(context);
    if (fd >= 0) close(fd);
    std::string error;
    int number = 0;
    uint64_t* frames = nullptr;
    if (board < 0 || fd < 0) {
        error = "no board";
    } else if (kv_SelectCamera(board, camera) != 0 || kv_WriteSetupFile(board, context, 1) != 0 ||
               kv_InitContext(board, context) != 0) {
        error = "camera refused: " + std::to_string(kv_GetErrorCode());
    } else if (!(frames = kv_InitHW(board, nullptr, w, h, kRing, 0, &number))) {
        error = "buffer refused: " + std::to_string(kv_GetErrorCode());
    } else if (kv_Acquire(board, KV_ACQ_CONTINUOUS) != 0) {
        error = "acquisition refused: " + std::to_string(kv_GetErrorCode());
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
    } else {
        // Each iteration is one more frame in the ring.
        int seen = kv_TestFrameCount(board);
        const auto limit = Clock::now() + std::chrono::seconds(60);
        const auto t0 = Clock::now();
        for (auto _ : state) {
            int now;
            while ((now = kv_TestFrameCount(board)) <= seen) {
                if (now < 0 || Clock::now() > limit) break;
                std::this_thread::yield();
            }
            if (now <= seen) {
                state.SkipWithError("frames stopped coming");
                break;
            }
            seen = now;
        }
        const double total_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        kv_Acquire(board, KV_ACQ_STOP);
        const double frame_ns =
            total_ns / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
        state.counters["frames_per_s"] = 1e9 / frame_ns;
        state.counters["bytes_per_s"] = 1e9 / frame_ns * static_cast<double>(frameBytes);
        state.counters["copy_frame_us"] = copy_ns / 1000.0;
        // Acquisition time per frame over the copy of a frame into scattered pages.
        state.counters["frame_vs_copy"] = frame_ns / copy_ns;
    }
    if (board >= 0) kv_CloseHW(board);
    if (fd >= 0) std::remove(context);
    UseMachine(0, 0);
}
BENCHMARK(BM_ContinuousAcquisition)
    ->Args({1024, 1024, 0})
    ->Args({4096, 3072, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
