// Soak: continuous acquisition of many frames on the simulated camera that makes frames
// back to back, with the window changed (512 <-> 508 pixels wide) every 10^4 frames while
// the channel runs. Reports the frames the camera made that no DMA channel wrote (each
// window change stops the channel for the rebuild of its script), whether the newest
// frames at the end are exact, and the process's resident memory at the start, after the
// first two changes ("before") and at the end ("after").
//
// 10^6 frames by default; KV_SOAK_FRAMES and KV_SOAK_CHANGE_EVERY give other counts, e.g.
//   KV_SOAK_FRAMES=50000 kv_bench --benchmark_filter=Soak
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kvvix716.h"
#include "sim/camera_model.h"
#include "sim/dma_engine.h"
#include "sim_scope.h"
#include "test_util.h"

namespace {

constexpr int kSensor = 1024;
constexpr int kHeight = 512;
constexpr int kWidths[2] = {512, 508};
constexpr int kRing = 8;

int64_t FromEnv(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    const long long n = v ? std::atoll(v) : 0;
    return n > 0 ? n : fallback;
}

double ResidentMiB() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

// Frames of the ring that are not the camera's pattern (x + y + frame number, the number
// in the first four pixels), of the `w`-pixel window; the slot after the newest is left
// out, as the stop may have cut it off.
int BadFrames(const uint64_t* frames, int counted, int w) {
    int bad = 0;
    const int newest = (counted - 1) % kRing;
    for (int k = 0; k < kRing - 1; ++k) {
        const auto* p = reinterpret_cast<const uint8_t*>(frames[(newest - k + kRing) % kRing]);
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= uint32_t{p[i]} << (8 * i);
        bool exact = true;
        for (int y = 0; y < kHeight && exact; ++y)
            for (int x = y == 0 ? 4 : 0; x < w && exact; ++x)
                exact = p[size_t(y) * size_t(w) + size_t(x)] == uint8_t(x + y + n);
        bad += exact ? 0 : 1;
    }
    return bad;
}

void BM_SoakWindowChanges(benchmark::State& state) {
    const int64_t total = FromEnv("KV_SOAK_FRAMES", 1000000);
    const int64_t every = FromEnv("KV_SOAK_CHANGE_EVERY", 10000);
    kvtest::ScopedMachine machine("[Board0]\nCameraWidth=" + std::to_string(kSensor) +
                                  "\nCameraHeight=" + std::to_string(kSensor) +
                                  "\nCameraFastFrames=1\n");
    SimBoard& sim = machine.Board(0);
    for (auto _ : state) {
        const kvtest::TempDir dir;
        const std::string context = dir.File("context.dat");
        const int board = kv_OpenHW(0, 0);
        int number = 0;
        uint64_t* frames = nullptr;
        if (board >= 0 && kv_SelectCamera(board, "Orvane OC-1024-8 FreeRun") == 0 &&
            kv_WriteSetupFile(board, context.c_str(), 1) == 0 &&
            kv_InitContext(board, context.c_str()) == 0 &&
            kv_SetAcqWindow(board, 0, 0, kWidths[0], kHeight) == 0)
            frames = kv_InitHW(board, nullptr, kWidths[0], kHeight, kRing, 0, &number);
        if (!frames || kv_Acquire(board, KV_ACQ_CONTINUOUS) != 0) {
            state.SkipWithError(("set-up failed: " + std::to_string(kv_GetErrorCode())).c_str());
            if (board >= 0) kv_CloseHW(board);
            return;
        }
        const double rssStart = ResidentMiB();
        const SimCameraState camera0 = SimCameraSnapshot(sim);
        const SimDmaChannelState channel0 = SimDmaChannelSnapshot(sim, 0);
        double rssBefore = 0;
        int changes = 0, failed = 0, width = kWidths[0];
        int64_t next = every;
        for (;;) {
            const int counted = kv_TestFrameCountEx(board, 0);
            if (counted >= total) break;
            if (counted >= next) {
                width = kWidths[(changes + 1) % 2];
                if (kv_SetAcqWindow(board, 0, 0, width, kHeight) != 0) ++failed;
                ++changes;
                next += every;
                // Memory is taken once the first changes have run, so that what the
                // allocator keeps from then on counts as growth.
                if (changes == 2) rssBefore = ResidentMiB();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (kv_TestAcq(board) == 0) break;  // the acquisition died
        }
        // Taken while running: a frame the camera makes after the stop is not lost.
        const SimCameraState camera1 = SimCameraSnapshot(sim);
        const SimDmaChannelState channel1 = SimDmaChannelSnapshot(sim, 0);
        kv_Acquire(board, KV_ACQ_STOP);
        const double rssAfter = ResidentMiB();
        const int counted = kv_TestFrameCountEx(board, 0);
        const double made = double(camera1.frames - camera0.frames);
        const double written = double(channel1.frames - channel0.frames);
        state.counters["frames"] = counted;
        state.counters["window_changes"] = changes;
        state.counters["changes_refused"] = failed;
        state.counters["frames_lost"] = made - written;
        state.counters["lost_per_change"] = changes ? (made - written) / changes : 0;
        state.counters["bad_newest_frames"] = BadFrames(frames, counted, width);
        state.counters["rss_start_MiB"] = rssStart;
        state.counters["rss_before_MiB"] = rssBefore;
        state.counters["rss_after_MiB"] = rssAfter;
        state.counters["rss_after_vs_before"] = rssBefore > 0 ? rssAfter / rssBefore : 0;
        kv_CloseHW(board);
        if (counted < total) state.SkipWithError("the acquisition stopped before its frames");
    }
}
BENCHMARK(BM_SoakWindowChanges)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
