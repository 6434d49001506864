// End-to-end acquisition through the public API against simulated machines with
// different cameras. Each machine is read when the library loads, so every camera runs in
// a child of this program (the "Child" tests) with its own machine description.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvvix716.h"
#include "camera_pattern.h"
#include "test_util.h"

namespace {

using kvtest::BadPixels;
using kvtest::PixelBytes;

using kvtest::WaitFor;

constexpr const char* kChildEnv = "KV_E2E_ACQ2_CHILD";
bool InChild() { return std::getenv(kChildEnv) != nullptr; }

// Runs Child.<test> in a child process on the machine described by `machine`.
void RunChild(const std::string& test, const std::string& machine,
              std::vector<std::string> env = {}) {
    kvtest::TempDir dir;
    const std::string path = dir.File("machine.txt");
    kvtest::WriteFile(path, machine);
    env.push_back("KVVIX716_SIM=" + path);
    env.push_back(std::string(kChildEnv) + "=1");
    EXPECT_EQ(kvtest::RunSelf("Child." + test, env), 0) << test;
}

// An open board with a camera from the database selected and its context loaded.
class Board {
public:
    explicit Board(const char* camera = nullptr) {
        board_ = kv_OpenHW(0, 0);
        if (board_ < 0) return;
        KV_CAM_FEATURES f{};
        if (!camera) {
            if (kv_GetSupportedCamFeaturesEx(board_, -1, &f, sizeof f) <= 0) {
                Fail();
                return;
            }
            camera = f.name;
        }
        if (kv_SelectCamera(board_, camera) != 0) {
            Fail();
            return;
        }
        const std::string path = dir_.File("context.dat");
        if (kv_WriteSetupFile(board_, path.c_str(), 1) != 0 ||
            kv_InitContext(board_, path.c_str()) != 0)
            Fail();
    }
    ~Board() {
        if (board_ >= 0) kv_CloseHW(board_);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    bool Ok() const { return board_ >= 0 && ok_; }
    int operator*() const { return board_; }
    int W() const { return kv_GetSetting(board_, KV_ACQSIZEX, 0); }
    // The window becomes the camera's whole frame, `width` x `height` (the context's
    // default is 640 x 480).
    bool Window(int width, int height) {
        return kv_SetAcqWindow(board_, 0, 0, width, height) == 0 && W() == width && H() == height;
    }
    int H() const { return kv_GetSetting(board_, KV_ACQSIZEY, 0); }

private:
    void Fail() { ok_ = false; }
    int board_ = -1;
    bool ok_ = true;
    kvtest::TempDir dir_;
};

#define ASSERT_BOARD(b) ASSERT_TRUE((b).Ok()) << kv_GetErrorCode()

// One single frame of the board's camera equals the pattern, `bits` per pixel.
void SnapAndCheck(const char* camera, int bits, int width, int height) {
    Board b(camera);
    ASSERT_BOARD(b);
    ASSERT_TRUE(b.Window(width, height)) << kv_GetErrorCode() << " " << b.W() << " x " << b.H();
    const int w = width, h = height;
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, w, h, 1, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_WaitAcqEnd(*b), 1) << kv_GetErrorCode();
    EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(frames[0]), w, h,
                        size_t(w) * PixelBytes(bits), 0, 0, bits),
              0);
    EXPECT_EQ(kv_TestFrameCountEx(*b, 0), 1);
}

// Continuous acquisition into a ring of `count` frames; after at least `atLeast` frames
// stops and checks that the ring holds consecutive frames, the newest where the frame
// counter says. The slot after the newest may hold a frame that the stop cut off.
void RingCheck(int board, uint64_t* frames, int count, int w, int h, int bits, int atLeast) {
    ASSERT_TRUE(WaitFor([&] { return kv_TestFrameCountEx(board, 0) >= atLeast; }))
        << kv_TestFrameCountEx(board, 0);
    ASSERT_EQ(kv_Acquire(board, KV_ACQ_STOP), 0) << kv_GetErrorCode();
    const int done = kv_TestFrameCountEx(board, 0);
    ASSERT_GE(done, atLeast);
    const int newest = (done - 1) % count;
    std::vector<uint32_t> stamps(size_t(count), 0);
    for (int k = 0; k < count - 1; ++k) {
        const int i = (newest - k + count) % count;
        EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(frames[i]), w, h,
                            size_t(w) * PixelBytes(bits), 0, 0, bits, &stamps[size_t(i)]),
                  0)
            << "ring position " << i;
        EXPECT_EQ(stamps[size_t(i)] + uint32_t(k), stamps[size_t(newest)]) << "ring position " << i;
    }
}

