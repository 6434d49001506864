// The simulated DMA engine and camera: scripts made by the generator write exactly the
// pixels and pages they describe, malformed scripts stop the channel without writing
// elsewhere, overrun and interrupt events, the free-running board thread, patterns and
// pixel sizes.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acq/dma_script.h"
#include "acq/frame_manager.h"
#include "acq/hardware_descriptor.h"
#include "acq/xilinx_dma_channel.h"
#include "acq_fixture.h"
#include "camera/camera_record.h"
#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "hw/dma_script_words.h"
#include "sim/camera_model.h"
#include "sim/camera_serial.h"
#include "sim/dma_engine.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/timing_generator.h"
#include "sim/uart_block.h"

namespace {
using acqtest::Format;
using acqtest::HostMemory;
using acqtest::PageSize;
using acqtest::PhysicalOf;
using namespace dma_regs;
namespace w = script_words;

// Width handed to the pattern function unless a test with another sensor passes its own. It is the
// width of the whole sensor and not of the active area.
constexpr uint32_t kSensor = 1024;

// Expected byte `b` of pixel (x, y) of the active area at (ax, ay), frame `frame`.
std::vector<uint8_t> Pixel(uint32_t pattern, uint32_t ax, uint32_t ay, uint32_t x, uint32_t y,
                           uint64_t frame, uint32_t bits, uint32_t width = kSensor) {
    // The pattern is computed in sensor coordinates, so the origin of the active area is added to
    // x and y.
    uint32_t v = SimPatternValue(pattern, ax + x, ay + y, frame, width, bits);
    // The stamp counts from the corner of the active area, not of the sensor, and replaces the
    // pattern there. Frame 258 puts 2 into pixel 0, 1 into pixel 1 and 0 into the two after them.
    if (y == 0 && x < kSimStampPixels) v = static_cast<uint32_t>((frame >> (8 * x)) & 0xFF);
    std::vector<uint8_t> out(SimPixelBytes(bits));
    SimEncodePixel(v, bits, out.data());
    return out;
}

// Number stamped into a frame in memory (first four pixels, first byte of each).
uint64_t Stamp(const uint8_t* frame, uint32_t bits) {
    // Inverse of the stamping in Pixel(): first bytes 2, 1, 0, 0 give 2 + 1 x 256 = 258. This
    // needs the low byte of a pixel to come first in memory.
    uint64_t n = 0;
    for (uint32_t k = 0; k < kSimStampPixels; ++k)
        n |= uint64_t{frame[k * SimPixelBytes(bits)]} << (8 * k);
    return n;
}

class SimDmaTest : public acqtest::AcqBoardTest {
protected:
    void SetUp() override {
        acqtest::AcqBoardTest::SetUp();
        for (int n = 0; n < 3; ++n)
            channels_[n] = std::make_unique<XilinxDmaChannel7>(n, regs_.get(), &descriptor_);
        camera_ = SimCameraOf(*board_);
        dma_ = board_->Block<SimDmaBlock>("dma");
        ASSERT_NE(camera_, nullptr);
        ASSERT_NE(dma_, nullptr);
    }
    void TearDown() override {
        // Channels were attached to buffers and work on the board's registers, so they go first,
        // then the buffers, and the board last.
        for (auto& c : channels_) c.reset();
        frames_.DeleteAll();
        acqtest::AcqBoardTest::TearDown();
    }

    FrameBuffer& Buffer(const MemoryFormat& f, const uint64_t* addresses = nullptr) {
        int64_t n = 0;
        frames_.CreateBuffer(0, addresses, f, &n, false);
        return *frames_.FindBuffer(n);
    }
    // Scripts of channels 0..count-1 on `b` (pitch table of `camera`), then started.
    void Start(FrameBuffer& b, const CameraRecord& camera, int count, bool continuous) {
        // All scripts are written before the first channel runs, and SetRun comes last for each
        // channel. A frame that arrived earlier would meet a channel whose script or mode is not
        // settled.
        ScriptPlan plan;
        plan.camera = &camera;
        for (int k = 0; k < count; ++k) {
            plan.buffers[k] = &b;
            plan.formats[k] = b.Format();
            plan.dma[k] = channels_[k].get();
        }
        BuildScripts(plan);
        for (int k = 0; k < count; ++k) {
            channels_[k]->AttachTo(&b);
            channels_[k]->SetMode(continuous);
            channels_[k]->SetRun(true);
        }
    }
    uint32_t Counter(uint32_t n) const {
        return App(CounterBase(n) + BlockWordOffset(kFrameCounterWord));
    }
    bool Flag(uint32_t n, uint32_t event) const {
        return (App(ControlRegister(n)) & EventBit(event)) != 0;
    }
    // A channel that runs a hand-made script in `script` from its first byte.
    void RunScript(const LockedBuf& script) {
        channels_[0]->SetScript(&script, &script);
        // In continuous mode the channel does not stop by itself after a frame, so when a test
        // finds it stopped, the script was the cause.
        channels_[0]->SetMode(true);
        channels_[0]->SetRun(true);
    }

