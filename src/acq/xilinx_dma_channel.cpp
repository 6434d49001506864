/*
 * Drives one DMA channel through register fields placed by a hardware descriptor, and keeps a
 * software ring of the frames queued for it. QueueFrame appends a buffer number and frame to the
 * ring and links the channel to the buffer; CheckFrame reads the hardware frame counter, retires
 * the entries it has passed and looks a frame up in what remains. Queue and retire positions are
 * running totals that start at zero with ReleaseBuffers, and the counter is compared directly with
 * them, so counter and ring have to start over together. Links sit in a mutex-guarded list and are
 * deleted once no queued entry needs them.
 */
#include "acq/xilinx_dma_channel.h"

#include <algorithm>

#include "acq/frame_buffer.h"
#include "acq/hardware_descriptor.h"
#include "acq/locked_buf.h"
#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "hw/dma_regs.h"
#include "hw/hardware_access.h"
#include "platform/named_mutex.h"

namespace {
constexpr const char* kDisablerListMutex = "disabler_list";

// Without a descriptor the standard layout applies. It is a function static, so the returned
// reference stays valid after the call.
const HardwareDescriptor& Layout(const HardwareDescriptor* descriptor) {
    static const HardwareDescriptor7 standard;
    return descriptor ? *descriptor : standard;
}

uint32_t CounterWord(const HardwareDescriptor* d, int channel, uint32_t word) {
    const HardwareDescriptor& layout = Layout(d);
    return layout.CounterBase(channel) + dma_regs::BlockWordOffset(word, layout.CounterStride());
}

// Moves a field definition to the channel's own status register and bit position, which lets one
// set of definitions serve every channel.
RegFieldDef StatusField(const RegFieldDef& field, const HardwareDescriptor* d, int channel) {
    const HardwareDescriptor& layout = Layout(d);
    return dma_regs::AtBit(field, layout.StatusRegister(channel), layout.BitPosition(channel));
}

// The physical address of the first page plus the data's offset in it: page 0x12340000 with offset
// 0x80 gives 0x12340080. A missing buffer or page table yields kNoAddress, which
// SetScriptAddresses skips.
uint32_t ScriptStart(const LockedBuf* buffer) {
    if (!buffer || !buffer->GetPageTable()) return XilinxDmaChannel::kNoAddress;
    const uint64_t a = buffer->GetPageTable()->Entries()[0] + buffer->GetFirstPageOffset();
    // The script address registers take 32-bit addresses only.
    if (a >> 32) RaiseGrabberErr(0, "Xilinx", __LINE__, "script above 4 GiB");
    return static_cast<uint32_t>(a);
}
}  // namespace

// ---- XilinxDmaDisable -----------------------------------------------------------------

XilinxDmaDisable::XilinxDmaDisable(HardwareAccess* regs, uint32_t statusOffset,
                                   uint32_t bitPosition)
    : regs_(regs), statusOffset_(statusOffset), bitPosition_(bitPosition) {}

XilinxDmaDisable::~XilinxDmaDisable() {
    if (!stopped_) {
        try {
            Disable();
        } catch (...) {
            // An exception must not leave a destructor, so a failed stop is only logged and the
            // detach below still happens.
            LibraryLog().Trace(0, "Xilinx: DMA channel not stopped at the end of its disabler");
        }
    }
    Detach();
}

void XilinxDmaDisable::Disable() {
    const uint8_t bit = static_cast<uint8_t>(bitPosition_);
    LongLogReg run(regs_, statusOffset_, bit, bit);
    run.Write(0, 1);
}

// ---- ChList, BufDmaDisable ------------------------------------------------------------

ChList::~ChList() { Unlink(); }

// The new node goes directly behind the head, so the list runs from newest to oldest.
void ChList::InsertAfter(ChList* head) {
    NamedMutexLock lock(kDisablerListMutex);
    previous_ = head;
    next_ = head->next_;
    if (next_) next_->previous_ = this;
    head->next_ = this;
}

void ChList::Unlink() {
    // A node without neighbours is in no list. This makes a second call harmless, which is needed
    // because ~BufDmaDisable unlinks and then ~ChList does so again.
    if (!previous_ && !next_) return;
    NamedMutexLock lock(kDisablerListMutex);
    if (previous_) previous_->next_ = next_;
    if (next_) next_->previous_ = previous_;
    previous_ = next_ = nullptr;
}

