// Frame buffers: equally sized frames in host memory that a DMA channel fills, together
// with the script memory that drives the channel. A buffer is a DMA target of its own:
// the channels that write it attach to it, and it stops them before its memory goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acq/dma_target.h"
#include "acq/locked_buf.h"
#include "camera/memory_format.h"

class FrameBuffer;

constexpr uint64_t kLineAlignment = 4;  // DMA transfers start on multiples of 4 bytes

// The owner of one script set's memory: the generator replaces the block when a script
// needs more than it holds.
using ScriptHolder = std::unique_ptr<LockedMemBuf>;

// Bytes of one frame of `format`, as the buffer allocates it. Raises -12 when the
// product does not fit 64 bits.
uint64_t FrameBytes(const MemoryFormat& format);
// Bytes a frame of `format` needs when it is compared with a buffer's capacity (-12 when
// the product does not fit 64 bits).
uint64_t FormatBytes(const MemoryFormat& format);
// Bytes from one line of `format` to the next (-12 when the product does not fit).
uint64_t LinePitchBytes(const MemoryFormat& format);
// What a buffer of `format` needs before it is made: frame and total sizes that fit 64
// bits and lines that start on multiples of 4 bytes, as DMA transfers do (else -12).
void CheckNewFormat(const MemoryFormat& format);

class FrameBuffer : public DmaTarget {
public:
    static constexpr uint64_t kNoEntry = ~0ull;  // frame entry of a frame without script
    static constexpr uint64_t kScriptPageBytes = 4096;
    // Frames given by address must start on a multiple of this.
    static constexpr uint64_t kFrameAlignment = 4;

    // Stops every DMA user before the frames and scripts are released.
    ~FrameBuffer() override;

    bool IsInUse() const override { return DmaTarget::IsInUse(); }

    uint64_t Capacity() const { return capacity_; }
    uint64_t FramesAllocated() const { return frames_.size(); }
    int ScriptSets() const { return scriptSets_; }
    int64_t Number() const { return number_; }
    int Board() const { return board_; }
    const MemoryFormat& Format() const { return format_; }
    void SetFormat(const MemoryFormat& format) { format_ = format; }

    // One 64-bit host address per frame; what the buffer functions give the application.
    uint64_t* FrameAddresses() { return frameAddresses_.data(); }
    LockedBuf& FrameMemory(uint64_t frame) const { return *frames_[frame]; }

    ScriptHolder& ScriptSlot(int set) { return scripts_[static_cast<size_t>(set)]; }
    LockedMemBuf* ScriptMemory(int set) const { return scripts_[static_cast<size_t>(set)].get(); }
    // Physical address of the first byte of a script set (all ones without memory).
    uint64_t ScriptAddress(int set) const;
    // A script set's "written" mark (the window comparison of the timing manager).
    bool ScriptValid(int set) const;
    void SetScriptValid(int set, bool valid);
    // Physical address of frame `frame`'s part of the script of `set`, or kNoEntry.
    uint64_t& FrameEntry(int set, uint64_t frame);
    uint64_t FrameEntry(int set, uint64_t frame) const;

    // The frame manager's list link; each buffer owns the rest of the list.
    FrameBuffer* Next() const { return next_.get(); }
    std::unique_ptr<FrameBuffer>& NextSlot() { return next_; }

protected:
    // The common part: arrays, one 4096-byte locked page per script set, the format.
    // `allocates` says whether the variant allocates the frames' memory. Raises -6 before
    // any table is sized when the frames and their bookkeeping exceed the machine's
    // memory, -10 when an array cannot be had.
    FrameBuffer(int board, const MemoryFormat& format, int scriptSets, bool allocates);

    // Adds a frame made by the variant; the first frame sets the capacity.
    void AddFrame(std::unique_ptr<LockedBuf> memory);
    // Takes the buffer's number once every frame exists.
    void Finish();
    // Gives back frames and scripts (DMA users stopped first). Safe to call twice.
    void ReleaseAll() noexcept;

private:
    uint64_t capacity_ = 0;
    int scriptSets_;
    int64_t number_ = 0;
    int board_;
    std::vector<std::unique_ptr<LockedBuf>> frames_;
    std::vector<ScriptHolder> scripts_;
    std::vector<uint64_t> frameAddresses_;
    MemoryFormat format_;
    std::unique_ptr<FrameBuffer> next_;
    std::vector<std::vector<uint64_t>> frameEntries_;
};

// Memory of each frame made by `M`:
// - PhysMem<LockedPageTable>: at the physical address given per frame, or a physically
//   contiguous block from the driver when no addresses are given;
// - LockedMem<LockedPageTable>: allocated by the library and locked;
// - LockedUserMemArray<UnlockedPageTable>: the caller's blocks, one address per frame.
// A frame that cannot be made raises -6, as does a frame address that is not a multiple of
// 4 (DMA transfers start on such addresses only); the frames made so far are released.
template <typename M>
class MemFrameBuffer : public FrameBuffer {
public:
    MemFrameBuffer(int board, const uint64_t* addresses, const MemoryFormat& format,
                   int scriptSets);
    ~MemFrameBuffer() override;
};

using PhysFrameBuffer = MemFrameBuffer<PhysMem<LockedPageTable>>;
using LockedFrameBuffer = MemFrameBuffer<LockedMem<LockedPageTable>>;
using UserFrameBuffer = MemFrameBuffer<LockedUserMemArray<UnlockedPageTable>>;

// Raises -12 when a frame of `format` needs more bytes than the buffer's capacity or its
// lines do not start on multiples of 4 bytes, -37 when it needs more frames than the
// buffer has.
void CheckBufferFormat(const FrameBuffer& buffer, const MemoryFormat& format);
// The check, then the buffer takes the nine values.
void SetBufferFormat(FrameBuffer& buffer, const MemoryFormat& format);
