#include "acq/frame_buffer.h"

#include <unistd.h>

#include <atomic>
#include <new>

#include "base/grabber_err.h"

namespace {
[[noreturn]] void Raise(int code, int line) { RaiseGrabberErr(code, "frameobj", line); }

// Buffer numbers of this process: from 1, in order of creation, never reused.
std::atomic<int64_t> g_nextNumber{1};

// What the buffer keeps per frame besides its memory and page table: the memory object,
// the frame address and the script entries, with room for the allocator's own words.
constexpr uint64_t kFrameBookkeeping = 256;

uint64_t BytesPerPixel(const MemoryFormat& f) {
    return f.MemPixelSize > 0 ? static_cast<uint64_t>(f.MemPixelSize) / 8 : 0;
}
uint64_t NonNegative(int32_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// a x b; a size that does not fit 64 bits describes no image a buffer could hold.
uint64_t Times(uint64_t a, uint64_t b, int line) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) Raise(-12, line);
    return product;
}

uint64_t SystemPage() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

uint64_t MachineMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    uint64_t bytes = 0;
    if (pages <= 0 || __builtin_mul_overflow(static_cast<uint64_t>(pages), SystemPage(), &bytes))
        return ~uint64_t{0};
    return bytes;
}
}  // namespace

uint64_t FrameBytes(const MemoryFormat& format) {
    return Times(Times(NonNegative(format.LinePitch()), BytesPerPixel(format), __LINE__),
                 NonNegative(format.SizeY), __LINE__);
}

uint64_t FormatBytes(const MemoryFormat& format) {
    return Times(Times(NonNegative(format.LinePitch()), NonNegative(format.MemPixelSize), __LINE__),
                 NonNegative(format.SizeY), __LINE__) /
           8;
}

uint64_t LinePitchBytes(const MemoryFormat& format) {
    return Times(NonNegative(format.LinePitch()), NonNegative(format.MemPixelSize), __LINE__) / 8;
}

void CheckNewFormat(const MemoryFormat& format) {
    (void)FormatBytes(format);
    (void)Times(FrameBytes(format), NonNegative(format.FrameCount), __LINE__);
    // Lines that start between 4-byte boundaries would be written at rounded-down
    // addresses with shortened counts.
    if (LinePitchBytes(format) % kLineAlignment != 0) Raise(-12, __LINE__);
}

// ---- FrameBuffer ----------------------------------------------------------------------

FrameBuffer::FrameBuffer(int board, const MemoryFormat& format, int scriptSets, bool allocates)
    : scriptSets_(scriptSets), board_(board), format_(format) {
    const uint64_t frames = NonNegative(format.FrameCount);
    // Frames the machine cannot hold are refused before the tables are sized by their
    // count, which would take long to fail for a count in the millions.
    const uint64_t pages = FrameBytes(format) / SystemPage() + 1;
    const uint64_t perFrame = kFrameBookkeeping + pages * sizeof(uint64_t) +
                              (allocates ? Times(pages, SystemPage(), __LINE__) : 0);
    if (frames > MachineMemory() / perFrame) Raise(-6, __LINE__);
    try {
        frames_.reserve(frames);
        frameAddresses_.assign(frames, 0);
        scripts_.resize(static_cast<size_t>(scriptSets));
        frameEntries_.assign(static_cast<size_t>(scriptSets),
                             std::vector<uint64_t>(frames, kNoEntry));
    } catch (const std::bad_alloc&) {
        Raise(-10, __LINE__);
    }
    for (auto& script : scripts_) script = std::make_unique<LockedMemBuf>(kScriptPageBytes);
}

FrameBuffer::~FrameBuffer() { ReleaseAll(); }

void FrameBuffer::ReleaseAll() noexcept {
    // The channels writing the frames stop before a single page is given back.
    DisableUsers();
    frames_.clear();
    scripts_.clear();
}

void FrameBuffer::AddFrame(std::unique_ptr<LockedBuf> memory) {
    if (frames_.empty()) capacity_ = memory->GetAllocatedLength();
    frameAddresses_[frames_.size()] = reinterpret_cast<uint64_t>(memory->GetUserAddress());
    frames_.push_back(std::move(memory));
}

void FrameBuffer::Finish() { number_ = g_nextNumber.fetch_add(1); }

