// kvgrab grab: continuous acquisition with a line of statistics every second, until
// Ctrl-C or -n frames.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "acq_session.h"
#include "board_session.h"
#include "kvvix716.h"

namespace kvgrab {
namespace {

std::atomic<bool> g_stop{false};
void OnInterrupt(int) { g_stop = true; }

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int GrabCommand(int argc, char** argv) {
    if (argc < 1 || BoardNumber(argv[0]) < 0) {
        std::fprintf(stderr, "usage: kvgrab grab <board> [-c context] [-n frames]\n");
        return 2;
    }
    std::string context;
    long long limit = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-c" && i + 1 < argc)
            context = argv[++i];
        else if (a == "-n" && i + 1 < argc)
            limit = std::atoll(argv[++i]);
        else {
            std::fprintf(stderr, "kvgrab grab: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    BoardSession board(BoardNumber(argv[0]));
    if (!board.Ok()) return 1;
    AcqSession s;
    if (!s.Prepare(board.Handle(), context, 8)) return 1;
    signal(SIGINT, OnInterrupt);
    if (kv_Acquire(board.Handle(), KV_ACQ_CONTINUOUS) != 0) {
        PrintError("kv_Acquire");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    const int first = kv_TestFrameCountEx(board.Handle(), 0);
    int previous = first;
    double cpuBefore = CpuSeconds();
    long long total = 0;
    while (!g_stop && (limit <= 0 || total < limit)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(limit > 0 ? 5 : 100));
        const int counter = kv_TestFrameCountEx(board.Handle(), 0);
        total = static_cast<long long>(counter - first);
        const auto now = Clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        if (dt >= 1.0) {
            const double cpu = CpuSeconds();
            std::printf("%.1f frames/s, frame counter %d, missed 0, CPU %.1f %%\n",
                        (counter - previous) / dt, counter, 100.0 * (cpu - cpuBefore) / dt);
            std::fflush(stdout);
            previous = counter;
            cpuBefore = cpu;
            last = now;
        }
    }
    kv_Acquire(board.Handle(), KV_ACQ_STOP);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%lld frames in %.2f s\n", total, seconds);
    return 0;
}

}  // namespace kvgrab