BufDmaDisable::BufDmaDisable(uint32_t number, HardwareAccess* regs, uint32_t statusOffset,
                             uint32_t bitPosition)
    : number_(number),
      disabler_(std::make_unique<XilinxDmaDisable>(regs, statusOffset, bitPosition)) {
    // A link that is retired because its frame has passed leaves the channel running.
    disabler_->SetStopped(true);
}

// The node leaves the list before its disabler goes, so a walk of the list doesn't meet a link
// without one.
BufDmaDisable::~BufDmaDisable() {
    Unlink();
    disabler_.reset();
}

// ---- XilinxDmaChannel -----------------------------------------------------------------

XilinxDmaChannel::XilinxDmaChannel(int channel, HardwareAccess* regs,
                                   const HardwareDescriptor* descriptor)
    : ringBuffers_(new int32_t[kRingEntries]()),
      ringFrames_(new int32_t[kRingEntries]),
      channel_(channel),
      regs_(regs),
      descriptor_(descriptor),
      controlOffset_(Layout(descriptor).ControlRegister(channel)),
      counterBase_(Layout(descriptor).CounterBase(channel)),
      statusOffset_(Layout(descriptor).StatusRegister(channel)),
      bitPosition_(Layout(descriptor).BitPosition(channel)),
      control_(regs, dma_regs::ControlLow, controlOffset_),
      enables_(regs, dma_regs::EventEnables, controlOffset_),
      flags_(regs, dma_regs::EventFlags, controlOffset_),
      overrun_(regs, dma_regs::OverrunFlag, controlOffset_),
      stateIdle_(regs, dma_regs::StateIdle, controlOffset_),
      stateActive_(regs, dma_regs::StateActive, controlOffset_),
      run_(regs, StatusField(dma_regs::RunBit, descriptor, channel)),
      mode_(regs, StatusField(dma_regs::ModeBit, descriptor, channel)),
      status32_(regs, StatusField(dma_regs::StatusBits32, descriptor, channel)),
      status4_(regs, StatusField(dma_regs::StatusBit4, descriptor, channel)),
      status5_(regs, StatusField(dma_regs::StatusBit5, descriptor, channel)),
      status6_(regs, StatusField(dma_regs::StatusBit6, descriptor, channel)),
      scriptA_(regs, dma_regs::ScriptAddress,
               CounterWord(descriptor, channel, dma_regs::kScriptAddressAWord)),
      scriptB_(regs, dma_regs::ScriptAddress,
               CounterWord(descriptor, channel, dma_regs::kScriptAddressBWord)),
      frameCounter_(regs, dma_regs::FrameCounter,
                    CounterWord(descriptor, channel, dma_regs::kFrameCounterWord)),
      disabler_(regs, statusOffset_, bitPosition_) {
    // Buffer number 0 marks an unused ring entry; QueueFrame refuses that number.
    std::fill(ringFrames_.get(), ringFrames_.get() + kRingEntries, -1);
    // Writing the content back acknowledges what is pending and keeps the enables.
    control_.Write(control_.Read(kReadRefresh), 1);
    frameValue_ = 0;
    SetField(status6_, 0);
    SetField(status5_, 0);
    SetField(status32_, 0);
    SetField(mode_, 0);
    run_.Write(0, 1);
    status4_.Write(0, 1);
}

// The run bit is cleared after this body, when the member disabler_ is destroyed, unless its
// stopped flag is set. The register access must therefore outlive the channel.
XilinxDmaChannel::~XilinxDmaChannel() { ReleaseBuffers(); }

uint32_t XilinxDmaChannel::ControlRegister() const { return controlOffset_; }
uint32_t XilinxDmaChannel::CounterBase() const { return counterBase_; }
uint32_t XilinxDmaChannel::StatusRegister() const { return statusOffset_; }
uint32_t XilinxDmaChannel::BitPosition() const { return bitPosition_; }

