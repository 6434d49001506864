/*
 * Opens a board again and again and, in each round, runs three threads against it at once, then
 * closes it while two or three of them are still making calls. RunStress opens the board, prepares
 * the buffer and judges the result; a Round starts the threads, closes the board and keeps the
 * first failure. Three flags order the end of a round: closing_ asks for it, stoppedReading_ says
 * the frame memory is no longer read, and closed_ says kv_CloseHW has returned. The callback
 * counters belong to the process, so they add up over the rounds and are judged after the last
 * one.
 */
#include "stress_worker.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "board_setup.h"
#include "clser.h"
#include "kvvix716.h"

namespace stresstest {
namespace {

using Clock = std::chrono::steady_clock;
// PrepareBoard is asked for this many frames, and one single acquisition is expected to fill them
// all, so the stamps of a run are four numbers in a row.
constexpr int kFrames = 4;
constexpr int kClosedBoard = -13;

// Frame-end callbacks, which read the frame counter on the event thread while other
// threads use the board. Process-wide: a callback may still end after its round.
std::atomic<int> g_callbackBoard{-1};
std::atomic<int> g_callbacks{0};
std::atomic<int> g_callbackFailures{0};
// Runs outside any Round and writes only to atomics, because a late callback may outlive the Round
// that enabled it.
void OnFrameEnd(uint32_t, uint32_t, void*) {
    ++g_callbacks;
    if (kv_TestFrameCount(g_callbackBoard) < 0 && kv_GetErrorCode() != kClosedBoard)
        ++g_callbackFailures;
}

class Round {
public:
    Round(int board, uint64_t* frames, int width, int height, int serialIndex)
        : board_(board), frames_(frames), width_(width), height_(height),
          serialIndex_(serialIndex) {}

    // Call it once per object: the three flags are not set back, so a second call would find the
    // round already ending. It returns with the board closed and the threads joined.
    void Run(std::chrono::milliseconds length) {
        // Set before the interrupt is enabled, so that the round's first callback already asks
        // about this board.
        g_callbackBoard = board_;
        if (kv_EnableIRQ(board_, 0, KV_IRQ_FRAME_END, 0, OnFrameEnd, nullptr) != 0)
            Fail(LastError("kv_EnableIRQ"));
        std::thread acquisition([this] { Acquisition(); });
        std::thread polling([this] { Polling(); });
        std::thread serial([this] { Serial(); });
        std::this_thread::sleep_for(length);
        // Pixels are the application's only until the board closes: the acquisition
        // thread stops reading them first, then the board closes under the other calls.
        closing_ = true;
        while (!stoppedReading_) std::this_thread::yield();
        if (kv_CloseHW(board_) != 0) Fail(LastError("kv_CloseHW"));
        // Set after kv_CloseHW has returned, so the serial thread goes on opening and using its
        // port during the close.
        closed_ = true;
        acquisition.join();
        polling.join();
        serial.join();
        if (kv_TestAcq(board_) != -1 || kv_GetErrorCode() != kClosedBoard)
            Fail("a call after kv_CloseHW did not find the board closed");
    }