// ---- default machine: 8-bit 1024 x 1024 free running ---------------------------------

TEST(Acq2, SingleWholeFrameIsThePattern) {
    SnapAndCheck("Orvane OC-1024-8 FreeRun", 8, 1024, 1024);
}

TEST(Acq2, SingleAcquisitionFillsItsFramesOnceAndEnds) {
    Board b;
    ASSERT_BOARD(b);
    const int w = b.W(), h = b.H();
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, w, h, 4, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kv_Acquire(*b, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
        ASSERT_EQ(kv_WaitAcqEnd(*b), 1) << kv_GetErrorCode();
        EXPECT_EQ(kv_TestAcq(*b), 0);
        EXPECT_EQ(kv_TestFrameCountEx(*b, 0), 4) << "round " << round;
        uint32_t first = 0;
        for (int i = 0; i < 4; ++i) {
            uint32_t stamp = 0;
            EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(frames[i]), w, h, size_t(w), 0, 0,
                                8, &stamp),
                      0)
                << "round " << round << " frame " << i;
            if (i == 0) first = stamp;
            EXPECT_EQ(stamp, first + uint32_t(i)) << "round " << round << " frame " << i;
        }
    }
}

// Library memory for channel 0 (kv_InitHW) and physically contiguous frames
// (kv_NewPhysMemBuffer): a few frames more than the ring holds, so it wraps at least once.
TEST(Acq2, RingsFillInOrderAndCounterFollows) {
    using MakeBuffer = uint64_t* (*)(int, uint64_t*, int, int, int, int, int*);
    const struct {
        const char* what;
        MakeBuffer make;
        int frames, atLeast;
    } rings[] = {{"kv_InitHW", kv_InitHW, 8, 11},
                 {"kv_NewPhysMemBuffer", kv_NewPhysMemBuffer, 3, 5}};
    for (const auto& r : rings) {
        SCOPED_TRACE(r.what);
        Board b;
        ASSERT_BOARD(b);
        const int w = b.W(), h = b.H();
        int number = 0;
        uint64_t* frames = r.make(*b, nullptr, w, h, r.frames, 0, &number);
        ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
        ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
        RingCheck(*b, frames, r.frames, w, h, 8, r.atLeast);
    }
}

TEST(Acq2, ContinuousStartedTwiceKeepsRunning) {
    Board b;
    ASSERT_BOARD(b);
    const int w = b.W(), h = b.H();
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, w, h, 8, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    ASSERT_TRUE(WaitFor([&] { return kv_TestFrameCount(*b) >= 3; }));
    const int before = kv_TestFrameCount(*b);
    // A second start while running must not restart the channels: their frame counters
    // and the ring position carry on.
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    EXPECT_GE(kv_TestFrameCount(*b), before);
    RingCheck(*b, frames, 8, w, h, 8, before + 9);
}

TEST(Acq2, WindowAtAnOffset) {
    Board b;
    ASSERT_BOARD(b);
    const int x0 = 128, y0 = 64, w = 256, h = 100;
    ASSERT_EQ(kv_SetAcqWindow(*b, x0, y0, w, h), 0) << kv_GetErrorCode();
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, w, h, 1, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    EXPECT_EQ(kv_GetSetting(*b, KV_ACQORGX, 0), x0);
    EXPECT_EQ(kv_GetSetting(*b, KV_ACQORGY, 0), y0);
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_WaitAcqEnd(*b), 1) << kv_GetErrorCode();
    EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(frames[0]), w, h, size_t(w), x0, y0, 8),
              0);
}

