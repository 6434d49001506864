// The library's DMA channel objects on the simulated application FPGA: construction,
// scripts, events, overrun, the frame ring and the stop of a channel whose buffer goes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "acq/frame_manager.h"
#include "acq/hardware_descriptor.h"
#include "acq/xilinx_dma_channel.h"
#include "acq_fixture.h"
#include "hw/dma_regs.h"
#include "sim/dma_engine.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace {
using acqtest::Format;
using kvtest::RaisedCode;
using namespace dma_regs;

// Builds channels on demand, so that a test can prepare register contents before the constructors
// act on them.
class DmaChannelTest : public acqtest::AcqBoardTest {
protected:
    // Channels go before the register set they write to.
    void TearDown() override {
        for (auto& c : channels_) c.reset();
        acqtest::AcqBoardTest::TearDown();
    }
    // The channels are given plain pointers to the register set and the descriptor; the descriptor
    // is declared before them and so outlives them.
    void MakeChannels() {
        for (int n = 0; n < 3; ++n)
            channels_[n] = std::make_unique<XilinxDmaChannel7>(n, regs_.get(), &descriptor_);
    }
    uint32_t Control(uint32_t n) const { return App(ControlRegister(n)); }
    // Marks events pending in the stored word and keeps the enable bits. Flag bit 0 stands for
    // event 16, so 0x21 sets events 16 and 21.
    void SetFlags(uint32_t n, uint32_t flags) const {
        SetApp(ControlRegister(n), Control(n) | (flags << kEventFirst));
    }

    HardwareDescriptor7 descriptor_;
    std::unique_ptr<XilinxDmaChannel7> channels_[3];
};

TEST_F(DmaChannelTest, DescriptorPlacesTheRegisters) {
    MakeChannels();
    // The channels share one status register, 8 bits each. Channel 2 has its control word at
    // 0x30C, its counter block at 0x600 and its status bits from bit 16.
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(channels_[n]->ControlRegister(), 0x304u + 4 * n);
        EXPECT_EQ(channels_[n]->CounterBase(), 0x400u + 0x100 * n);
        EXPECT_EQ(channels_[n]->StatusRegister(), 0x300u);
        EXPECT_EQ(channels_[n]->BitPosition(), 8u * n);
    }
    // The other layout gives channel 2 different addresses and a bit position of 0 instead of 16.
    HardwareDescriptor7 older(true);
    EXPECT_EQ(older.ControlRegister(2), 0x224u);
    EXPECT_EQ(older.CounterBase(2), 0x840u);
    EXPECT_EQ(older.StatusRegister(2), 0x220u);
    EXPECT_EQ(older.BitPosition(2), 0u);
}

TEST_F(DmaChannelTest, ConstructionAcknowledgesEventsKeepsEnablesAndStops) {
    // Enables 0x25 are stored together with two pending events, as if left from earlier use; after
    // construction only the enables may remain.
    SetApp(ControlRegister(1), 0x25 | EventBit(kEventFrameEnd) | EventBit(kEventOverrun));
    SetApp(kStatus, 0x00FFFFFF);
    MakeChannels();
    EXPECT_EQ(Control(1), 0x25u);
    // Every channel cleared its run, mode and status bits 2, 3, 5, 6 and 4; bit 7 stays.
    EXPECT_EQ(App(kStatus), 0x00808080u);
    EXPECT_EQ(channels_[1]->FrameValue(), 0u);
    EXPECT_TRUE(channels_[1]->IsDmaChannel());
}

TEST_F(DmaChannelTest, ScriptAddressesGoToTheirRegisters) {
    MakeChannels();
    LockedMem<UnlockedPageTable> a(64), b(64);
    // The B script is the first argument and the A script the second, so swapped parameters would
    // show up in the two checks below.
    channels_[2]->SetScript(&b, &a);
    EXPECT_EQ(App(CounterBase(2) + BlockWordOffset(kScriptAddressAWord)),
              a.GetPageTable()->Entries()[0]);
    EXPECT_EQ(App(CounterBase(2) + BlockWordOffset(kScriptAddressBWord)),
              b.GetPageTable()->Entries()[0]);
    // Both missing: nothing is written.
    SetApp(CounterBase(1), 0x1230);
    channels_[1]->SetScript(nullptr, nullptr);
    EXPECT_EQ(App(CounterBase(1)), 0x1230u);
    // kNoAddress leaves out one register only; the other address is still written and replaces
    // 0x1230.
    channels_[1]->SetScriptAddresses(XilinxDmaChannel::kNoAddress, 0x4000);
    EXPECT_EQ(App(CounterBase(1)), 0x4000u);
}

