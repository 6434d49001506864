// Acquisition under changes and at the edges of its sizes, through the public API on the
// default simulated machine (an 8-bit 1024 x 1024 camera making a frame about every
// 27 ms): window changes while frames come, the events a stop leaves behind, line pitches
// and frame sizes the DMA cannot write or the host cannot hold, and the packing mode of a
// context at its first apply.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kvvix716.h"
#include "camera_pattern.h"
#include "test_util.h"

namespace {

using kvtest::BadPixels;

using kvtest::WaitFor;

constexpr const char* kCamera = "Orvane OC-1024-8 FreeRun";
constexpr const char* kChildEnv = "KV_E2E_ACQ3_CHILD";
bool InChild() { return std::getenv(kChildEnv) != nullptr; }

// Board 0 with `camera` selected and saved as a context, which is then loaded.
class Board {
public:
    explicit Board(const char* camera = kCamera) {
        board_ = kv_OpenHW(0, 0);
        context_ = dir_.File("ctx.dat");
        ok_ = board_ >= 0 && kv_SelectCamera(board_, camera) == 0 &&
              kv_WriteSetupFile(board_, context_.c_str(), 1) == 0 &&
              kv_InitContext(board_, context_.c_str()) == 0;
    }
    ~Board() {
        if (board_ >= 0) kv_CloseHW(board_);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    bool Ok() const { return ok_; }
    int operator*() const { return board_; }
    const std::string& Context() const { return context_; }
    int Frames() const { return kv_TestFrameCountEx(board_, 0); }

private:
    kvtest::TempDir dir_;
    int board_ = -1;
    bool ok_ = false;
    std::string context_;
};

#define ASSERT_BOARD(b) ASSERT_TRUE((b).Ok()) << kv_GetErrorCode()

// Waits for `more` frames beyond those counted now, stops, and checks the ring: every slot
// but the one after the newest (a stop may cut that one off) holds a whole frame of the
// w-pixel window in its place, the newest where the counter says.
void StopAndCheckRing(const Board& b, uint64_t* frames, int count, int w, int h, int more) {
    const int from = b.Frames();
    ASSERT_TRUE(WaitFor([&] { return b.Frames() >= from + more; }))
        << "frames stopped coming at " << b.Frames();
    ASSERT_EQ(kv_GetSetting(*b, KV_ACQSTATE, 0), 1);
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0) << kv_GetErrorCode();
    EXPECT_EQ(kv_GetSetting(*b, KV_ACQSTATE, 0), 0);
    const int done = b.Frames();
    const int newest = (done - 1) % count;
    uint32_t newestStamp = 0;
    for (int k = 0; k < count - 1; ++k) {
        const int slot = (newest - k + count) % count;
        uint32_t stamp = 0;
        EXPECT_EQ(
            BadPixels(reinterpret_cast<const uint8_t*>(frames[slot]), w, h, size_t(w), 0, 0, 8, &stamp), 0)
            << "slot " << slot << " of a " << w << "-pixel window";
        if (k == 0) newestStamp = stamp;
        EXPECT_EQ(stamp + uint32_t(k), newestStamp) << "slot " << slot;
    }
}

TEST(Acq3, WindowChangesWhileRunningGoOnWithTheNewWindow) {
    Board b;
    ASSERT_BOARD(b);
    ASSERT_EQ(kv_SetAcqWindow(*b, 0, 0, 1024, 1024), 0) << kv_GetErrorCode();
    constexpr int kRing = 4;
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, 1024, 1024, kRing, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    ASSERT_TRUE(WaitFor([&] { return b.Frames() >= 2; }));
    // Each change rebuilds the running channel's script; narrower and wider again.
    for (int w : {1020, 1024, 1020}) {
        SCOPED_TRACE(w);
        ASSERT_EQ(kv_SetAcqWindow(*b, 0, 0, w, 1024), 0) << kv_GetErrorCode();
        EXPECT_EQ(kv_GetSetting(*b, KV_ACQSIZEX, 0), w);
        EXPECT_EQ(kv_GetSetting(*b, KV_LINEPITCH, 0), w);
        EXPECT_EQ(kv_GetSetting(*b, KV_ACQSTATE, 0), 1);
        EXPECT_NE(kv_TestAcq(*b), 0);
        const int at = b.Frames();
        ASSERT_TRUE(WaitFor([&] { return b.Frames() >= at + kRing + 1; }))
            << "frames stopped coming at " << b.Frames();
    }
    StopAndCheckRing(b, frames, kRing, 1020, 1024, 1);
    // A later start runs.
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    StopAndCheckRing(b, frames, kRing, 1020, 1024, kRing + 1);
}

TEST(Acq3, StopAcknowledgesTheEventsOfItsRun) {
    Board b;
    ASSERT_BOARD(b);
    int number = 0;
    ASSERT_NE(kv_InitHW(*b, nullptr, 0, 0, 2, 0, &number), nullptr) << kv_GetErrorCode();
    const int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    const int mask = KV_IRQ_FRAME_END;
    ASSERT_EQ(kv_SetIrqEvents(*b, &fd, &mask, 1, 0), 0) << kv_GetErrorCode();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
        ASSERT_TRUE(WaitFor([&] { return b.Frames() >= 2; }));
        ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0) << kv_GetErrorCode();
        EXPECT_EQ(kv_GetIRQEvent(*b, 0), 0) << "an event of the stopped run";
    }
    // Events of a new run are reported again.
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
    EXPECT_TRUE(WaitFor([&] { return (kv_GetIRQEvent(*b, 0) & KV_IRQ_FRAME_END) != 0; }));
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_STOP), 0) << kv_GetErrorCode();
    EXPECT_EQ(kv_ResetIrqEvents(*b, nullptr, 0, 0), 0) << kv_GetErrorCode();
    close(fd);
}