TEST(Acq2, CallersOwnMemoryOffThePageGrid) {
    Board b;
    ASSERT_BOARD(b);
    const int w = b.W(), h = b.H(), count = 4;
    const size_t frame = size_t(w) * size_t(h);
    // Guard bytes around each frame show writes outside it; +12 keeps frames off pages
    // (DMA transfers start on 4-byte boundaries only).
    constexpr size_t kGuard = 4096 + 12;
    std::vector<uint8_t> memory(kGuard + count * (frame + kGuard), 0xA5);
    uint64_t addresses[count];
    for (int i = 0; i < count; ++i)
        addresses[i] = reinterpret_cast<uint64_t>(memory.data() + kGuard + i * (frame + kGuard));
    int number = 0;
    uint64_t* frames = kv_CreateMemBuffer(*b, addresses, w, h, &count, 0, 0, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    ASSERT_GT(number, 0);
    for (int i = 0; i < count; ++i) EXPECT_EQ(frames[i], addresses[i]);
    ASSERT_NE(kv_AssignBuffer(*b, 0, number, 1.0, 1.0, 0, 0), nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    RingCheck(*b, frames, count, w, h, 8, count + 2);
    long guards = 0;
    for (int i = 0; i <= count; ++i) {
        const uint8_t* g = memory.data() + i * (frame + kGuard);
        for (size_t k = 0; k < kGuard; ++k) guards += g[k] != 0xA5;
    }
    EXPECT_EQ(guards, 0);
    EXPECT_EQ(kv_AssignBuffer(*b, 0, 0, 1.0, 1.0, 0, 0), nullptr);
    EXPECT_EQ(kv_FreeMemBuffer(0, number), 0) << kv_GetErrorCode();
}

TEST(Acq2, CallersMemoryOffTheFourByteGridIsRefused) {
    Board b;
    ASSERT_BOARD(b);
    const int w = b.W(), h = b.H(), count = 1;
    std::vector<uint8_t> memory(size_t(w) * size_t(h) + 16);
    uint64_t address = reinterpret_cast<uint64_t>(memory.data()) + 13;
    int number = 0;
    EXPECT_EQ(kv_CreateMemBuffer(*b, &address, w, h, &count, 0, 0, 0, &number), nullptr);
    EXPECT_EQ(kv_GetErrorCode(), -6);
}

struct CallbackLog {
    std::mutex mutex;
    std::vector<uint32_t> events;
};

void Record(uint32_t, uint32_t events, void* user) {
    auto* log = static_cast<CallbackLog*>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->events.push_back(events);
}

TEST(Child, CallbackOncePerFrameWithFrameEnd) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    const int w = b.W(), h = b.H();
    int number = 0;
    ASSERT_NE(kv_InitHW(*b, nullptr, w, h, 4, 0, &number), nullptr) << kv_GetErrorCode();
    CallbackLog log;
    ASSERT_EQ(kv_EnableIRQ(*b, 0, KV_IRQ_FRAME_END, 0, Record, &log), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    ASSERT_TRUE(WaitFor([&] { return kv_TestFrameCount(*b) >= 5; }));
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0);
    const int frames = kv_TestFrameCountEx(*b, 0);
    // The last frame's callback may still be on its way.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return int(log.events.size()) >= frames;
        },
        std::chrono::seconds(5)));
    ASSERT_EQ(kv_DisableIRQ(*b, 0), 0) << kv_GetErrorCode();
    EXPECT_EQ(kv_DisableIRQ(*b, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -302);
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(int(log.events.size()), frames);
    for (uint32_t e : log.events) EXPECT_EQ(e & 0xFF, uint32_t{KV_IRQ_FRAME_END}) << std::hex << e;
}

// A stop acknowledges the channels' events; one the event thread has not read yet, as it is
// still in the previous callback, must still reach the application with its frame end.
struct SlowLog : CallbackLog {
    std::atomic<bool> inFirst{false};
};
void RecordSlowly(uint32_t status, uint32_t events, void* user) {
    auto* log = static_cast<SlowLog*>(user);
    const bool first = !log->inFirst.exchange(true);
    Record(status, events, user);
    if (first) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(Child, EventPendingAtStopIsDelivered) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    int number = 0;
    ASSERT_NE(kv_InitHW(*b, nullptr, b.W(), b.H(), 4, 0, &number), nullptr) << kv_GetErrorCode();
    SlowLog log;
    ASSERT_EQ(kv_EnableIRQ(*b, 0, KV_IRQ_FRAME_END, 0, RecordSlowly, &log), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    ASSERT_TRUE(WaitFor([&] { return log.inFirst.load(); }));
    // A frame that ends while the first callback sleeps is flagged but not read.
    const int seen = kv_TestFrameCount(*b);
    ASSERT_TRUE(WaitFor([&] { return kv_TestFrameCount(*b) > seen; }));
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return log.events.size() >= 2;
        },
        std::chrono::seconds(5)));
    ASSERT_EQ(kv_DisableIRQ(*b, 0), 0) << kv_GetErrorCode();
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.events.size(), 2u);
    for (uint32_t e : log.events) EXPECT_EQ(e & 0xFF, uint32_t{KV_IRQ_FRAME_END}) << std::hex << e;
    EXPECT_EQ(kv_GetIRQEvent(*b, 0), -1) << "the thread is gone";
}