    HardwareDescriptor7 descriptor_;
    std::unique_ptr<XilinxDmaChannel7> channels_[3];
    SimCameraBlock* camera_ = nullptr;
    SimDmaBlock* dma_ = nullptr;
    FrameManager frames_;
};

TEST_F(SimDmaTest, ScriptWritesExactlyTheDescribedPixels) {
    // Lines of 640 pixels at a pitch of 700 in the caller's memory, 1000 bytes into it:
    // the 60 bytes between lines and everything around the frames stay untouched.
    HostMemory memory(24 * PageSize());
    // Two frames of 33,600 bytes after the first 1000 end at byte 68,200, well inside 24 pages of
    // 4096. The rest of the memory shows whether anything was written behind the frames.
    const uint64_t frameBytes = 700 * 48;
    const uint64_t given[2] = {reinterpret_cast<uint64_t>(memory.Data() + 1000),
                               reinterpret_cast<uint64_t>(memory.Data() + 1000 + frameBytes)};
    FrameBuffer& b = Buffer(Format(640, 48, 2, 8, 700), given);
    SetActiveArea(8, 4, 640, 48);
    Start(b, CameraRecord(), 1, true);
    std::vector<uint64_t> numbers;
    for (int i = 0; i < 3; ++i) numbers.push_back(camera_->ProduceFrame());
    EXPECT_EQ(Counter(0), 3u);
    EXPECT_TRUE(channels_[0]->IsRunning());
    EXPECT_TRUE(Flag(0, kEventFrameEnd));
    EXPECT_TRUE(Flag(0, kEventFrameStart));
    // Frame 2 of the camera went to buffer frame 0 again.
    const uint64_t expectedNumbers[2] = {numbers[2], numbers[1]};
    for (int f = 0; f < 2; ++f) {
        const uint8_t* frame = reinterpret_cast<const uint8_t*>(given[f]);
        for (uint32_t y = 0; y < 48; ++y) {
            for (uint32_t x = 0; x < 640; ++x)
                ASSERT_EQ(frame[y * 700 + x], Pixel(0, 8, 4, x, y, expectedNumbers[f], 8)[0])
                    << "frame " << f << " pixel " << x << "," << y;
            // HostMemory arrives filled with 0xA5, so the gap of 60 bytes after each line shows
            // any stray write.
            for (uint32_t x = 640; x < 700; ++x) ASSERT_EQ(frame[y * 700 + x], 0xA5);
        }
        EXPECT_EQ(Stamp(frame, 8), expectedNumbers[f]);
    }
    EXPECT_EQ(memory.FirstChanged(0, 1000), -1);
    EXPECT_EQ(memory.FirstChanged(1000 + 2 * frameBytes, memory.Size()), -1);
    // Only pixels count here: 640 x 48 = 30,720 bytes, not the 33,600 that the frame spans with
    // its pitch.
    EXPECT_EQ(SimDmaChannelSnapshot(*board_, 0).lastFrameBytes, 640u * 48u);
}

TEST_F(SimDmaTest, SingleAcquisitionEndsAtTheLastFrameOfItsBuffer) {
    FrameBuffer& b = Buffer(Format(64, 8, 2));
    SetActiveArea(0, 0, 64, 8);
    // Without continuous mode the run ends after the buffer's two frames. The third frame is made
    // by the camera but neither counted nor written.
    Start(b, CameraRecord(), 1, false);
    camera_->ProduceFrame();
    EXPECT_TRUE(channels_[0]->IsRunning());
    camera_->ProduceFrame();
    EXPECT_FALSE(channels_[0]->IsRunning());
    EXPECT_TRUE(Flag(0, kEventAcqEnd));
    const uint64_t last = camera_->ProduceFrame();
    EXPECT_EQ(Counter(0), 2u);
    EXPECT_NE(Stamp(reinterpret_cast<const uint8_t*>(b.FrameAddresses()[1]), 8), last);
}

TEST_F(SimDmaTest, TwoChannelsFillTheHalvesOfEveryLine) {
    FrameBuffer& b = Buffer(Format(640, 16, 1));
    CameraRecord camera;
    camera.XDiv = 2;
    // The second tap starts trunc(640 x 0.5 + 0.5) = 320 pixels into the line, so each channel
    // moves 320 pixels per line. Both count the frame in their own counter.
    camera.channelPitch[0][1] = 0.5;
    SetActiveArea(100, 200, 640, 16);
    Start(b, camera, 2, true);
    const uint64_t number = camera_->ProduceFrame();
    EXPECT_EQ(Counter(0), 1u);
    EXPECT_EQ(Counter(1), 1u);
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(b.FrameAddresses()[0]);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            ASSERT_EQ(frame[y * 640 + x], Pixel(0, 100, 200, x, y, number, 8)[0]) << x << "," << y;
}

TEST_F(SimDmaTest, MalformedScriptsStopTheChannelAndWriteNothingElsewhere) {
    const uint64_t page = PageSize();
    LockedMem<UnlockedPageTable> script(2 * page);
    LockedMem<UnlockedPageTable> target(page);
    LockedMem<UnlockedPageTable> bystander(page);
    const uint64_t scriptAt = PhysicalOf(script, 0);
    const uint64_t targetAt = PhysicalOf(target, 0);
    const uint32_t outside = 0x3FFF0000;  // below the memory the machine hands out
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        bool startOutside;
        SimDmaFault fault;
        uint32_t faultAddress;
        uint64_t written;  // bytes at the start of the target the script may write
    };
    // Expected fault addresses are given as byte offsets from here. The word at index 3 of a
    // script, for instance, is at base + 12. A fault while fetching the script itself reports the
    // address that could not be read.
    const uint32_t base = static_cast<uint32_t>(scriptAt);
    const Case cases[] = {
        {"script outside known memory", {}, true, SimDmaFault::ScriptUnmapped, outside, 0},
        {"transfer into unknown memory",
         {w::LinkFirst(scriptAt), w::TransferAddress(targetAt), 64, w::TransferAddress(outside),
          64 | w::kEndFlag, w::kEndMarker},
         false,
         SimDmaFault::TargetUnmapped,
         base + 12,
         64},
        {"transfer over a page end",
         {w::LinkFirst(scriptAt), w::TransferAddress(targetAt + page - 100), 200 | w::kEndFlag,
          w::kEndMarker},
         false,
         SimDmaFault::CrossesPage,
         base + 4,
         0},
        {"loop without end marker",
         {w::TransferAddress(targetAt), 64, w::NextPage(scriptAt)},
         false,
         SimDmaFault::Loop,
         base + 8,
         64},
        {"script runs into unknown memory",
         {w::LinkFirst(scriptAt), w::NextPage(outside)},
         false,
         SimDmaFault::ScriptUnmapped,
         outside,
         0},
    };
    // A line of 256 pixels holds more than any of the scripts asks for, so a channel stops because
    // of its script and not because the frame ran out of data.
    SetActiveArea(0, 0, 256, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scripts differ in length. Without clearing, words of the case before would remain
        // behind a shorter script and could be run.
        std::memset(script.GetUserAddress(), 0, 2 * page);
        if (!c.words.empty())
            std::memcpy(script.GetUserAddress(), c.words.data(), c.words.size() * 4);
        std::memset(target.GetUserAddress(), 0xA5, page);
        std::memset(bystander.GetUserAddress(), 0xA5, page);
        // Event flags stay set until they are taken, so those of the previous case would otherwise
        // pass for events of this one.
        channels_[0]->AcknowledgeEvents();
        if (c.startOutside) {
            // No locked memory exists at this address, so it goes into the registers directly
            // instead of through SetScript.
            channels_[0]->SetScriptAddresses(outside, outside);
            channels_[0]->SetMode(true);
            channels_[0]->SetRun(true);
        } else {
            RunScript(script);
        }
        camera_->ProduceFrame();
        EXPECT_FALSE(channels_[0]->IsRunning());
        EXPECT_TRUE(Flag(0, kEventScriptError));
        EXPECT_FALSE(Flag(0, kEventFrameEnd));
        const SimDmaChannelState s = SimDmaChannelSnapshot(*board_, 0);
        EXPECT_EQ(s.fault, static_cast<uint32_t>(c.fault));
        EXPECT_EQ(ReadApp(CounterBase(0) + BlockWordOffset(kFaultAddressWord)), c.faultAddress);
        const auto* t = static_cast<const uint8_t*>(target.GetUserAddress());
        // Bytes before `written` may change, as transfers ahead of the faulty one are not undone.
        // The transfer over a page end is refused whole, so even the 100 bytes that lie in the
        // target page stay untouched.
        for (uint64_t i = c.written; i < page; ++i) ASSERT_EQ(t[i], 0xA5) << "target byte " << i;
        const auto* o = static_cast<const uint8_t*>(bystander.GetUserAddress());
        for (uint64_t i = 0; i < page; ++i) ASSERT_EQ(o[i], 0xA5) << "bystander byte " << i;
        EXPECT_EQ(Counter(0), 0u);
    }
}