// Lines, and the second tap's half line, must start on multiples of 4 bytes.
TEST(Acq3, LinePitchesOffTheFourByteGridAreRefused) {
    const struct {
        const char* camera;
        int width, height, pitch;  // pitch in pixels
        bool accepted;
    } cases[] = {
        {kCamera, 1024, 1024, 1025, false},
        {kCamera, 1024, 1024, 1026, false},
        {kCamera, 1024, 1024, 1027, false},
        {kCamera, 1024, 1024, 1028, true},
        {"Tessaly TX-1024-16", 1024, 1024, 1025, false},  // 2050 bytes
        {"Tessaly TX-1024-16", 1024, 1024, 1026, true},
        {"Brenhold BR-C1024 RGB", 1024, 768, 1025, false},  // 3075 bytes
        {"Brenhold BR-C1024 RGB", 1024, 768, 1026, false},  // 3078 bytes
        {"Brenhold BR-C1024 RGB", 1024, 768, 1028, true},
        {"Orvane OC-2048-8 2Tap", 2048, 2048, 2050, false},  // the pitch itself
        {"Orvane OC-2048-8 2Tap", 2048, 2048, 2052, false},  // second tap at 1026 bytes
        {"Orvane OC-2048-8 2Tap", 2048, 2048, 2056, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " pitch " + std::to_string(c.pitch));
        Board b(c.camera);
        ASSERT_BOARD(b);
        ASSERT_EQ(kv_SetAcqWindow(*b, 0, 0, c.width, c.height), 0) << kv_GetErrorCode();
        int number = 0;
        uint64_t* frames = kv_InitHW(*b, nullptr, c.width, c.height, 1, c.pitch, &number);
        if (c.accepted) {
            ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
            EXPECT_EQ(kv_GetSetting(*b, KV_LINEPITCH, 0), c.pitch);
            continue;
        }
        EXPECT_EQ(frames, nullptr);
        EXPECT_EQ(kv_GetErrorCode(), -12);
        // The board goes on: the whole frame goes into a new buffer without a pitch.
        number = 0;
        EXPECT_NE(kv_InitHW(*b, nullptr, c.width, c.height, 1, 0, &number), nullptr)
            << kv_GetErrorCode();
    }
}

