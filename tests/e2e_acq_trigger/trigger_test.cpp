// External frame trigger end to end: a triggered simulated camera with a periodic trigger
// source (KVVIX716_SIM_TRIGGER_US) must make exactly one frame per pulse once the frame
// trigger mode is external, whatever the order of kv_SetExtTriggerInput and
// kv_SetTriggerModes, before or after kv_InitHW and between two acquisitions, and must run
// from the board's own timing generator again once the modes are back to automatic. The
// pulses the trigger logic takes are counted with KV_IRQ_TRIGGER events on an eventfd.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvvix716.h"
#include "camera_pattern.h"
#include "test_util.h"

namespace {

using kvtest::WaitFor;

constexpr const char* kChildEnv = "KV_E2E_TRIGGER_CHILD";
constexpr const char* kCamera = "Orvane OC-1024-8 Trg.";
// Pulses every 100 ms; the generator's own interval for this camera is about 27 ms.
constexpr int kPulse_us = 100000;
constexpr int kRing = 4;
bool InChild() { return std::getenv(kChildEnv) != nullptr; }

void RunChild(const std::string& test) {
    kvtest::TempDir dir;
    const std::string path = dir.File("machine.txt");
    kvtest::WriteFile(path, "[Board0]\nCameraTrigger=Triggered\n");
    EXPECT_EQ(kvtest::RunSelf("Child." + test,
                              {"KVVIX716_SIM=" + path, std::string(kChildEnv) + "=1",
                               "KVVIX716_SIM_TRIGGER_US=" + std::to_string(kPulse_us)}),
              0)
        << test;
}

uint32_t StampOf(const uint64_t* frames, int slot) {
    return kvtest::StampOf(reinterpret_cast<const uint8_t*>(frames[slot]));
}

// A board with the triggered camera selected from a written and read context, its
// trigger events counted on an eventfd once its buffers exist.
class Board {
public:
    Board() {
        board_ = kv_OpenHW(0, 0);
        if (board_ < 0) return;
        const std::string path = dir_.File("context.dat");
        ok_ = kv_SelectCamera(board_, kCamera) == 0 &&
              kv_WriteSetupFile(board_, path.c_str(), 1) == 0 &&
              kv_InitContext(board_, path.c_str()) == 0;
    }
    ~Board() {
        if (events_ >= 0) {
            kv_ResetIrqEvents(board_, nullptr, 0, 0);
            close(events_);
        }
        if (board_ >= 0) kv_CloseHW(board_);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    bool Ok() const { return board_ >= 0 && ok_; }
    int operator*() const { return board_; }

    // Buffers of kRing frames of the context's window, and the trigger events on.
    bool InitHW() {
        int number = 0;
        frames_ = kv_InitHW(board_, nullptr, kv_GetSetting(board_, KV_ACQSIZEX, 0),
                            kv_GetSetting(board_, KV_ACQSIZEY, 0), kRing, 0, &number);
        if (!frames_) return false;
        events_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        const int mask = KV_IRQ_TRIGGER;
        return events_ >= 0 && kv_SetIrqEvents(board_, &events_, &mask, 1, 0) == 0;
    }
    const uint64_t* Frames() const { return frames_; }
    int FrameCount() const { return kv_TestFrameCountEx(board_, 0); }
    // Trigger pulses taken since the last call.
    uint64_t Pulses() {
        uint64_t n = 0;
        if (read(events_, &n, sizeof n) != sizeof n) n = 0;
        pulses_ += n;
        return pulses_;
    }
    void ResetPulses() {
        Pulses();
        pulses_ = 0;
    }

private:
    kvtest::TempDir dir_;
    int board_ = -1;
    bool ok_ = false;
    uint64_t* frames_ = nullptr;
    int events_ = -1;
    uint64_t pulses_ = 0;
};

#define ASSERT_BOARD(b) ASSERT_TRUE((b).Ok()) << kv_GetErrorCode()

void ExpectModes(const Board& b, int frame, int line, int input) {
    EXPECT_EQ(kv_GetSetting(*b, KV_FRAMETRIGGERMODE, 0), frame);
    EXPECT_EQ(kv_GetSetting(*b, KV_LINETRIGGERMODE, 0), line);
    EXPECT_EQ(kv_GetSetting(*b, KV_SYNCPORT, 0), input);
}

// One continuous acquisition with the external frame trigger: three frames come, each
// after a pulse the trigger logic took, with consecutive stamps; running free the
// generator would have made them long before the third pulse.
void ExpectOneFramePerPulse(Board& b) {
    b.ResetPulses();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    // A frame never comes without its pulse; between pulses the counts agree.
    bool ahead = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            const int frames = b.FrameCount();
            const uint64_t pulses = b.Pulses();
            if (uint64_t(frames) > pulses) ahead = true;
            return frames >= 3 && uint64_t(frames) == pulses;
        },
        std::chrono::seconds(5)))
        << b.FrameCount() << " frames for " << b.Pulses() << " pulses";
    EXPECT_FALSE(ahead) << "a frame came without a pulse";
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0) << kv_GetErrorCode();
    const int frames = b.FrameCount();
    ASSERT_GE(frames, 3);
    ASSERT_LE(frames, kRing);
    for (int k = 1; k < frames; ++k)
        EXPECT_EQ(StampOf(b.Frames(), k), StampOf(b.Frames(), 0) + uint32_t(k)) << "slot " << k;
}