uint64_t FrameBuffer::ScriptAddress(int set) const {
    const LockedMemBuf* m = ScriptMemory(set);
    if (!m || !m->GetPageTable()) return ~0ull;
    return m->GetPageTable()->Entries()[0] + m->GetFirstPageOffset();
}

bool FrameBuffer::ScriptValid(int set) const {
    const LockedMemBuf* m = ScriptMemory(set);
    return m && m->GetScriptFlag();
}

void FrameBuffer::SetScriptValid(int set, bool valid) {
    if (LockedMemBuf* m = ScriptMemory(set)) m->SetScriptFlag(valid);
}

uint64_t& FrameBuffer::FrameEntry(int set, uint64_t frame) {
    return frameEntries_[static_cast<size_t>(set)][frame];
}

uint64_t FrameBuffer::FrameEntry(int set, uint64_t frame) const {
    return frameEntries_[static_cast<size_t>(set)][frame];
}

// ---- variants -------------------------------------------------------------------------

namespace {
template <typename M>
std::unique_ptr<LockedBuf> MakeFrame(uint64_t bytes, const uint64_t* addresses, uint64_t frame);

template <>
std::unique_ptr<LockedBuf> MakeFrame<PhysMem<LockedPageTable>>(uint64_t bytes,
                                                               const uint64_t* addresses,
                                                               uint64_t frame) {
    if (addresses) return std::make_unique<PhysMem<LockedPageTable>>(bytes, addresses[frame], 0);
    // Common-buffer memory of the driver is physically contiguous.
    return std::make_unique<LockedMem<LockedPageTable>>(bytes);
}

template <>
std::unique_ptr<LockedBuf> MakeFrame<LockedMem<LockedPageTable>>(uint64_t bytes, const uint64_t*,
                                                                 uint64_t) {
    return std::make_unique<LockedMem<LockedPageTable>>(bytes);
}

template <>
std::unique_ptr<LockedBuf> MakeFrame<LockedUserMemArray<UnlockedPageTable>>(
    uint64_t bytes, const uint64_t* addresses, uint64_t frame) {
    return std::make_unique<LockedUserMemArray<UnlockedPageTable>>(
        bytes, reinterpret_cast<void*>(addresses[frame]));
}
}  // namespace

template <typename M>
MemFrameBuffer<M>::MemFrameBuffer(int board, const uint64_t* addresses, const MemoryFormat& format,
                                  int scriptSets)
    : FrameBuffer(board, format, scriptSets, addresses == nullptr) {
    const uint64_t bytes = FrameBytes(format);
    // A buffer without frames or with empty frames has nothing a channel could fill.
    if (format.FrameCount < 1 || bytes == 0) Raise(-6, __LINE__);
    // Transfers start at multiples of 4 bytes: a frame elsewhere would be written shifted,
    // its first bytes before its start, in memory that is not the buffer's.
    if (addresses)
        for (int32_t f = 0; f < format.FrameCount; ++f)
            if (addresses[f] % kFrameAlignment != 0) Raise(-6, __LINE__);
    try {
        for (int32_t f = 0; f < format.FrameCount; ++f)
            AddFrame(MakeFrame<M>(bytes, addresses, static_cast<uint64_t>(f)));
    } catch (const std::bad_alloc&) {
        // The frames made so far go with the base object.
        Raise(-10, __LINE__);
    } catch (const GrabberErr& e) {
        if (e.code == -10) throw;
        Raise(-6, __LINE__);
    }
    Finish();
}

template <typename M>
MemFrameBuffer<M>::~MemFrameBuffer() = default;

template class MemFrameBuffer<PhysMem<LockedPageTable>>;
template class MemFrameBuffer<LockedMem<LockedPageTable>>;
template class MemFrameBuffer<LockedUserMemArray<UnlockedPageTable>>;

// ---- formats --------------------------------------------------------------------------

void CheckBufferFormat(const FrameBuffer& buffer, const MemoryFormat& format) {
    if (FormatBytes(format) > buffer.Capacity()) Raise(-12, __LINE__);
    if (LinePitchBytes(format) % kLineAlignment != 0) Raise(-12, __LINE__);
    if (NonNegative(format.FrameCount) > buffer.FramesAllocated()) Raise(-37, __LINE__);
}

void SetBufferFormat(FrameBuffer& buffer, const MemoryFormat& format) {
    CheckBufferFormat(buffer, format);
    buffer.SetFormat(format);
}