TEST_F(SimDmaTest, ScriptWithoutTransfersStillCountsItsFrame) {
    LockedMem<UnlockedPageTable> script(PageSize());
    // The link leads back to this same script, so every further frame runs the same two words
    // again.
    const uint32_t words[] = {w::LinkNext(PhysicalOf(script, 0)), w::kEndMarker};
    std::memcpy(script.GetUserAddress(), words, sizeof words);
    SetActiveArea(0, 0, 16, 4);
    RunScript(script);
    camera_->ProduceFrame();
    camera_->ProduceFrame();
    EXPECT_EQ(Counter(0), 2u);
    EXPECT_TRUE(channels_[0]->IsRunning());
    EXPECT_EQ(SimDmaChannelSnapshot(*board_, 0).lastFrameBytes, 0u);
}

// A frame whose lines come only when the test lets them.
class HeldFrame final : public SimFrameView {
public:
    uint32_t Lines() const override { return 4; }
    uint32_t Width() const override { return 64; }
    uint32_t PixelBytes() const override { return 1; }
    const uint8_t* Line(uint32_t) override {
        // Called on the thread that delivers the frame. It reports that the engine has begun to
        // read, then keeps it there until Release(). `released_` is never reset, so later lines
        // come without waiting.
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        // Both sides wait on the same condition variable for different flags, so everyone is woken
        // and each checks its own flag.
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return line_;
    }
    void WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is checked before waiting, so nothing is lost if the engine got to its first
        // line before the test came here.
        changed_.wait(lock, [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    uint8_t line_[64] = {};
};

class PlainFrame final : public SimFrameView {
public:
    // Same size as the held frame, but its lines come at once, so a test can deliver it on its own
    // thread without blocking itself.
    uint32_t Lines() const override { return 4; }
    uint32_t Width() const override { return 64; }
    uint32_t PixelBytes() const override { return 1; }
    const uint8_t* Line(uint32_t) override { return line_; }

private:
    uint8_t line_[64] = {};
};

TEST_F(SimDmaTest, FrameWhileTheLastIsStillWrittenIsAnOverrun) {
    FrameBuffer& b = Buffer(Format(64, 4, 2));
    Start(b, CameraRecord(), 1, true);
    HeldFrame held;
    // Until the join only EXPECT may be used. A failing ASSERT would leave the test with the
    // thread still joinable, and destroying such a std::thread ends the whole program.
    std::thread writer([&] { dma_->DeliverFrame(*board_, held); });
    held.WaitHeld();
    PlainFrame next;
    // The second frame has to be turned away at once, not queued behind the first: the held frame
    // is released only further down, so waiting here would hang the test.
    EXPECT_EQ(dma_->DeliverFrame(*board_, next), 0);
    EXPECT_TRUE(Flag(0, kEventOverrun));
    EXPECT_EQ(kvtest::RaisedCode([&] { channels_[0]->CheckOverrun(); }), -38);
    held.Release();
    writer.join();
    // The frame in progress is not harmed by the overrun. It is completed and counted once it is
    // released, and the refused one is missing from the count.
    EXPECT_EQ(Counter(0), 1u);
    EXPECT_EQ(SimDmaChannelSnapshot(*board_, 0).overruns, 1u);
    EXPECT_TRUE(channels_[0]->IsRunning());
}

TEST_F(SimDmaTest, StoppedChannelWritesNoMoreOfItsFrame) {
    FrameBuffer& b = Buffer(Format(64, 4, 1));
    auto* memory = reinterpret_cast<uint8_t*>(b.FrameAddresses()[0]);
    // Lines of the held frame are all zero, so with 0xA5 in the 64 x 4 = 256 bytes even a single
    // written byte would show.
    std::memset(memory, 0xA5, 256);
    Start(b, CameraRecord(), 1, true);
    HeldFrame held;
    std::thread writer([&] { dma_->DeliverFrame(*board_, held); });
    held.WaitHeld();
    // The stop falls between the start of the frame and its first pixel in memory. The engine has
    // to look at the run state again after it has fetched a line, or it would still write this
    // one.
    channels_[0]->SetRun(false);
    // Until it has left the frame's script the channel shows busy: its script memory
    // must not be rewritten or released yet.
    EXPECT_TRUE(channels_[0]->IsBusy());
    held.Release();
    writer.join();
    EXPECT_FALSE(channels_[0]->IsBusy());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(memory[i], 0xA5) << i;
    EXPECT_EQ(Counter(0), 0u);
    EXPECT_FALSE(Flag(0, kEventFrameEnd));
    EXPECT_EQ(SimDmaChannelSnapshot(*board_, 0).writing, 0u);
}

// A process killed while its board thread wrote a frame never ends that frame: the
// channel is not left busy for every later stop, as it is for a writer that lives.
TEST_F(SimDmaTest, FrameOfAWriterThatDiedKeepsNoStopWaiting) {
    FrameBuffer& b = Buffer(Format(64, 4, 1));
    Start(b, CameraRecord(), 1, true);
    const pid_t dead = fork();
    // _exit leaves the child without running the destructors and exit handlers it inherited from
    // the test process.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    // Waiting for the child also reaps it. Until then its process number would still belong to a
    // zombie and could be taken for a living process.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    // The number of this process stands for a writer that lives. The ended one comes second, so
    // the test finishes with `writing` at 0 and the channel no longer held busy.
    for (const pid_t writer : {getpid(), dead}) {
        SCOPED_TRACE(writer == dead ? "writer ended" : "writer lives");
        {
            // No frame is being delivered here. The state that a writer leaves behind in the
            // middle of a frame is put in by hand, under the lock that guards it.
            SimStateLock lock(board_->Machine());
            SimDmaChannelState& ch = SimDmaStateOf(*board_).channels[0];
            ch.phase = static_cast<uint32_t>(SimDmaPhase::Writing);
            ch.writing = 1;
            ch.writerPid = static_cast<int32_t>(writer);
        }
        channels_[0]->SetRun(false);
        EXPECT_EQ(channels_[0]->IsBusy(), writer != dead);
        EXPECT_EQ(SimDmaChannelSnapshot(*board_, 0).writing, writer != dead ? 1u : 0u);
        // The next round needs a running channel again, since it is the stop that decides whether
        // the writer is still waited for.
        channels_[0]->SetRun(true);
    }
}

TEST_F(SimDmaTest, ChannelStartedAfterAFrameBeganWaitsForTheNext) {
    // A frame begun before the start was framed with the window of before, which the
    // channel's script may no longer describe.
    FrameBuffer& b = Buffer(Format(64, 4, 2));
    uint64_t before = 0;
    {
        // SimDmaBeginFrame wants the state lock held and returns a number for the frame.
        // DeliverFrame uses that number to tell whether a channel was started before or after the
        // frame began.
        SimStateLock lock(board_->Machine());
        before = SimDmaBeginFrame(*board_);
    }
    Start(b, CameraRecord(), 1, true);
    uint64_t after = 0;
    {
        SimStateLock lock(board_->Machine());
        after = SimDmaBeginFrame(*board_);
    }
    PlainFrame frame;
    // The same frame object is delivered twice and only its number differs, so the results 0 and 1
    // depend on nothing but the order of frame begin and channel start.
    EXPECT_EQ(dma_->DeliverFrame(*board_, frame, before), 0);
    EXPECT_EQ(Counter(0), 0u);
    EXPECT_EQ(dma_->DeliverFrame(*board_, frame, after), 1);
    EXPECT_EQ(Counter(0), 1u);
}

TEST_F(SimDmaTest, EnabledEventSignalsTheRegisteredEventAndTheGlobalStatus) {
    // A read from an eventfd returns the signals since the last read and sets them back to 0. With
    // EFD_NONBLOCK it gives -1 when there are none, so "no interrupt" can be tested without
    // hanging.
    const int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SimMachine::Instance().RegisterEvents(0, 0x01, static_cast<uint64_t>(fd)));
    FrameBuffer& b = Buffer(Format(64, 4, 1));
    SetActiveArea(0, 0, 64, 4);
    Start(b, CameraRecord(), 1, true);
    uint64_t count = 0;
    camera_->ProduceFrame();
    EXPECT_EQ(read(fd, &count, sizeof count), -1) << "no event is enabled";
    EXPECT_EQ(Pci(kGlobalIrqStatus), 0u);
    // Enabling an event that is pending interrupts.
    channels_[0]->SetEventMask(1u << (kEventFrameEnd - kEventFirst));
    ASSERT_EQ(read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Pci(kGlobalIrqStatus), 1u);
    // Every frame interrupts, whether its event was taken or not.
    for (int frame = 0; frame < 3; ++frame) {
        camera_->ProduceFrame();
        ASSERT_EQ(read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count)) << frame;
        // The frame end flag has been set since the first frame and nobody takes it in this loop.
        // A signal raised only when the flag changes would be missing here.
        EXPECT_EQ(count, 1u);
    }
    // Reading the channel's event word takes its enabled events; the others stay flagged.
    EXPECT_EQ(ReadApp(ChannelEventRegister(0)), EventBit(kEventFrameEnd) | 0x20u);
    EXPECT_EQ(Pci(kGlobalIrqStatus), 0u);
    // The second read shows what the first one took: the frame end is gone, while the 0x20 bit
    // appears in both reads and is not cleared by reading.
    EXPECT_EQ(ReadApp(ChannelEventRegister(0)), 0x20u);
    EXPECT_TRUE(Flag(0, kEventFrameStart));
    EXPECT_EQ(read(fd, &count, sizeof count), -1);
    // The machine has to forget the descriptor before it is closed, or it could signal a number
    // that the system has since given to something else.
    SimMachine::Instance().UnregisterEvents(0);
    close(fd);
}

