// The grabber's buffer operations on a recording grabber: what they give the settings
// block, which grabber slots they call, and their errors.
#include "acq/buffer_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acq/frame_manager.h"
#include "acq_fixture.h"
#include "camera/settings_block.h"

namespace {
using kvtest::RaisedCode;

// Stands in for the grabber. The buffer slots pass on to the real functions with this object's own
// `ops`, so calls that come back through the host do real work. ApplySettings, SetWindow and
// Acquire only note their name and arguments and report success, which lets a test compare the
// exact order of calls.
class RecordingGrabber final : public BufferHost {
public:
    RecordingGrabber(FrameManager& frames, SettingsBlock& requested)
        : ops{*this, frames, requested} {}

    int Handle() const override { return 6; }
    void AlignWindowSize(int* x, int* y) override {
        // Rounds down to a multiple of the step but not below one step, and leaves 0 alone. For y,
        // 501 becomes 500 and -3 becomes 2.
        auto align = [](int v, int step) { return v == 0 ? 0 : std::max(v / step * step, step); };
        *x = align(*x, 4);
        *y = align(*y, 2);
    }
    int ApplySettings() override {
        calls.push_back("ApplySettings");
        return 0;
    }
    int SetWindow(int x, int y, int width, int height) override {
        calls.push_back("SetWindow " + std::to_string(x) + " " + std::to_string(y) + " " +
                        std::to_string(width) + " " + std::to_string(height));
        return 0;
    }
    int Acquire(uint8_t mode) override {
        calls.push_back("Acquire " + std::to_string(mode));
        return 0;
    }
    int FreeMemBuffer(int number) override { return ::FreeMemBuffer(ops, number); }
    uint64_t* NewMemBuffer(uint64_t* a, int w, int h, int n, int pitch, int* number,
                           int physical) override {
        return ::NewMemBuffer(ops, a, w, h, n, pitch, number, physical);
    }
    uint64_t* CreateMemBuffer(uint64_t* a, int w, int h, const int* n, int pitch, int code,
                              int acqFormat, int* number) override {
        return ::CreateMemBuffer(ops, a, w, h, n, pitch, code, acqFormat, number);
    }
    uint64_t* AssignBuffer(int channel, int number, double zx, double zy) override {
        return ::AssignBuffer(ops, channel, number, zx, zy);
    }