// One continuous acquisition from the board's own timing generator: frames come at its
// interval and the trigger logic takes no pulse.
void ExpectFreeRun(Board& b) {
    b.ResetPulses();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    ASSERT_TRUE(WaitFor([&] { return b.FrameCount() >= 6; }, std::chrono::seconds(5)))
        << b.FrameCount() << " frames";
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0) << kv_GetErrorCode();
    EXPECT_EQ(b.Pulses(), 0u);
}

TEST(Trigger, ModeThenInputBeforeInitHW) { RunChild("ModeThenInputBeforeInitHW"); }
TEST(Trigger, InputThenModeBeforeInitHW) { RunChild("InputThenModeBeforeInitHW"); }
TEST(Trigger, ModeAfterInitHW) { RunChild("ModeAfterInitHW"); }
TEST(Trigger, ModeBetweenAcquisitionsAndBackToFreeRun) {
    RunChild("ModeBetweenAcquisitionsAndBackToFreeRun");
}

TEST(Child, ModeThenInputBeforeInitHW) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    ASSERT_EQ(kv_SetTriggerModes(*b, 2, 1, 0), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_SetExtTriggerInput(*b, 0, 1), 0) << kv_GetErrorCode();
    ExpectModes(b, 2, 1, 1);
    ASSERT_TRUE(b.InitHW()) << kv_GetErrorCode();
    ExpectOneFramePerPulse(b);
}

TEST(Child, InputThenModeBeforeInitHW) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    ASSERT_EQ(kv_SetExtTriggerInput(*b, 0, 1), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_SetTriggerModes(*b, 2, 1, 0), 0) << kv_GetErrorCode();
    ExpectModes(b, 2, 1, 1);
    ASSERT_TRUE(b.InitHW()) << kv_GetErrorCode();
    ExpectOneFramePerPulse(b);
}

TEST(Child, ModeAfterInitHW) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    ASSERT_TRUE(b.InitHW()) << kv_GetErrorCode();
    ASSERT_EQ(kv_SetExtTriggerInput(*b, 0, 1), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_SetTriggerModes(*b, 2, 1, 0), 0) << kv_GetErrorCode();
    ExpectModes(b, 2, 1, 1);
    ExpectOneFramePerPulse(b);
}

TEST(Child, ModeBetweenAcquisitionsAndBackToFreeRun) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
    Board b;
    ASSERT_BOARD(b);
    ASSERT_TRUE(b.InitHW()) << kv_GetErrorCode();
    ASSERT_EQ(kv_SetTriggerModes(*b, 1, 1, 0), 0) << kv_GetErrorCode();
    ExpectFreeRun(b);
    ASSERT_EQ(kv_SetTriggerModes(*b, 2, 1, 0), 0) << kv_GetErrorCode();
    ExpectOneFramePerPulse(b);
    ASSERT_EQ(kv_SetTriggerModes(*b, 1, 1, 0), 0) << kv_GetErrorCode();
    ExpectFreeRun(b);
}

}  // namespace