TEST_F(SimDmaTest, PatternChangedOnTheSerialSideChangesTheNextFrame) {
    FrameBuffer& b = Buffer(Format(128, 70, 1));
    SetActiveArea(16, 0, 128, 70);
    Start(b, CameraRecord(), 1, true);
    {
        SimStateLock lock(board_->Machine());
        // The pattern is set straight in the state of the serial block, under the lock, without a
        // serial command. The next frame reads it from there.
        SimUartStateOf(*board_).camera.settings.pattern = kSimPatternCheckerboard;
    }
    const uint64_t number = camera_->ProduceFrame();
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(b.FrameAddresses()[0]);
    EXPECT_EQ(frame[1 * 128 + 0], 0u);     // square (0, 0)
    EXPECT_EQ(frame[1 * 128 + 16], 255u);  // x 32: square (1, 0)
    EXPECT_EQ(frame[40 * 128 + 16], 0u);   // square (1, 1)
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            ASSERT_EQ(frame[y * 128 + x],
                      Pixel(kSimPatternCheckerboard, 16, 0, x, y, number, 8)[0]);
}

TEST_F(SimDmaTest, LinesComputedPerCallArriveWhole) {
    // A vertical ramp is computed line by line, while one transfer takes 64 lines.
    FrameBuffer& b = Buffer(Format(64, 300, 1));
    SetActiveArea(0, 5, 64, 300);
    Start(b, CameraRecord(), 1, true);
    {
        SimStateLock lock(board_->Machine());
        SimUartStateOf(*board_).camera.settings.pattern = kSimPatternVerticalRamp;
    }
    const uint64_t number = camera_->ProduceFrame();
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(b.FrameAddresses()[0]);
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(frame[y * 64 + x], Pixel(kSimPatternVerticalRamp, 0, 5, x, y, number, 8)[0])
                << x << "," << y;
}

