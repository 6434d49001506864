// The library's handle on one DMA channel of the application FPGA: it points the channel
// at its script, starts and stops it, reads its frame counter, sets and acknowledges its
// events, and keeps the buffers it writes linked to it, so that deleting such a buffer
// stops the channel first. Register map: dma_regs.h.
#pragma once

#include <cstdint>
#include <memory>

#include "acq/dma_target.h"
#include "hw/log_reg.h"

class FrameBuffer;
class HardwareAccess;
class HardwareDescriptor;
class HardwareDescriptor7;
class LockedBuf;

// Stops one channel by clearing its run bit.
class XilinxDmaDisable : public DmaDisable {
public:
    XilinxDmaDisable(HardwareAccess* regs, uint32_t statusOffset, uint32_t bitPosition);
    // Detaches; unless the stopped flag is set, first stops the channel.
    ~XilinxDmaDisable() override;

    // Run bit <- 0, flushed.
    void Disable() override;

    bool Stopped() const { return stopped_ != 0; }
    void SetStopped(bool stopped) { stopped_ = stopped ? 1 : 0; }

private:
    HardwareAccess* regs_;
    uint32_t statusOffset_;
    uint32_t bitPosition_;
    uint8_t stopped_ = 0;
};

// A doubly linked list node whose unlinking is serialised by the named mutex
// "disabler_list".
class ChList {
public:
    ChList() = default;
    virtual ~ChList();
    ChList(const ChList&) = delete;
    ChList& operator=(const ChList&) = delete;

    // Joins the list after `head` (a list head is a node of its own).
    void InsertAfter(ChList* head);
    void Unlink();
    ChList* NextNode() const { return next_; }

private:
    ChList* next_ = nullptr;
    ChList* previous_ = nullptr;
};

// A channel's link to a buffer it is queued to write: when the buffer is deleted, the
// channel stops. Retiring the link leaves the channel running.
class BufDmaDisable : public ChList {
public:
    BufDmaDisable(uint32_t number, HardwareAccess* regs, uint32_t statusOffset,
                  uint32_t bitPosition);
    // Detaches and deletes the disabler.
    ~BufDmaDisable() override;

    uint32_t Number() const { return number_; }
    XilinxDmaDisable& Disabler() { return *disabler_; }

private:
    uint32_t number_;
    std::unique_ptr<XilinxDmaDisable> disabler_;
};

class XilinxDmaChannel {
public:
    static constexpr uint32_t kRingEntries = 4096;
    static constexpr uint32_t kNoAddress = 0xFFFFFFFF;
    static constexpr int kAddressWrites = 51;

    // Channel `channel` on `regs` (borrowed), registers placed by `descriptor`. Acknowledges
    // pending events (keeping the enables), clears the mode and status bits and stops the
    // channel.
    XilinxDmaChannel(int channel, HardwareAccess* regs, const HardwareDescriptor* descriptor);
    XilinxDmaChannel(const XilinxDmaChannel&) = delete;
    XilinxDmaChannel& operator=(const XilinxDmaChannel&) = delete;

    /*  0 */ virtual uint32_t ControlRegister() const;
    /*  1 */ virtual uint32_t CounterBase() const;
    /*  2 */ virtual uint32_t StatusRegister() const;
    /*  3 */ virtual uint32_t BitPosition() const;
    // Unlinks and deletes every buffer link; the frame ring starts empty.
    /*  4 */ virtual void ReleaseBuffers();
    /*  5 */ virtual void SetRun(bool on);
    /*  6 */ virtual void ResetFrameCounter();
    /*  7 */ virtual uint32_t ReadFrameCounter();
    // Physical start of each script buffer given (all ones for a missing one).
    /*  8 */ virtual void SetScript(const LockedBuf* bufferB, const LockedBuf* bufferA);
    // Each address unless all ones, written and read back until it sticks (at most 51
    // writes): A first, then B.
    /*  9 */ virtual void SetScriptAddresses(uint32_t addressB, uint32_t addressA);
    /* 10 */ virtual ~XilinxDmaChannel();
    /* 11 */ virtual bool IsRunning();
    // Raises -38 (and acknowledges it) when the channel reported an overrun.
    /* 12 */ virtual void CheckOverrun();
    /* 13 */ virtual void SetMode(bool on);
    /* 14 */ virtual void SetEventMask(uint32_t mask);
    /* 15 */ virtual uint32_t AcknowledgeEvents();
    /* 16 */ virtual void ClearStatus4();
    /* 17 */ virtual bool IsBusy();
    /* 18 */ virtual uint32_t FrameValue() const { return frameValue_; }
    /* 19 */ virtual bool IsDmaChannel() const { return true; }
    // f = ReadFrameCounter / divisor; retires the ring up to f; then 0 when (a, b) is still
    // queued ahead of the counter, 1 when it is not and `tolerance` asks no look-back,
    // else 2 when it is among the last `tolerance` frames passed and -1 when not.
    /* 20 */ virtual int CheckFrame(uint32_t a, uint32_t b, uint32_t tolerance, uint32_t divisor);

    int Channel() const { return channel_; }
    // The channel's own disabler, which acquisition attaches to the buffer it writes.
    XilinxDmaDisable& Disabler() { return disabler_; }
    void AttachTo(FrameBuffer* buffer);

    // Queues frame `frame` of buffer `number` (> 0) for this channel, linking the channel
    // to `buffer` until the frame has passed. Raises code 0 when the ring is full.
    void QueueFrame(FrameBuffer* buffer, uint32_t number, uint32_t frame);
    // Frames queued and retired since the ring was last emptied.
    uint64_t QueuedFrames() const { return queued_; }
    uint64_t RetiredFrames() const { return retired_; }
    // Buffer links held (one per buffer number still queued).
    size_t BufferLinks() const;

protected:
    void Retire(uint64_t frame);

private:
    BufDmaDisable* FindLink(uint32_t number) const;
    // Enables and the given flags, other flags written as 0 so they stay pending.
    void WriteControl(uint32_t enables, uint32_t flags);

    // Frame ring: buffer number (negated once retired) and frame per entry.
    std::unique_ptr<int32_t[]> ringBuffers_;
    std::unique_ptr<int32_t[]> ringFrames_;
    uint64_t queued_ = 0;
    uint64_t retired_ = 0;
    uint64_t lastCounter_ = 0;
    uint64_t checks_ = 0;

    ChList links_;  // head of the BufDmaDisable nodes
    uint32_t frameValue_ = 0;

    int channel_;
    HardwareAccess* regs_;
    const HardwareDescriptor* descriptor_;
    uint32_t controlOffset_;
    uint32_t counterBase_;
    uint32_t statusOffset_;
    uint32_t bitPosition_;
    LongLogReg control_;
    LongLogReg enables_;
    LongLogReg flags_;
    LongLogReg overrun_;
    LongLogReg stateIdle_;
    LongLogReg stateActive_;
    LongLogReg run_;
    LongLogReg mode_;
    LongLogReg status32_;
    LongLogReg status4_;
    LongLogReg status5_;
    LongLogReg status6_;
    LongLogReg scriptA_;
    LongLogReg scriptB_;
    LongLogReg frameCounter_;

    XilinxDmaDisable disabler_;
};

// The channel as this board family makes it.
class XilinxDmaChannel7 : public XilinxDmaChannel {
public:
    XilinxDmaChannel7(int channel, HardwareAccess* regs, const HardwareDescriptor7* descriptor);
};