TEST_F(DmaChannelTest, AcknowledgeEventsWritesOnlyWhenSomethingIsPending) {
    MakeChannels();
    channels_[0]->SetEventMask(0x21);
    // With nothing pending the result is 0 and the enables stay. Below, the pending events come
    // back shifted down to bit 0 and are cleared, again without touching the enables.
    EXPECT_EQ(channels_[0]->AcknowledgeEvents(), 0u);
    EXPECT_EQ(Control(0), 0x21u);
    SetFlags(0, 0x21);  // events 16 and 21
    EXPECT_EQ(channels_[0]->AcknowledgeEvents(), 0x21u);
    EXPECT_EQ(Control(0), 0x21u);
}

TEST_F(DmaChannelTest, EventMaskLeavesPendingEventsPending) {
    MakeChannels();
    SetFlags(1, 0x20);
    // Enabling an event that is already pending must raise the interrupt at once: bit 1 of the
    // global status belongs to channel 1. Masking it again takes the interrupt away.
    channels_[1]->SetEventMask(0x20);
    EXPECT_EQ(Control(1), 0x20u | EventBit(kEventFrameEnd));
    EXPECT_EQ(Pci(kGlobalIrqStatus), 0x2u) << "channel 1 interrupts";
    channels_[1]->SetEventMask(0);
    EXPECT_EQ(Pci(kGlobalIrqStatus), 0x0u);
}

TEST_F(DmaChannelTest, OverrunRaisesMinus38AndAcknowledgesOnlyIt) {
    MakeChannels();
    channels_[0]->CheckOverrun();  // nothing pending
    // Bit 2 is the overrun and bit 5 the frame end. The check must clear the first, so that the
    // last call does not raise again, and leave the second for whoever waits for frames.
    SetFlags(0, 0x24);             // events 18 and 21
    EXPECT_EQ(RaisedCode([&] { channels_[0]->CheckOverrun(); }), -38);
    EXPECT_EQ(Control(0), EventBit(kEventFrameEnd));
    channels_[0]->CheckOverrun();
}

TEST_F(DmaChannelTest, RunModeAndBusy) {
    MakeChannels();
    channels_[1]->SetMode(true);
    channels_[1]->SetRun(true);
    EXPECT_TRUE(channels_[1]->IsRunning());
    EXPECT_FALSE(channels_[0]->IsRunning());
    // Bit 8 is channel 1's run bit and bit 9 its mode bit; stopping clears just the first, which
    // leaves 0x0200.
    EXPECT_EQ(App(kStatus), 0x0300u);
    // Started and waiting for a frame is not busy.
    EXPECT_FALSE(channels_[1]->IsBusy());
    channels_[1]->SetRun(false);
    EXPECT_EQ(App(kStatus), 0x0200u);
    channels_[1]->ClearStatus4();
}

TEST_F(DmaChannelTest, FrameCounterResetsAndReads) {
    MakeChannels();
    const uint32_t counter = CounterBase(2) + BlockWordOffset(kFrameCounterWord);
    // The count is placed directly in the register, so the test needs no transfer to get a nonzero
    // value.
    SetApp(counter, 41);
    EXPECT_EQ(channels_[2]->ReadFrameCounter(), 41u);
    channels_[2]->ResetFrameCounter();
    EXPECT_EQ(App(counter), 0u);
}