// The same board with another camera.
class SimCameraKindTest : public SimDmaTest {
protected:
    // The machine is set up in the constructor because GoogleTest calls SetUp only afterwards, and
    // SetUp works with the board this configuration describes. It also outlasts TearDown.
    explicit SimCameraKindTest(const std::string& camera) : machine_("[Board0]\n" + camera) {}
    acqtest::ScopedMachine machine_;
};

class RgbCameraTest : public SimCameraKindTest {
protected:
    RgbCameraTest() : SimCameraKindTest("CameraBits=24\nCameraWidth=300\nCameraHeight=20\n") {}
};

TEST_F(RgbCameraTest, PixelsTakeThreeBytes) {
    FrameBuffer& b = Buffer(Format(300, 20, 1, 24));
    // A line takes 300 x 3 = 900 bytes, a multiple of 4 as transfers require. The sensor is only
    // 300 pixels wide, so Pixel() gets that width too.
    SetActiveArea(0, 0, 300, 20);
    Start(b, CameraRecord(), 1, true);
    const uint64_t number = camera_->ProduceFrame();
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(b.FrameAddresses()[0]);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 300; ++x)
            ASSERT_EQ(
                std::vector<uint8_t>(frame + (y * 300 + x) * 3, frame + (y * 300 + x) * 3 + 3),
                Pixel(0, 0, 0, x, y, number, 24, 300))
                << x << "," << y;
}