    // Counts frames whose stamps were compared, not frames acquired: runs that end after
    // stoppedReading_ is set are left out.
    int Frames() const { return frames_checked_; }
    bool Ok() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_.empty();
    }
    std::string Failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    void Fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_.empty()) failure_ = what;
    }

    // A failed call is a failure unless the board was closed under it (-13). Gives false
    // when the caller should stop.
    bool Expect(bool ok, const char* what) {
        if (ok) return true;
        // Reads the error of the call just made, so nothing else may call the board in between.
        // closing_ is set before kv_CloseHW starts, so a -13 caused by that close finds it true;
        // an earlier -13 is reported.
        if (kv_GetErrorCode() == kClosedBoard && closing_) return false;
        Fail(LastError(what));
        return false;
    }

    // Single acquisitions, each into the four frames of the buffer, with the window height
    // changed between them: the four stamps follow each other, and every run's frames come
    // after the previous run's.
    void Acquisition() {
        uint32_t last = 0;
        bool first = true;
        for (int run = 0;; ++run) {
            // Tested between runs, when the stamps of the last run have been read. From here on
            // the thread still acquires but skips the pixels, until a call finds the board closed.
            if (closing_) stoppedReading_ = true;
            const int h = run % 2 ? height_ / 2 : height_;
            if (!Expect(kv_SetAcqWindow(board_, 0, 0, width_, h) == 0, "kv_SetAcqWindow")) break;
            if (!Expect(kv_Acquire(board_, KV_ACQ_SINGLE) == 0, "kv_Acquire")) break;
            if (!Expect(kv_WaitAcqEnd(board_) == 1, "kv_WaitAcqEnd")) break;
            if (stoppedReading_) continue;
            uint32_t stamps[kFrames];
            for (int i = 0; i < kFrames; ++i) stamps[i] = Stamp(frames_[i]);
            for (int i = 1; i < kFrames; ++i)
                if (stamps[i] != stamps[i - 1] + 1)
                    Fail("frames of one run not in sequence: " + std::to_string(stamps[i - 1]) +
                         " then " + std::to_string(stamps[i]));
            // After a run that ended with stamp 11 the next may begin at 12 or later: a gap is
            // allowed, a repeat or a step back is not.
            if (!first && stamps[0] <= last)
                Fail("a frame of an earlier run again: " + std::to_string(stamps[0]));
            first = false;
            last = stamps[kFrames - 1];
            frames_checked_ += kFrames;
        }
        // Needed for the ways out by break: Run waits for this flag before it closes the board and
        // would wait forever without it.
        stoppedReading_ = true;
    }

    // Counters, settings and timing, as a display thread would read and change them.
    void Polling() {
        // Read once, so the loop alternates between this value and its half instead of halving
        // again and again. At 1 the half would be 0, so the exposure is then left alone.
        const int exposure = kv_GetExposureTime(board_, 1, 0);
        for (int i = 0;; ++i) {
            if (!Expect(kv_TestFrameCount(board_) >= 0, "kv_TestFrameCount")) break;
            if (!Expect(kv_GetSetting(board_, KV_ACQSTATE, 0) >= 0, "kv_GetSetting")) break;
            if (!Expect(kv_TestAcq(board_) >= 0, "kv_TestAcq")) break;
            if (exposure > 1 && !Expect(kv_SetExposureTime(board_, i % 2 ? exposure / 2 : exposure,
                                                            0, 0) == 0,
                                        "kv_SetExposureTime"))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The standard serial functions on the same board: a command and its echo.
    void Serial() {
        while (!closed_) {
            hSerRef ref = nullptr;
            if (clSerialInit(static_cast<uint32_t>(serialIndex_), &ref) != CL_ERR_NO_ERR) {
                Fail("clSerialInit");
                return;
            }
            std::string line = "GAIN=6\r";
            uint32_t size = static_cast<uint32_t>(line.size());
            std::string reply;
            if (clSerialWrite(ref, line.data(), &size, 1000) == CL_ERR_NO_ERR) {
                while (reply.empty() || reply.back() != '>') {
                    char c = 0;
                    // The size goes in and out through the pointer, so it is set again before each
                    // read. A read that fails or times out leaves a partial reply, which the
                    // comparison below reports.
                    size = 1;
                    if (clSerialRead(ref, &c, &size, 2000) != CL_ERR_NO_ERR) break;
                    reply += c;
                }
            }
            // Closed before the reply is judged, so that the early return leaves no port open.
            clSerialClose(ref);
            if (reply != "GAIN=6\r\n>") {
                Fail("serial reply \"" + reply + "\"");
                return;
            }
        }
    }

    const int board_;
    uint64_t* const frames_;
    const int width_, height_, serialIndex_;
    std::atomic<bool> closing_{false}, stoppedReading_{false}, closed_{false};
    std::atomic<int> frames_checked_{0};
    mutable std::mutex mutex_;
    std::string failure_;
};

}  // namespace

bool RunStress(int boardNumber, std::chrono::milliseconds duration, std::string* report) {
    const auto end = Clock::now() + duration;
    int rounds = 0, frames = 0;
    // The time is tested between rounds only, so the last round may run past the end; a duration
    // of 0 still gives one round.
    while (Clock::now() < end || rounds == 0) {
        const int board = kv_OpenHW(boardNumber, 0);
        if (board < 0) {
            *report = LastError("kv_OpenHW");
            return false;
        }
        int width = 0, height = 0;
        std::string why;
        uint64_t* addresses = PrepareBoard(board, kFrames, &width, &height, &why);
        if (!addresses) {
            // Round::Run closes the board on the normal path; here no Round exists yet, so it is
            // closed directly.
            kv_CloseHW(board);
            *report = why;
            return false;
        }
        Round round(board, addresses, width, height, boardNumber);
        round.Run(std::chrono::milliseconds(400));
        ++rounds;
        frames += round.Frames();
        if (!round.Ok()) {
            *report = "round " + std::to_string(rounds) + ": " + round.Failure();
            return false;
        }
    }
    *report = std::to_string(rounds) + " rounds, " + std::to_string(frames) + " frames, " +
              std::to_string(g_callbacks) + " callbacks";
    if (g_callbackFailures > 0) {
        *report += ", " + std::to_string(g_callbackFailures) + " failed calls in callbacks";
        return false;
    }
    // A run that checked no frame or saw no callback has proved nothing and gives false, even with
    // no failure recorded.
    return frames > 0 && g_callbacks > 0;
}

}  // namespace stresstest