TEST(Child, EventFdSignalledOncePerFrame) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    const int w = b.W(), h = b.H();
    int number = 0;
    ASSERT_NE(kv_InitHW(*b, nullptr, w, h, 4, 0, &number), nullptr) << kv_GetErrorCode();
    const int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    const int mask = KV_IRQ_FRAME_END;
    ASSERT_EQ(kv_SetIrqEvents(*b, &fd, &mask, 1, 0), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    uint64_t signals = 0;
    ASSERT_TRUE(WaitFor([&] {
        uint64_t v = 0;
        if (read(fd, &v, sizeof v) == sizeof v) signals += v;
        return signals >= 5;
    }));
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0);
    const uint64_t frames = uint64_t(kv_TestFrameCountEx(*b, 0));
    WaitFor(
        [&] {
            uint64_t v = 0;
            if (read(fd, &v, sizeof v) == sizeof v) signals += v;
            return signals >= frames;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(signals, frames);
    EXPECT_EQ(kv_ResetIrqEvents(*b, nullptr, 0, 0), 0) << kv_GetErrorCode();
    close(fd);
}

// One event per frame: frames 40 ms apart, so that an event thread or reader that is late
// on a loaded machine still sees every frame's event on its own.
constexpr const char* kSlowCamera = "[Board0]\nCameraFrameTime_us=40000\n";
TEST(Acq2, CallbackOncePerFrameWithFrameEnd) {
    RunChild("CallbackOncePerFrameWithFrameEnd", kSlowCamera);
}
TEST(Acq2, EventFdSignalledOncePerFrame) { RunChild("EventFdSignalledOncePerFrame", kSlowCamera); }
TEST(Acq2, EventPendingAtStopIsDelivered) { RunChild("EventPendingAtStopIsDelivered", kSlowCamera); }

TEST(Acq2, WorkedExampleCameraTiming) {
    // 28.375 MHz, 1000 us exposure: the timing generator's interval is 28376 clocks.
    Board b("Quilmar QA-1024-10 Trg.");
    ASSERT_BOARD(b);
    EXPECT_EQ(kv_GetPixelClock(*b, 1, 0), 28375000);
    const int actual = kv_GetPixelClock(*b, 0, 0);
    EXPECT_NEAR(actual, 28375000, 28375000 * 0.001) << "the synthesizer's nearest frequency";
    EXPECT_EQ(kv_GetExposureTime(*b, 1, 0), 1000);
    EXPECT_EQ(kv_GetExposureTime(*b, 0, 0), 1000);
    EXPECT_EQ(kv_GetCycleTime(*b, 0, 0), int(28376.0 / (actual / 1e6) + 0.5));
    ASSERT_EQ(kv_SetExposureTime(*b, 500, 0, 0), 0) << kv_GetErrorCode();
    EXPECT_EQ(kv_GetExposureTime(*b, 0, 0), 500);
}

TEST(Acq2, ScriptParametersChangeTheTimingAtOnce) {
    // Its read-out time is (width + line pause) x (height + 10) clocks of the script
    // parameters; the cycle follows it.
    Board b("Orvane OC-1024-8 FreeRun");
    ASSERT_BOARD(b);
    const double mhz = kv_GetPixelClock(*b, 0, 0) / 1e6;
    KV_SCRIPT_PARA p[3];
    ASSERT_EQ(kv_GetScriptPara(*b, p, sizeof p[0], 3), 0);
    const auto cycle = [&](int w, int h, int pause) {
        return int((w + pause) * (h + 10) / mhz + 0.5);
    };
    EXPECT_NEAR(kv_GetCycleTime(*b, 0, 0), cycle(p[0].value, p[1].value, p[2].value), 1);
    const int32_t values[3] = {p[0].value, p[1].value / 2, p[2].value};
    ASSERT_EQ(kv_SetScriptPara(*b, values, 3), 0) << kv_GetErrorCode();
    EXPECT_NEAR(kv_GetCycleTime(*b, 0, 0), cycle(values[0], values[1], values[2]), 1);
}

TEST(Acq2, PixelClockInsideTheCamerasRangeOnly) {
    Board b("Orvane OC-1024-8 FreeRun");  // 39.6 ... 40.4 MHz
    ASSERT_BOARD(b);
    ASSERT_EQ(kv_SetPixelClock(*b, 40000000, 0, 0), 0) << kv_GetErrorCode();
    EXPECT_EQ(kv_GetPixelClock(*b, 1, 0), 40000000);
    const int actual = kv_GetPixelClock(*b, 0, 0);
    EXPECT_EQ(kv_SetPixelClock(*b, 41000000, 0, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -46);
    EXPECT_EQ(kv_GetPixelClock(*b, 1, 0), 40000000) << "a refused clock is not kept";
    EXPECT_EQ(kv_GetPixelClock(*b, 0, 0), actual);
    // Still acquires at the old clock.
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, b.W(), b.H(), 1, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_WaitAcqEnd(*b), 1) << kv_GetErrorCode();
    EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(frames[0]), b.W(), b.H(), size_t(b.W()), 0,
                        0, 8),
              0);
}