class TenBitTwoTapCameraTest : public SimCameraKindTest {
protected:
    TenBitTwoTapCameraTest()
        : SimCameraKindTest("CameraBits=10\nCameraTaps=2\nCameraWidth=2048\nCameraHeight=16\n") {}
};

TEST_F(TenBitTwoTapCameraTest, ClocksCarryTwoPixelsAndPixelsTwoBytes) {
    // The buffer is declared with 16 bits per pixel although the camera gives 10, because a 10-bit
    // pixel takes two bytes in memory.
    FrameBuffer& b = Buffer(Format(400, 8, 1, 16));
    // 200 clocks from clock 500: pixels 1000 to 1399, which ramp past 1023.
    SetActiveArea(500, 3, 200, 8);
    Start(b, CameraRecord(), 1, true);
    const uint64_t number = camera_->ProduceFrame();
    const uint8_t* frame = reinterpret_cast<const uint8_t*>(b.FrameAddresses()[0]);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 400; ++x)
            ASSERT_EQ(
                std::vector<uint8_t>(frame + (y * 400 + x) * 2, frame + (y * 400 + x) * 2 + 2),
                Pixel(0, 1000, 3, x, y, number, 10, 2048))
                << x << "," << y;
}

TEST_F(TenBitTwoTapCameraTest, ActiveAreaIsCutToTheSensor) {
    FrameBuffer& b = Buffer(Format(400, 8, 1, 16));
    std::memset(reinterpret_cast<void*>(b.FrameAddresses()[0]), 0xEE, 400 * 8 * 2);
    // Clocks 1000 to 1100 would be pixels 2000 to 2200 of a 2048-pixel line; lines 12 to
    // 20 of 16.
    SetActiveArea(1000, 12, 100, 8);
    Start(b, CameraRecord(), 1, true);
    camera_->ProduceFrame();
    EXPECT_EQ(SimDmaChannelSnapshot(*board_, 0).lastFrameBytes, 48u * 2 * 4);
}