// Each deleted node unlinks itself, so the head's next node advances until the list is empty. The
// links carry the stopped flag, so the run bit isn't touched here.
void XilinxDmaChannel::ReleaseBuffers() {
    while (ChList* node = links_.NextNode()) delete static_cast<BufDmaDisable*>(node);
    std::fill(ringBuffers_.get(), ringBuffers_.get() + kRingEntries, 0);
    std::fill(ringFrames_.get(), ringFrames_.get() + kRingEntries, -1);
    queued_ = retired_ = lastCounter_ = checks_ = 0;
}

void XilinxDmaChannel::SetRun(bool on) { run_.Write(on ? 1 : 0, 1); }

// Clears the hardware counter only; the ring positions stay as they are until ReleaseBuffers.
void XilinxDmaChannel::ResetFrameCounter() { frameCounter_.Write(0, 1); }

uint32_t XilinxDmaChannel::ReadFrameCounter() { return ReadStable(frameCounter_, 3); }

void XilinxDmaChannel::SetScript(const LockedBuf* bufferB, const LockedBuf* bufferA) {
    SetScriptAddresses(ScriptStart(bufferB), ScriptStart(bufferA));
}

void XilinxDmaChannel::SetScriptAddresses(uint32_t addressB, uint32_t addressA) {
    // The FPGA may still be taking the previous address; a write that does not stick is
    // repeated.
    auto put = [](LongLogReg& field, uint32_t address) {
        // The register keeps its previous address, so one script can be replaced without the
        // other.
        if (address == kNoAddress) return;
        // The register counts in 32-bit words: byte address 0x12340080 is written as 0x048D0020.
        const uint32_t value = address / 4;
        for (int i = 0; i < kAddressWrites; ++i) {
            field.Write(value, 1);
            if (field.Read(kReadHardware) == value) return;
        }
    };
    put(scriptA_, addressA);
    put(scriptB_, addressB);
}

bool XilinxDmaChannel::IsRunning() { return run_.Read(kReadHardware) != 0; }

// A flag written as 1 is acknowledged. Both arguments are cut to seven bits, so callers can pass a
// whole control word as the enables.
void XilinxDmaChannel::WriteControl(uint32_t enables, uint32_t flags) {
    control_.Write((enables & 0x7F) | ((flags & 0x7F) << dma_regs::kEventFirst), 1);
}

void XilinxDmaChannel::CheckOverrun() {
    // Refreshed from the board: an overrun the shadow has not seen yet is an overrun.
    const uint32_t word = control_.Read(kReadRefresh);
    if (!(word & dma_regs::EventBit(dma_regs::kEventOverrun))) return;
    // Acknowledged before raising, so the same overrun isn't reported again by the next call.
    // Other pending events stay pending.
    WriteControl(word, 1u << (dma_regs::kEventOverrun - dma_regs::kEventFirst));
    RaiseGrabberErr(-38, "Xilinx", __LINE__, "");
}

void XilinxDmaChannel::SetMode(bool on) { mode_.Write(on ? 1 : 0, 1); }

void XilinxDmaChannel::SetEventMask(uint32_t mask) {
    // Flags are written as 0, so no event pending at this moment is lost.
    WriteControl(mask, 0);
}

// Only the flags just read are written back as 1; an event arriving between the read and the write
// keeps its flag. Bit 0 of the result is the first event.
uint32_t XilinxDmaChannel::AcknowledgeEvents() {
    const uint32_t word = control_.Read(kReadHardware);
    const uint32_t flags = (word >> dma_regs::kEventFirst) & 0x7F;
    if (flags) WriteControl(word, flags);
    return flags;
}

void XilinxDmaChannel::ClearStatus4() { status4_.Write(0, 1); }

bool XilinxDmaChannel::IsBusy() {
    return stateActive_.Read(kReadHardware) == 1 && stateIdle_.Read(kReadHardware) == 0;
}

void XilinxDmaChannel::AttachTo(FrameBuffer* buffer) { disabler_.AttachTo(buffer); }

// Starts behind the head, which is a plain ChList; every node after it was inserted by QueueFrame,
// so the cast holds.
BufDmaDisable* XilinxDmaChannel::FindLink(uint32_t number) const {
    for (ChList* node = links_.NextNode(); node; node = node->NextNode()) {
        auto* link = static_cast<BufDmaDisable*>(node);
        if (link->Number() == number) return link;
    }
    return nullptr;
}

size_t XilinxDmaChannel::BufferLinks() const {
    size_t n = 0;
    for (ChList* node = links_.NextNode(); node; node = node->NextNode()) ++n;
    return n;
}