// ---- other cameras, each on its own machine --------------------------------------------

TEST(Acq2, RefusedChangesLeaveTheBoardAcquiringAsBefore) {
    Board b;
    ASSERT_BOARD(b);
    const int x0 = 16, y0 = 8, w = 256, h = 100;
    ASSERT_EQ(kv_SetAcqWindow(*b, x0, y0, w, h), 0) << kv_GetErrorCode();
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, w, h, 1, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    struct Refused {
        const char* what;
        std::function<int()> call;
        int code;
    } refused[] = {
        {"window larger than the buffer", [&] { return kv_SetAcqWindow(*b, 0, 0, 1024, 1024); },
         -12},
        {"window beyond the input stage's positions",
         [&] { return kv_SetAcqWindow(*b, INT32_MAX - 64, 8, w, h); }, -24},
        {"window at a negative origin", [&] { return kv_SetAcqWindow(*b, 0, -16, w, h); }, -24},
        {"software line trigger", [&] { return kv_SetTriggerModes(*b, 1, 3, 0); }, -24},
        {"pixel clock above the camera's", [&] { return kv_SetPixelClock(*b, 41000000, 0, 0); },
         -46},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(r.call(), -1) << r.what;
        EXPECT_EQ(kv_GetErrorCode(), r.code) << r.what;
        EXPECT_EQ(kv_GetSetting(*b, KV_ACQSIZEX, 0), w) << r.what;
        EXPECT_EQ(kv_GetSetting(*b, KV_ACQORGX, 0), x0) << r.what;
        EXPECT_EQ(kv_GetSetting(*b, KV_ACQORGY, 0), y0) << r.what;
        ASSERT_EQ(kv_Acquire(*b, KV_ACQ_SINGLE), 0) << r.what << ": " << kv_GetErrorCode();
        ASSERT_EQ(kv_WaitAcqEnd(*b), 1) << r.what << ": " << kv_GetErrorCode();
        EXPECT_EQ(
            BadPixels(reinterpret_cast<const uint8_t*>(frames[0]), w, h, size_t(w), x0, y0, 8), 0)
            << r.what;
    }
}

// Every camera the board supports, on a simulated camera of its geometry, pixel size and
// taps: one whole frame equals the pattern (a line camera's frame: 256 of its lines).
// 16-bit, RGB and two-tap cameras are among them; frames of 8 MiB and more, like the
// 4096 x 4096 one, go to memory with streaming stores.
TEST(Acq2, EverySupportedCameraOfTheDatabase) {
    struct Camera {
        const char* name;
        int width, height, bits, taps;
    } cameras[] = {
        {"Orvane OC-1024-8 FreeRun", 1024, 1024, 8, 1},
        {"Orvane OC-1024-8 Trg.", 1024, 1024, 8, 1},
        {"Quilmar QA-1024-10 Trg.", 1024, 1024, 10, 1},
        {"Quilmar QA-1024-10 FreeRun", 1024, 1024, 10, 1},
        {"Orvane OC-2048-8 2Tap", 2048, 2048, 8, 2},
        {"Orvane OC-1280-10 2Tap Trg.", 1280, 1024, 10, 2},
        {"Tessaly TX-640-12", 640, 480, 12, 1},
        {"Tessaly TX-1360-12 Trg.", 1360, 1024, 12, 1},
        {"Tessaly TX-1024-16", 1024, 1024, 16, 1},
        {"Tessaly TX-2048-10 FreeRun", 2048, 1088, 10, 1},
        {"Brenhold BR-C1024 RGB", 1024, 768, 24, 1},
        {"Brenhold BR-C1024 RGB Trg.", 1024, 768, 24, 1},
        {"Quilmar QL-2048 Line", 2048, 256, 8, 1},
        {"Quilmar QL-4096 Line Trg.", 4096, 256, 8, 2},
        {"Quilmar QL-2048-12 Line", 2048, 256, 12, 1},
        {"Orvane OC-640-8 HighSpeed", 640, 480, 8, 1},
        {"Test1", 640, 480, 8, 1},
        {"Orvane OC-4096-8 Square", 4096, 4096, 8, 1},
    };
    for (const Camera& c : cameras) {
        const std::string machine = "[Board0]\nCameraWidth=" + std::to_string(c.width) +
                                    "\nCameraHeight=" + std::to_string(c.height) +
                                    "\nCameraBits=" + std::to_string(c.bits) +
                                    "\nCameraTaps=" + std::to_string(c.taps) + "\n";
        RunChild(
            "Camera", machine,
            {std::string("KV_E2E_CAMERA=") + c.name, "KV_E2E_WIDTH=" + std::to_string(c.width),
             "KV_E2E_HEIGHT=" + std::to_string(c.height), "KV_E2E_BITS=" + std::to_string(c.bits)});
    }
}