TEST_F(DmaChannelTest, DeletingTheBufferOfChannel2StopsOnlyChannel2First) {
    MakeChannels();
    FrameManager frames;
    std::vector<uint32_t> statusWhenStopped;
    // The callback records the status word each time it is called, so the size of the list gives
    // the number of stop requests.
    frames.SetStopAcquisition([&](int) { statusWhenStopped.push_back(App(kStatus)); });
    int64_t n = 0;
    frames.CreateBuffer(0, nullptr, Format(64, 4, 1), &n, false);
    channels_[2]->AttachTo(frames.FindBuffer(n));
    // All three channels run, but only channel 2 is attached to the buffer. Removing it must clear
    // bit 16 alone, taking 0x010101 to 0x000101, and leave the channel's link without a target.
    for (auto& c : channels_) c->SetRun(true);
    ASSERT_EQ(App(kStatus), 0x010101u);
    frames.RemoveBuffer(n);
    EXPECT_EQ(statusWhenStopped.size(), 1u) << "the board was told before the buffer went";
    EXPECT_EQ(App(kStatus), 0x000101u);
    EXPECT_EQ(channels_[2]->Disabler().Target(), nullptr);
}

TEST_F(DmaChannelTest, FrameRingRetiresLinksOfPassedBuffers) {
    MakeChannels();
    FrameManager frames;
    int64_t a = 0, b = 0;
    frames.CreateBuffer(0, nullptr, Format(64, 4, 2), &a, false);
    frames.CreateBuffer(0, nullptr, Format(64, 4, 1), &b, false);
    XilinxDmaChannel& ch = *channels_[0];
    const uint32_t counter = CounterBase(0) + BlockWordOffset(kFrameCounterWord);
    // Three frames make only two links, because the two successive frames of buffer a share one.
    ch.QueueFrame(frames.FindBuffer(a), static_cast<uint32_t>(a), 0);
    ch.QueueFrame(frames.FindBuffer(a), static_cast<uint32_t>(a), 1);
    ch.QueueFrame(frames.FindBuffer(b), static_cast<uint32_t>(b), 0);
    EXPECT_EQ(ch.BufferLinks(), 2u);
    EXPECT_TRUE(frames.FindBuffer(a)->IsInUse());
    EXPECT_EQ(ch.CheckFrame(static_cast<uint32_t>(a), 1, 0, 1), 0) << "still ahead";
    // A count of 2 covers both frames of a. The frame of b is third in the ring and still ahead,
    // which gives 0, while frame 7 of b was never queued and gives -1.
    SetApp(counter, 2);
    EXPECT_EQ(ch.CheckFrame(static_cast<uint32_t>(a), 1, 0, 1), 1);
    EXPECT_EQ(ch.CheckFrame(static_cast<uint32_t>(a), 1, 4, 1), 2);
    EXPECT_EQ(ch.CheckFrame(static_cast<uint32_t>(b), 7, 4, 1), -1);
    EXPECT_EQ(ch.CheckFrame(static_cast<uint32_t>(b), 0, 4, 1), 0);
    // Both frames of a have left the ring by now, so its link is gone and the buffer no longer
    // counts as in use; only the link to b remains.
    EXPECT_EQ(ch.RetiredFrames(), 2u);
    EXPECT_EQ(ch.BufferLinks(), 1u);
    EXPECT_FALSE(frames.FindBuffer(a)->IsInUse());
    // The counter divided: two counts per frame.
    SetApp(counter, 6);
    // Six counts at two per frame make three frames, which reaches the frame of b and retires the
    // last link.
    EXPECT_EQ(ch.CheckFrame(static_cast<uint32_t>(b), 0, 1, 2), 2);
    EXPECT_EQ(ch.BufferLinks(), 0u);
    // A queued buffer that is freed stops the channel; retiring a link never does.
    ch.SetRun(true);
    // Queueing links b again while the channel runs, so removing the buffer has to stop it.
    ch.QueueFrame(frames.FindBuffer(b), static_cast<uint32_t>(b), 0);
    frames.RemoveBuffer(b);
    EXPECT_FALSE(ch.IsRunning());
    // Empties the ring, including the entry whose buffer is already gone.
    ch.ReleaseBuffers();
    EXPECT_EQ(ch.QueuedFrames(), 0u);
}

TEST_F(DmaChannelTest, ChannelStopsWhenItGoes) {
    MakeChannels();
    channels_[1]->SetRun(true);
    // Destroying the channel must clear its run bit, bit 8 of the status word, or the board would
    // go on with no object in charge.
    channels_[1].reset();
    EXPECT_EQ(App(kStatus) & 0x100u, 0u);
}

}  // namespace