class FreeRunningCameraTest : public SimCameraKindTest {
protected:
    FreeRunningCameraTest() : SimCameraKindTest("CameraFrameTime_us=1000\n") {}
};

TEST_F(FreeRunningCameraTest, BoardThreadFillsTheBufferInOrder) {
    FrameBuffer& b = Buffer(Format(256, 32, 4));
    SetActiveArea(0, 0, 256, 32);
    Start(b, CameraRecord(), 1, true);
    SimCameraSetFreeRunning(*board_, true);
    // Six frames are more than the four slots of the buffer, so the script has wrapped at least
    // once by then.
    EXPECT_TRUE(acqtest::WaitFor([&] { return Counter(0) >= 6; }));
    EXPECT_TRUE(camera_->ThreadRunning());
    channels_[0]->SetRun(false);
    // A frame being written when the channel stopped is cut off and not counted.
    EXPECT_TRUE(acqtest::WaitFor([&] { return SimDmaChannelSnapshot(*board_, 0).writing == 0; }));
    // Read only after the engine has left its last frame. Before that, a frame about to be
    // completed could still raise the counter and shift the slots computed below.
    const uint32_t written = Counter(0);
    // The last three frames written are whole and consecutive; the slot after them may
    // hold a frame that was cut off by the stop.
    uint64_t previous = 0;
    for (uint32_t k = 3; k >= 1; --k) {
        // With 6 frames written, the last three are in slots 3, 0 and 1, and slot 2 is the one
        // that may be cut off. Four slots are the least that leave three whole frames beside it.
        const uint32_t slot = (written - k) % 4;
        const uint8_t* frame = reinterpret_cast<const uint8_t*>(b.FrameAddresses()[slot]);
        const uint64_t number = Stamp(frame, 8);
        // The oldest of the three has no predecessor to compare with. For the others a step of
        // exactly 1 shows that no frame was lost between them.
        if (k < 3) {
            EXPECT_EQ(number, previous + 1) << "slot " << slot;
        }
        previous = number;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                ASSERT_EQ(frame[y * 256 + x], Pixel(0, 0, 0, x, y, number, 8)[0])
                    << "slot " << slot;
    }
}