    BufferOps ops;
    std::vector<std::string> calls;
};

// The grabber works on frames_ and requested_, so it is declared after them: it is built last and
// destroyed first. Channel 0 starts with a 640 x 480 format of one frame and no buffer, which the
// tests below rely on.
class BufferOpsTest : public ::testing::Test {
protected:
    BufferOpsTest() : grabber_(frames_, requested_) {
        requested_.StartX = 8;
        requested_.StartY = 6;
        MemoryFormat& f = requested_.channels[0].format;
        f = acqtest::Format(640, 480, 1);
        f.AcqFormat = 0;
    }
    FrameManager frames_;
    SettingsBlock requested_;
    RecordingGrabber grabber_;
};

TEST_F(BufferOpsTest, NewBufferBecomesChannel0sBufferAndWindow) {
    int number = 0;
    // Number 0 asks for a new buffer and receives its number. The size 1001 x 501 is aligned to
    // 1000 x 500 before it is stored, and the window call further down must show the aligned size
    // at the start position 8, 6.
    uint64_t* addresses = NewMemBuffer(grabber_.ops, nullptr, 1001, 501, 3, 1200, &number, 0);
    ASSERT_GT(number, 0);
    FrameBuffer* b = frames_.FindBuffer(number);
    EXPECT_EQ(addresses, b->FrameAddresses());
    EXPECT_EQ(b->Board(), 6);
    const ChannelRecord& c0 = requested_.channels[0];
    EXPECT_EQ(c0.Buffer(), b);
    EXPECT_EQ(c0.BufferId, number);
    EXPECT_EQ(c0.MaxSize, static_cast<int32_t>(b->Capacity()));
    EXPECT_EQ(c0.format.SizeX, 1000);
    EXPECT_EQ(c0.format.SizeY, 500);
    EXPECT_EQ(c0.format.FrameCount, 3);
    // The channel writes at the pitch the buffer has.
    EXPECT_EQ(c0.format.StaticPitch, 1200);
    EXPECT_EQ(b->Format(), c0.format);
    EXPECT_EQ(b->Capacity(), b->FrameMemory(0).GetAllocatedLength());
    // One frame needs 1200 * 500 = 600000 bytes at 8 bits: the pitch counts, not the width. The
    // allocated length may be larger.
    EXPECT_GE(b->Capacity(), 1200u * 500u);
    EXPECT_EQ(grabber_.calls,
              (std::vector<std::string>{"ApplySettings", "SetWindow 8 6 1000 500"}));
}

// Zero width, height and frame count each fall back to channel 0's format from the fixture.
TEST_F(BufferOpsTest, ZeroesKeepTheChannelsValues) {
    int number = 0;
    NewMemBuffer(grabber_.ops, nullptr, 0, 0, 0, 0, &number, 0);
    const MemoryFormat& f = frames_.FindBuffer(number)->Format();
    EXPECT_EQ(f.SizeX, 640);
    EXPECT_EQ(f.SizeY, 480);
    EXPECT_EQ(f.FrameCount, 1);
}

// A number other than 0 selects an existing buffer, and the size arguments are then ignored: 999 x
// 999 with 9 frames changes nothing and no window is set. The channel takes over the buffer's
// format instead.
TEST_F(BufferOpsTest, GivenNumberReusesThatBuffer) {
    const int frames = 2;
    int made = 0;
    CreateMemBuffer(grabber_.ops, nullptr, 320, 200, &frames, 0, 0x40001010, 0, &made);
    grabber_.calls.clear();
    int number = made;
    uint64_t* addresses = NewMemBuffer(grabber_.ops, nullptr, 999, 999, 9, 0, &number, 0);
    EXPECT_EQ(number, made);
    EXPECT_EQ(addresses, frames_.FindBuffer(made)->FrameAddresses());
    EXPECT_EQ(requested_.channels[0].format, frames_.FindBuffer(made)->Format());
    EXPECT_EQ(grabber_.calls, std::vector<std::string>{"ApplySettings"});
    EXPECT_EQ(frames_.Count(), 1u);
    // A number that no buffer has raises -29 rather than making a new buffer.
    number = made + 50;
    EXPECT_EQ(RaisedCode([&] { NewMemBuffer(grabber_.ops, nullptr, 0, 0, 0, 0, &number, 0); }),
              -29);
}

// With the factor 2, width 2000 becomes 1000 and pitch 2400 becomes 1200. The halved width is
// already a multiple of 4, so alignment does not blur the result.
TEST_F(BufferOpsTest, CameraPixMultiplDividesWidthAndPitch) {
    grabber_.ops.pixMultipl = 2;
    grabber_.ops.dig = true;
    int number = 0;
    NewMemBuffer(grabber_.ops, nullptr, 2000, 10, 1, 2400, &number, 0);
    EXPECT_EQ(frames_.FindBuffer(number)->Format().SizeX, 1000);
    EXPECT_EQ(frames_.FindBuffer(number)->Format().StaticPitch, 1200);
}

TEST_F(BufferOpsTest, CreatedBufferIsNotAssigned) {
    const int frames = 2;
    int number = 0;
    uint64_t* addresses =
        CreateMemBuffer(grabber_.ops, nullptr, 0, -3, &frames, 0, 0x40001010, 3, &number);
    FrameBuffer* b = frames_.FindBuffer(number);
    EXPECT_EQ(addresses, b->FrameAddresses());
    EXPECT_EQ(b->Format().SizeX, 4);
    EXPECT_EQ(b->Format().SizeY, 2);
    EXPECT_EQ(b->Format().MemPixelSize, 16);
    EXPECT_EQ(b->Format().PackingMode, 0x40001010);
    EXPECT_EQ(b->Format().AcqFormat, 3);
    EXPECT_EQ(b->FramesAllocated(), 2u);
    EXPECT_EQ(requested_.channels[0].Buffer(), nullptr);
    EXPECT_TRUE(grabber_.calls.empty());
    // Pixel code 5 is refused. The next call uses code 8, which is accepted elsewhere, so its -24
    // comes from the null frame count.
    EXPECT_EQ(RaisedCode(
                  [&] { CreateMemBuffer(grabber_.ops, nullptr, 4, 4, &frames, 0, 5, 0, &number); }),
              -24);
    EXPECT_EQ(RaisedCode(
                  [&] { CreateMemBuffer(grabber_.ops, nullptr, 4, 4, nullptr, 0, 8, 0, &number); }),
              -24);
}

// On a digital board the code and acquisition format passed in are overridden by channel 0's: 16
// memory bits and 12 pixel bits give 0x4000100C, and format 5 becomes 0.
TEST_F(BufferOpsTest, DigitalBoardsTakeChannel0sPixelFormat) {
    grabber_.ops.dig = true;
    requested_.channels[0].format.MemPixelSize = 16;
    requested_.channels[0].format.PixelSize = 12;
    const int frames = 1;
    int number = 0;
    CreateMemBuffer(grabber_.ops, nullptr, 64, 4, &frames, 0, 0x40000808, 5, &number);
    const MemoryFormat& f = frames_.FindBuffer(number)->Format();
    EXPECT_EQ(f.PackingMode, 0x4000100C);
    EXPECT_EQ(f.MemPixelSize, 16);
    EXPECT_EQ(f.AcqFormat, 0);
}

TEST_F(BufferOpsTest, AssignBufferToAChannelAndDetach) {
    const int frames = 1;
    int number = 0;
    CreateMemBuffer(grabber_.ops, nullptr, 64, 4, &frames, 0, 8, 0, &number);
    // Channels run from 0 to 15, so 16 and -1 are the first values outside. These three failures
    // must not apply settings: the call list at the end holds just the entries of the assignment
    // and the detachment.
    EXPECT_EQ(RaisedCode([&] { AssignBuffer(grabber_.ops, 16, number, 1, 1); }), -24);
    EXPECT_EQ(RaisedCode([&] { AssignBuffer(grabber_.ops, -1, number, 1, 1); }), -24);
    EXPECT_EQ(RaisedCode([&] { AssignBuffer(grabber_.ops, 2, number + 9, 1, 1); }), -29);
    uint64_t* addresses = AssignBuffer(grabber_.ops, 2, number, 0.5, 2.0);
    // A reference, so the checks after the detachment see the channel's new state.
    const ChannelRecord& c2 = requested_.channels[2];
    EXPECT_EQ(addresses, frames_.FindBuffer(number)->FrameAddresses());
    EXPECT_EQ(c2.Buffer(), frames_.FindBuffer(number));
    EXPECT_EQ(c2.BufferId, number);
    EXPECT_EQ(c2.format, frames_.FindBuffer(number)->Format());
    EXPECT_EQ(c2.ZoomX, 0.5);
    EXPECT_EQ(c2.ZoomY, 2.0);
    // Buffer number 0 detaches. The buffer itself stays in the frame manager, no longer in use,
    // and can still be found by its number.
    EXPECT_EQ(AssignBuffer(grabber_.ops, 2, 0, 1, 1), nullptr);
    EXPECT_EQ(c2.Buffer(), nullptr);
    EXPECT_FALSE(frames_.FindBuffer(number)->IsInUse());
    EXPECT_EQ(grabber_.calls, (std::vector<std::string>{"ApplySettings", "ApplySettings"}));
}

// Channel 0 must lose its pointer along with the buffer, or it would point at freed memory. A
// second free of the same number raises -19.
TEST_F(BufferOpsTest, FreeMemBufferStopsTheBoardThenRemoves) {
    int number = 0;
    NewMemBuffer(grabber_.ops, nullptr, 64, 4, 1, 0, &number, 0);
    grabber_.calls.clear();
    FreeMemBuffer(grabber_.ops, number);
    EXPECT_EQ(grabber_.calls, std::vector<std::string>{"Acquire 3"});
    EXPECT_EQ(requested_.channels[0].Buffer(), nullptr);
    EXPECT_EQ(RaisedCode([&] { FreeMemBuffer(grabber_.ops, number); }), -19);
}

TEST_F(BufferOpsTest, PackingModeAndAcquisitionFormat) {
    // Code 7 stores 16 bits in memory for 15 bits of pixel, so the two sizes must be set
    // separately.
    SetPackingMode(grabber_.ops, 7);
    EXPECT_EQ(requested_.channels[0].format.MemPixelSize, 16);
    EXPECT_EQ(requested_.channels[0].format.PixelSize, 15);
    EXPECT_EQ(RaisedCode([&] { SetPackingMode(grabber_.ops, 4); }), -24);
    for (uint8_t ok : {0, 5, 16}) {
        SetAcqMemFormat(grabber_.ops, ok);
        EXPECT_EQ(requested_.channels[0].format.AcqFormat, ok);
    }
    // The values lie on both sides of the accepted ones. A refused value must not be stored, so
    // the 16 from the loop above is still there afterwards. The cast makes a failure print a
    // number instead of a character.
    for (uint8_t bad : {6, 15, 17, 255})
        EXPECT_EQ(RaisedCode([&] { SetAcqMemFormat(grabber_.ops, bad); }), -21) << int{bad};
    EXPECT_EQ(requested_.channels[0].format.AcqFormat, 16);
}

// Without a context the call raises -7 and leaves `number` at -1. That -1 then goes into the
// second call, which must still make a buffer, not look one up.
TEST_F(BufferOpsTest, InitHWMakesChannel0sBufferOnlyAfterAContext) {
    int number = -1;
    EXPECT_EQ(
        RaisedCode([&] { InitHWChannel0(grabber_.ops, false, nullptr, 64, 4, 1, 0, &number); }),
        -7);
    EXPECT_EQ(number, -1);
    uint64_t* addresses = InitHWChannel0(grabber_.ops, true, nullptr, 64, 4, 1, 0, &number);
    EXPECT_EQ(addresses, frames_.FindBuffer(number)->FrameAddresses());
    EXPECT_EQ(requested_.channels[0].Buffer(), frames_.FindBuffer(number));
}

TEST_F(BufferOpsTest, ChannelsWithOneKeyShareOneBuffer) {
    for (int k = 1; k <= 3; ++k) {
        requested_.channels[k].format = acqtest::Format(320, 240, 2);
        requested_.channels[k].format.AcqFormat = 1;
    }
    // Channels 1 and 2 carry the same key, 4101, and channel 3 carries 4097, so three channels
    // need two buffers. Afterwards the key is replaced by the real buffer number.
    requested_.channels[1].BufferId = 4096 + 5;
    requested_.channels[2].BufferId = 4096 + 5;
    requested_.channels[3].BufferId = 4097;
    const bool shares[4] = {};
    InitHWChannelBuffers(grabber_.ops, 3, shares);
    FrameBuffer* shared = requested_.channels[1].Buffer();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(requested_.channels[2].Buffer(), shared);
    ASSERT_NE(requested_.channels[3].Buffer(), nullptr);
    EXPECT_NE(requested_.channels[3].Buffer(), shared);
    EXPECT_EQ(frames_.Count(), 2u);
    // The channels asked for format 1; the 3 comes from the argument of InitHWChannelBuffers.
    EXPECT_EQ(shared->Format().AcqFormat, 3);
    EXPECT_EQ(shared->FramesAllocated(), 2u);
    EXPECT_EQ(requested_.channels[1].BufferId, shared->Number());
}

// Channel 1 is marked as sharing and gets channel 0's 64 x 4 buffer although its own format says
// 320 x 240. Channels 2 and 3 have the same key, 4098, and share one new buffer, so two exist in
// the end.
TEST_F(BufferOpsTest, ChannelsOfChannel0sGroupFillChannel0sBuffer) {
    int number = 0;
    NewMemBuffer(grabber_.ops, nullptr, 64, 4, 2, 0, &number, 0);
    grabber_.ops.pixMultipl = 2;  // widths of channel formats are memory pixels already
    for (int k = 1; k <= 3; ++k) requested_.channels[k].format = acqtest::Format(320, 240, 1);
    requested_.channels[1].BufferId = 4096;  // group 0
    requested_.channels[2].BufferId = 4096 + 2;
    requested_.channels[3].BufferId = 4096 + 2;
    const bool shares[4] = {false, true, false, false};
    InitHWChannelBuffers(grabber_.ops, 0, shares);
    EXPECT_EQ(requested_.channels[1].Buffer(), frames_.FindBuffer(number));
    FrameBuffer* group2 = requested_.channels[2].Buffer();
    ASSERT_NE(group2, nullptr);
    EXPECT_EQ(requested_.channels[3].Buffer(), group2);
    // Would be 160 if pixMultipl were applied here as it is in NewMemBuffer.
    EXPECT_EQ(group2->Format().SizeX, 320);
    EXPECT_EQ(frames_.Count(), 2u);
}

}  // namespace