TEST(Acq3, FramesAtAPitchOnTheGridAreExact) {
    Board b;
    ASSERT_BOARD(b);
    ASSERT_EQ(kv_SetAcqWindow(*b, 0, 0, 1024, 1024), 0) << kv_GetErrorCode();
    int number = 0;
    uint64_t* frames = kv_InitHW(*b, nullptr, 1024, 1024, 1, 1028, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    ASSERT_EQ(kv_Acquire(*b, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_WaitAcqEnd(*b), 1) << kv_GetErrorCode();
    uint32_t stamp = 0;
    EXPECT_EQ(BadPixels(reinterpret_cast<const uint8_t*>(frames[0]), 1024, 1024, 1028, 0, 0, 8, &stamp), 0);
}

// Sizes whose products do not fit 64 bits. With 16-byte memory pixels the first frame's
// pitch x bytes x height is 2^64 + 2.9 MB: wrapped, a buffer of 2.9 MB would be made.
TEST(Acq3, FrameSizesThatOverflowAreRefused) {
    const struct {
        const char* what;
        int width, height, frames;
    } cases[] = {
        {"frame size", 1073788164, 1073695486, 1},
        {"frames x frame size", 1 << 20, 1 << 16, (1 << 24) + 1},  // 2^40 bytes each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        ASSERT_BOARD(b);
        // The context's camera applied first, then channel 0 takes 128-bit pixels.
        ASSERT_EQ(kv_SelectCamera(*b, kCamera), 0) << kv_GetErrorCode();
        ASSERT_EQ(kv_SetPackingMode(*b, 0x40008008), 0) << kv_GetErrorCode();
        ASSERT_EQ(kv_GetSetting(*b, KV_MEMPIXELSIZE, 0), 128);
        int number = 0;
        EXPECT_EQ(kv_NewMemBuffer(*b, nullptr, c.width, c.height, c.frames, 0, &number), nullptr);
        EXPECT_EQ(kv_GetErrorCode(), -12);
        EXPECT_EQ(number, 0) << "a buffer was made";
        EXPECT_EQ(kv_CreateMemBuffer(*b, nullptr, c.width, c.height, &c.frames, 0, 0, 0, &number),
                  nullptr);
        EXPECT_EQ(kv_GetErrorCode(), -12);
    }
}

// In a child limited to 1 GiB more address space than it has, so that sizing tables by
// the frame count (16 GiB of addresses alone for 2^31 frames) fails fast instead of
// taking the machine's memory.
TEST(Child, HugeFrameCountsFailAtOnce) {
    if (!InChild()) GTEST_SKIP() << "runs in a child";
#if !defined(__SANITIZE_ADDRESS__)
    std::ifstream status("/proc/self/status");
    std::string line;
    long vmKiB = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vmKiB = std::atol(line.c_str() + 7);
    ASSERT_GT(vmKiB, 0);
    const rlim_t limit = rlim_t(vmKiB) * 1024 + (rlim_t(1) << 30);
    const rlimit r{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &r), 0);
#endif
    Board b;
    ASSERT_BOARD(b);
    for (int frames : {2147483647, 50000000}) {
        SCOPED_TRACE(frames);
        int number = 0;
        EXPECT_EQ(kv_InitHW(*b, nullptr, 0, 0, frames, 0, &number), nullptr);
        EXPECT_EQ(kv_GetErrorCode(), -6);
    }
    int number = 0;
    EXPECT_NE(kv_InitHW(*b, nullptr, 0, 0, 4, 0, &number), nullptr) << kv_GetErrorCode();
}

TEST(Acq3, HugeFrameCountsFailAtOnce) {
    EXPECT_EQ(kvtest::RunSelf("Child.HugeFrameCountsFailAtOnce", {std::string(kChildEnv) + "=1"}),
              0);
}

// The packing mode asked for after a context was loaded, or brought by the context file,
// outlives the camera change of the first apply; choosing another camera afterwards
// starts from that camera's format.
TEST(Acq3, PackingModeOfAContextIsKeptAtItsFirstApply) {
    constexpr int kKept = 3;  // 16 bits in memory
    enum class Source { SetAfterLoading, ContextFile, OtherCameraAfterLoading };
    const struct {
        const char* what;
        Source source;
        int packing, memoryBits;
    } cases[] = {
        {"kv_SetPackingMode after kv_InitContext", Source::SetAfterLoading, kKept, 16},
        {"PackingMode of the context file", Source::ContextFile, kKept, 16},
        {"another camera after kv_InitContext", Source::OtherCameraAfterLoading, 0x40001010, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        ASSERT_BOARD(b);
        if (c.source != Source::SetAfterLoading) {
            // The context file is saved with the packing mode applied to its own camera.
            ASSERT_EQ(kv_SetPackingMode(*b, kKept), 0) << kv_GetErrorCode();
            ASSERT_EQ(kv_WriteSetupFile(*b, b.Context().c_str(), 1), 0) << kv_GetErrorCode();
            ASSERT_EQ(kv_SetPackingMode(*b, 0x40000808), 0) << kv_GetErrorCode();
        }
        ASSERT_EQ(kv_InitContext(*b, b.Context().c_str()), 0) << kv_GetErrorCode();
        if (c.source == Source::SetAfterLoading) {
            ASSERT_EQ(kv_SetPackingMode(*b, kKept), 0) << kv_GetErrorCode();
        } else if (c.source == Source::OtherCameraAfterLoading) {
            ASSERT_EQ(kv_SelectCamera(*b, "Tessaly TX-1024-16"), 0) << kv_GetErrorCode();
        }
        int number = 0;
        ASSERT_NE(kv_InitHW(*b, nullptr, 0, 0, 1, 0, &number), nullptr) << kv_GetErrorCode();
        EXPECT_EQ(kv_GetSetting(*b, KV_PACKINGMODE, 0), c.packing);
        EXPECT_EQ(kv_GetSetting(*b, KV_MEMPIXELSIZE, 0), c.memoryBits);
    }
}

}  // namespace
