// The DMA script generator: a two-pass assembler that writes the scripts the boards' DMA
// channels run (word format in dma_script_words.h). Pass 1 only measures, so the script
// memory is sized exactly before pass 2 writes; every transfer is cut at the destination's
// page boundaries, so each one targets physically contiguous memory.
#pragma once

#include <cstdint>
#include <memory>

#include "acq/frame_buffer.h"
#include "acq/locked_buf.h"
#include "camera/memory_format.h"

class CameraRecord;
class XilinxDmaChannel;

struct LabelEntry {
    static constexpr size_t kNameSize = 32;  // names of at most 31 characters
    char name[kNameSize];
    uint64_t page;
    uint64_t offset;
    uint64_t address;  // physical; known after pass 1
};

// Labels of a script; the capacity doubles whenever the list is full.
class LABELLIST {
public:
    // Raises -10 when the entries cannot be had.
    explicit LABELLIST(size_t capacity);
    LABELLIST(const LABELLIST&) = delete;
    LABELLIST& operator=(const LABELLIST&) = delete;

    // Index of `name`, or -1.
    long Find(const char* name) const;
    // Raises -10 when the list cannot grow.
    LabelEntry& Add(const char* name, uint64_t page, uint64_t offset);
    LabelEntry& At(size_t index) { return entries_[index]; }
    const LabelEntry& At(size_t index) const { return entries_[index]; }
    size_t Count() const { return count_; }
    size_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<LabelEntry[]> entries_;
    size_t capacity_;
    size_t count_ = 0;
};

// A position in script memory or in a destination frame.
struct ScriptCursor {
    LockedBuf* memory = nullptr;
    uint64_t pageCount = 0;
    uint64_t pageSize = 0;
    uint64_t page = 0;
    uint64_t offset = 0;
    uint64_t base = 0;  // first-page offset of the block
};

class ScriptInfo {
public:
    enum Pass : int { kMeasuring = 0, kWriting = 1 };

    explicit ScriptInfo(size_t labelCapacity);
    ScriptInfo(const ScriptInfo&) = delete;
    ScriptInfo& operator=(const ScriptInfo&) = delete;

    /* 0 */ virtual ~ScriptInfo();
    // Makes `holder` hold at least `size` bytes: a smaller block is released and a new
    // locked block of that size made.
    /* 1 */ virtual void EnsureScriptMemory(ScriptHolder& holder, uint64_t size);
    /* 2 */ virtual uint32_t AddressSize() const = 0;

    int GetPass() const { return pass_; }
    // Bytes measured (pass 1) or written (pass 2) so far.
    uint64_t Size() const { return script_.page * script_.pageSize + script_.offset; }
    const LABELLIST& Labels() const { return labels_; }

protected:
    ScriptCursor script_;
    ScriptCursor destination_;
    int pass_ = kMeasuring;
    LABELLIST labels_;
    int count_ = 0;  // instructions emitted in the current pass
};

class XlxScr : public ScriptInfo {
public:
    // A generator over no script memory yet, its destination on `firstFrame`. `format` is
    // the channel's memory format; its StartPos holds the channel's start offset in bytes.
    XlxScr(ScriptHolder& scriptHolder, LockedBuf& firstFrame, const MemoryFormat& format,
           size_t labelCapacity);
    ~XlxScr() override;

    uint32_t AddressSize() const override { return 4; }
    // `bytes` at byte `offset` of the bound frame, cut at its page boundaries. Raises -12
    // when the range leaves the frame's memory.
    virtual void Transfer(uint64_t offset, uint64_t bytes);
    // The same; the last piece carries the end flag.
    virtual void TransferEnd(uint64_t offset, uint64_t bytes);

    // The label is `name` followed by `number` in decimal. Raises code 0 for a name of 32
    // characters or more, a label defined twice in pass 1, or one that moved in pass 2.
    void DefineLabel(const char* name, long number);
    // Links to a label (address 0 in pass 1); in pass 2 a label that does not exist emits
    // nothing and gives -1.
    int LinkToLabel(const char* name, long number);
    int LinkFirstToLabel(const char* name, long number);
    void LinkToAddress(uint64_t address);
    void LinkFirstToAddress(uint64_t address);
    void EndMarker();
    void BindDestination(LockedBuf& frameMemory);
    // Ends pass 1: sizes the script memory of `scriptHolder`, gives every label its
    // address and starts pass 2 from the beginning.
    void Rewind(ScriptHolder& scriptHolder);

    const MemoryFormat& Format() const { return format_; }
    uint64_t StartOffset() const { return static_cast<uint32_t>(format_.StartPos); }
    void SetStartOffset(uint64_t bytes) { format_.StartPos = static_cast<int32_t>(bytes); }
    // Physical address of a label after pass 1, or FrameBuffer::kNoEntry.
    uint64_t LabelAddress(const char* name, long number) const;

protected:
    // The emit step for one instruction of `count` words.
    void Emit(const uint32_t* words, uint32_t count);
    void Pieces(uint64_t offset, uint64_t bytes, bool end);
    // Words of an instruction that carries one address.
    void EmitAddressed(uint32_t word, uint64_t address);
    int LinkLabel(const char* name, long number, bool first);

private:
    void ScriptPage(uint64_t page, uint64_t* physical, uint8_t** host) const;
    // Host address of the script page being written (pass 2).
    uint8_t* WritePage();

    MemoryFormat format_;
    LockedBuf* firstFrame_;
    uint8_t* writeHost_ = nullptr;
    uint64_t writePage_ = ~uint64_t{0};
};

// The 64-bit form: every address word is followed by the address's high half.
class XlxScr64 : public XlxScr {
public:
    using XlxScr::XlxScr;
    uint32_t AddressSize() const override { return 8; }
};

// The script of one channel over every frame of `buffer`: per frame a "FieldStart" label,
// the link to the next frame's part (the last frame's to the first), the line transfers
// from the start offset, and six end markers. `xDiv` and `lineMultipl` are the camera's
// (at least 1; else -24).
void BuildChannelScript(XlxScr& script, FrameBuffer& buffer, int xDiv, int lineMultipl);

// What BuildScripts works on: the channels' buffers and formats, the camera (pitch table,
// XDiv, LineMultipl) and the script form.
struct ScriptPlan {
    static constexpr int kChannels = 4;
    FrameBuffer* buffers[kChannels] = {};
    MemoryFormat formats[kChannels];
    const CameraRecord* camera = nullptr;
    bool wide = false;  // XlxScr64
    // DMA channel k gets its script address when dma[k] is given.
    XilinxDmaChannel* dma[kChannels] = {};
};

// Per channel: its pitch group (-1: none) and the script set it uses.
struct ChannelScript {
    int group = -1;
    int set = -1;
};

// Builds the scripts of every channel that has a buffer. Every buffer's format is
// checked first (-12, -37), so no script is built or given to a channel for a format
// its buffer cannot hold. A group beyond the fourth, a group with two buffers or a
// channel whose group has no script set left raises -97.
void BuildScripts(const ScriptPlan& plan, ChannelScript* result = nullptr);

// Chains `frames` (each taken modulo the buffer's FrameCount) through the frame entries of
// script set `set`: each frame's link goes to the next frame of the list, the last links
// back to the first. Frames without entry are skipped. The address of the first frame's
// part, or -1 when no frame of the list has an entry.
int64_t BuildFrameList(FrameBuffer& buffer, int set, const int32_t* frames, int count,
                       bool wide = false);