class TriggeredCameraTest : public SimCameraKindTest {
protected:
    TriggeredCameraTest()
        : SimCameraKindTest(
              "CameraTrigger=Triggered\nCameraWidth=64\nCameraHeight=8\nCameraFrameTime_us="
              "1000\n") {}
    // Generator mode into the timing generator, taken when the update hold is released.
    void SetGeneratorMode(uint32_t mode) {
        board_->Write32(SimWindow::App, app_regs::kTimingControl, app_regs::ContrMode.Put(0, mode));
        board_->Write32(SimWindow::App, app_regs::kTimingFlags, app_regs::UpdateHold.Put(0, 1));
        board_->Write32(SimWindow::App, app_regs::kTimingFlags, 0);
    }
};

TEST_F(TriggeredCameraTest, ExternalModeMakesOneFramePerPulseAndNoneWithout) {
    FrameBuffer& b = Buffer(Format(64, 8, 4));
    SetActiveArea(0, 0, 64, 8);
    SetGeneratorMode(1);
    Start(b, CameraRecord(), 1, true);
    // The frame time is 1 ms, so a camera that ran without pulses would have made dozens of frames
    // in these 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Counter(0), 0u) << "no pulse, no frame";
    EXPECT_FALSE(Flag(0, kEventTrigger));
    for (uint32_t pulse = 1; pulse <= 3; ++pulse) {
        ASSERT_TRUE(SimTimingPulseTrigger(*board_));
        EXPECT_TRUE(Flag(0, kEventTrigger)) << pulse;
        // Each frame is awaited before the next pulse, so that no pulse falls into a frame that is
        // still under way.
        ASSERT_TRUE(acqtest::WaitFor([&] { return Counter(0) >= pulse; })) << pulse;
    }
    // The waits above accept more frames than pulses. This pause gives surplus frames time to
    // arrive before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Counter(0), 3u);
    // The generator in mode 0 runs the camera itself; pulses are not taken then.
    SetGeneratorMode(0);
    EXPECT_FALSE(SimTimingPulseTrigger(*board_));
    // The counter stands at 3 from the pulses, so reaching 6 takes three more frames without a
    // pulse.
    EXPECT_TRUE(acqtest::WaitFor([&] { return Counter(0) >= 6; }));
}

class FastCameraTest : public SimCameraKindTest {
protected:
    FastCameraTest() : SimCameraKindTest("CameraFastFrames=1\n") {}
};

TEST_F(FastCameraTest, FramesComeBackToBack) {
    {
        // FramePeriodLocked leaves the locking to its caller. A period of 0 means no pause between
        // frames, unlike -1, which means that none come by themselves.
        SimStateLock lock(board_->Machine());
        EXPECT_EQ(camera_->FramePeriodLocked(), 0);
    }
    FrameBuffer& b = Buffer(Format(64, 8, 2));
    SetActiveArea(0, 0, 64, 8);
    Start(b, CameraRecord(), 1, true);
    SimCameraSetFreeRunning(*board_, true);
    // With no pause between frames, 200 of them pass through only two slots, so each slot is
    // written again about a hundred times while the channel goes on counting.
    EXPECT_TRUE(acqtest::WaitFor([&] { return Counter(0) >= 200; }));
    channels_[0]->SetRun(false);
}

TEST_F(SimDmaTest, NoPixelClockNoFreeRunningFrames) {
    // The fixture's own board is used as it comes up, with no pixel clock, so there is no time
    // from which a frame period could be derived.
    SimStateLock lock(board_->Machine());
    EXPECT_EQ(camera_->FramePeriodLocked(), -1);
}

}  // namespace