// A two-tap camera's lines are split over channels 0 and 1. Their run bits go on with one
// write of the status register: a frame that began between two writes would reach
// channel 0 alone, which then takes whole lines where its script expects half lines.
TEST(Acq2, ChannelsSharingTheLinesStartWithOneWrite) {
    kvtest::TempDir dir;
    const std::string trace = dir.File("trace.txt");
    RunChild("Camera", "[Board0]\nCameraWidth=4096\nCameraHeight=256\nCameraBits=8\nCameraTaps=2\n",
             {"KV_E2E_CAMERA=Quilmar QL-4096 Line Trg.", "KV_E2E_WIDTH=4096", "KV_E2E_HEIGHT=256",
              "KV_E2E_BITS=8", "KVVIX716_SIM_TRACE=" + trace, "KVVIX716_SIM_TRACE_REGS=1"});
    // Every write of the status register (0x300 of the second window) that sets a run bit
    // sets both.
    const std::string text = kvtest::ReadFile(trace);
    const std::string mark = "W1[0x300] <- 0x";
    uint32_t before = 0;
    int starts = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const auto now = uint32_t(std::stoul(text.substr(at + mark.size(), 8), nullptr, 16));
        const uint32_t rising = now & ~before & 0x101u;
        if (rising) {
            ++starts;
            EXPECT_EQ(rising, 0x101u) << std::hex << "0x" << before << " -> 0x" << now;
        }
        before = now;
    }
    EXPECT_EQ(starts, 1);
}

TEST(Acq2, ExternalTriggerOneFramePerPulse) {
    const std::string machine = "[Board0]\nCameraTrigger=Triggered\n";
    RunChild("TriggeredRing", machine, {"KVVIX716_SIM_TRIGGER_US=60000"});
}
TEST(Acq2, ExternalTriggerNoPulseNoFrame) {
    RunChild("NoPulseNoFrame", "[Board0]\nCameraTrigger=Triggered\n");
}

TEST(Child, Camera) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    SCOPED_TRACE(std::getenv("KV_E2E_CAMERA"));
    SnapAndCheck(std::getenv("KV_E2E_CAMERA"), std::atoi(std::getenv("KV_E2E_BITS")),
                 std::atoi(std::getenv("KV_E2E_WIDTH")), std::atoi(std::getenv("KV_E2E_HEIGHT")));
}
TEST(Child, NoPulseNoFrame) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b("Orvane OC-1024-8 Trg.");
    ASSERT_BOARD(b);
    // Frame trigger external, line trigger automatic.
    ASSERT_EQ(kv_SetTriggerModes(*b, 2, 1, 0), 0) << kv_GetErrorCode();
    int number = 0;
    ASSERT_NE(kv_InitHW(*b, nullptr, b.W(), b.H(), 2, 0, &number), nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    // A triggered camera without pulses makes no frame, however long one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(kv_TestFrameCount(*b), 0);
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0);
}
TEST(Child, TriggeredRing) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b("Orvane OC-1024-8 Trg.");
    ASSERT_BOARD(b);
    ASSERT_EQ(kv_SetTriggerModes(*b, 2, 1, 0), 0) << kv_GetErrorCode();
    const int w = b.W(), h = b.H();
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, w, h, 4, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    // The ring holds consecutive frame numbers ...
    RingCheck(*b, frames, 4, w, h, 8, 6);
    // ... and frames come no faster than the pulses (every 60 ms); running free the camera
    // would make one about every 27 ms.
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(kv_TestFrameCountEx(*b, 0), int(elapsed_ms / 60.0) + 1) << elapsed_ms;
}

}  // namespace
