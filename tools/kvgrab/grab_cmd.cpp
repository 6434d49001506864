// kvgrab grab: continuous acquisition with a line of statistics every second, until
// Ctrl-C or -n frames. The board's frame-end events wake it through an eventfd; a frame
// counts as missed when the ring of frames went round over it before kvgrab looked.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "acq_session.h"
#include "args.h"
#include "json.h"
#include "board_session.h"
#include "help.h"
#include "sim_note.h"
#include "kvvix716.h"

namespace kvgrab {
namespace {

// Frames in the ring. The buffer is made with this size and the count of missed frames relies on
// it, so both must use the same constant.
constexpr int kRing = 8;

// The signal handler only sets this flag, as little else is allowed inside a handler. The
// acquisition loop looks at it on each round.
std::atomic<bool> g_stop{false};
void OnInterrupt(int) { g_stop = true; }

// User plus system time of the whole process, the library's threads included, so the load worked
// out from it can exceed 100 %.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int GrabCommand(int argc, char** argv) {
    std::string context;
    // Zero means no limit. It cannot come from the command line, where -n starts at 1.
    long long limit = 0;
    bool json = false;
    std::vector<const char*> args;
    const int parsed = kvtools::ParseOptions(
        "kvgrab", argc, argv, {{"context", 'c', true}, {"frames", 'n', true}, {"json", 0, false}},
        [&](const kvtools::OptionRule& o, const char* value) {
            if (o.shortName == 'c') context = value;
            // The comma drops ArgError's status after it has printed the message, and the callback
            // returns false.
            if (o.shortName == 'n' && !ParseNumber(value, 1, INT32_MAX, &limit))
                return ArgError("grab", "-n takes 1 to 2147483647 frames, not '%s'", value), false;
            // The option json has no short name, so a zero here identifies it.
            if (!o.shortName) json = true;
            return true;
        },
        &args);
    if (parsed != 0) return parsed;
    if (args.empty()) return ArgError("grab", "needs a board number");
    if (args.size() > 1) return ArgError("grab", "unknown argument '%s'", args[1]);
    const std::string boardArg = args[0];
    const int number = BoardNumber(boardArg.c_str());
    if (number < 0)
        return ArgError("grab", "board number 0..15 expected, not '%s'", boardArg.c_str());
    BoardSession board(number);
    if (!board.Ok()) return 1;
    AcqSession s;
    if (!s.Prepare(board.Handle(), context, kRing)) return 1;
    NoteFixedSimCamera(number, board.Handle(), s.camera);
    // Frame-end events through an eventfd; without them kvgrab polls every 5 ms.
    int events = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int mask = KV_IRQ_FRAME_END;
    // If the library refuses the eventfd, it is closed and set to -1, which sends the loop down
    // the sleeping path.
    if (events >= 0 && kv_SetIrqEvents(board.Handle(), &events, &mask, 1, 0) != 0) {
        close(events);
        events = -1;
    }
    // Installed before acquisition starts, so that Ctrl-C leads through the stop and the totals
    // below instead of ending the process at once.
    signal(SIGINT, OnInterrupt);
    if (kv_Acquire(board.Handle(), KV_ACQ_CONTINUOUS) != 0) {
        PrintError("kv_Acquire");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    // The counter need not start at zero, so totals are taken relative to this first reading.
    const int first = kv_TestFrameCountEx(board.Handle(), 0);
    int previous = first;
    int seen = first;
    double cpuBefore = CpuSeconds();
    long long total = 0;
    long long missed = 0;
    bool overwriting = false;
    // Several frames may arrive between two looks, so total can pass the limit: with -n 100 it may
    // go from 99 to 102, and 102 is reported.
    while (!g_stop && (limit <= 0 || total < limit)) {
        if (events >= 0) {
            pollfd p{events, POLLIN, 0};
            // The timeout of 100 ms keeps the stop flag and the statistics line served when no
            // frames come.
            if (poll(&p, 1, 100) > 0) {
                uint64_t n = 0;
                // Reading resets the eventfd, without which the next poll would return at once.
                // The value read is not used, since the board's counter says how many frames came.
                if (read(events, &n, sizeof n) < 0) n = 0;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int counter = kv_TestFrameCountEx(board.Handle(), 0);
        // The ring still holds the newest 8 frames. If seen is 100 and counter 111, 11 frames came
        // and 3 of them were overwritten; with exactly 8 new frames none is missed.
        if (counter - seen > kRing) missed += counter - seen - kRing;
        seen = counter;
        total = static_cast<long long>(counter - first);
        const auto now = Clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        if (dt >= 1.0) {
            const double cpu = CpuSeconds();
            char line[160];
            // Rates are divided by the time really passed, which is a little over a second: 61
            // frames in 1.02 s give 59.8 frames/s.
            std::snprintf(line, sizeof line,
                          "%.1f frames/s, frame counter %d, missed %lld, CPU %.1f %%",
                          (counter - previous) / dt, counter, missed,
                          100.0 * (cpu - cpuBefore) / dt);
            // A terminal gets one line that is rewritten; a pipe or file one line a
            // second. With --json standard output holds the summary alone.
            FILE* to = json ? stderr : stdout;
            if (isatty(fileno(to))) {
                // The carriage return goes back to the start of the line, and the escape sequence
                // clears what a longer earlier line left behind.
                std::fprintf(to, "\r%s\033[K", line);
                overwriting = true;
            } else if (!json) {
                std::fprintf(to, "%s\n", line);
            }
            std::fflush(to);
            // These three move together and only when a line was due, so that each line covers
            // just its own interval.
            previous = counter;
            cpuBefore = cpu;
            last = now;
        }
    }
    // The order matters: acquisition stops, the events are detached, and only then is the
    // descriptor closed, so the library is not left signalling a closed one.
    kv_Acquire(board.Handle(), KV_ACQ_STOP);
    if (events >= 0) {
        kv_ResetIrqEvents(board.Handle(), nullptr, 0, 0);
        close(events);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Ends the rewritten line on the stream it went to, so that the totals start on a line of
    // their own.
    if (overwriting) std::fputs("\n", json ? stderr : stdout);
    if (json) {
        std::printf("%s\n", kvtools::JsonObject()
                                .Add("board", number)
                                .Add("camera", s.camera)
                                .Add("width", s.width)
                                .Add("height", s.height)
                                .Add("bits", s.bits)
                                .Add("frames", total)
                                .Add("seconds", seconds)
                                .Add("frames_per_second", seconds > 0 ? total / seconds : 0.0)
                                .Add("missed", missed)
                                .Text()
                                .c_str());
    } else {
        std::printf("%lld frames in %.2f s, %lld missed\n", total, seconds, missed);
    }
    return 0;
}

}  // namespace kvgrab