void XilinxDmaChannel::QueueFrame(FrameBuffer* buffer, uint32_t number, uint32_t frame) {
    // Numbers are stored as signed 32-bit values and negated on retirement, so zero and anything
    // above 0x7FFFFFFF can't be represented.
    if (number == 0 || number > 0x7FFFFFFF) RaiseGrabberErr(-24, "Xilinx", __LINE__, "");
    if (queued_ - retired_ >= kRingEntries)
        RaiseGrabberErr(0, "Xilinx", __LINE__, "frame ring full");
    // One link serves all queued entries of a buffer number. A null buffer is queued without a
    // link.
    if (buffer && !FindLink(number)) {
        // Held by a unique_ptr until it is in the list, so an exception while attaching or
        // inserting frees it.
        auto link = std::make_unique<BufDmaDisable>(number, regs_, statusOffset_, bitPosition_);
        link->Disabler().AttachTo(buffer);
        link->InsertAfter(&links_);
        link.release();  // the channel's list owns it
    }
    // The totals never wrap to the ring size; only the slot does: position 4097 uses slot 1.
    const uint64_t k = queued_ % kRingEntries;
    ringBuffers_[k] = static_cast<int32_t>(number);
    ringFrames_[k] = static_cast<int32_t>(frame);
    ++queued_;
}

void XilinxDmaChannel::Retire(uint64_t frame) {
    // The counter may be ahead of what was queued. With 5 entries queued and frame 9, retirement
    // ends at 5. A frame below retired_ changes nothing.
    const uint64_t limit = std::min(frame, queued_);
    for (uint64_t k = retired_; k < limit; ++k) {
        const int32_t number = ringBuffers_[k % kRingEntries];
        if (number > 0) {
            bool later = false;
            // The link stays while a later entry names the same buffer. With buffers 1, 2, 1, 2
            // queued and frame 3, the link of 1 is deleted at the third entry, while that of 2
            // survives for the fourth.
            for (uint64_t j = k + 1; j < queued_ && !later; ++j)
                later = ringBuffers_[j % kRingEntries] == number;
            if (!later) delete FindLink(static_cast<uint32_t>(number));
            // The negated number marks the entry as passed but keeps it readable for CheckFrame's
            // look-back.
            ringBuffers_[k % kRingEntries] = -number;
        }
    }
    if (limit > retired_) retired_ = limit;
}

int XilinxDmaChannel::CheckFrame(uint32_t a, uint32_t b, uint32_t tolerance, uint32_t divisor) {
    // A divisor of 0 counts as 1. Counter 7 with divisor 2 gives 3: entries 0 to 2 have passed and
    // entry 3 is the next.
    const uint64_t f = ReadFrameCounter() / (divisor ? divisor : 1);
    lastCounter_ = f;
    ++checks_;
    Retire(f);
    const auto matches = [&](uint64_t k) {
        const int32_t number = ringBuffers_[k % kRingEntries];
        // Retired entries are negative, so the sign is dropped before comparing.
        const uint32_t magnitude = static_cast<uint32_t>(number < 0 ? -number : number);
        return magnitude == a && static_cast<uint32_t>(ringFrames_[k % kRingEntries]) == b;
    };
    for (uint64_t k = retired_; k < queued_; ++k)
        if (matches(k)) return 0;
    if (tolerance == 0) return 1;
    // Entries older than a full ring have been overwritten.
    const uint64_t oldest = queued_ > kRingEntries ? queued_ - kRingEntries : 0;
    // Limits the look-back to entries still in the ring. With 4100 queued the oldest is 4; with 6
    // retired and a tolerance of 5, only entries 5 and 4 are searched.
    const uint64_t back = std::min<uint64_t>(tolerance, retired_ - std::min(retired_, oldest));
    for (uint64_t k = retired_; k > retired_ - back; --k)
        if (matches(k - 1)) return 2;
    return -1;
}

// ---- XilinxDmaChannel7 ----------------------------------------------------------------

XilinxDmaChannel7::XilinxDmaChannel7(int channel, HardwareAccess* regs,
                                     const HardwareDescriptor7* descriptor)
    : XilinxDmaChannel(channel, regs, descriptor) {}
