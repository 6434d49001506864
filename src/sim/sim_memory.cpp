#include "sim/sim_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/sim_state.h"
#include "sim/sim_trace.h"

namespace {
constexpr uint64_t kHandleTag = 0x4B56534D454D4F52ull;  // tells our descriptors from others
// Locked pages get frames in runs of this many, with one unused frame between runs, so
// that code which wrongly takes a locked buffer for physically contiguous goes wrong here
// rather than on a real machine.
constexpr uint64_t kLockRun = 8;

// A driver's lock pins the pages, and pinning makes them present: the first frame written
// into a buffer must not pay a page fault per page in the board's thread. This makes them
// present where mlock is not allowed or does nothing (under a sanitizer).
void Populate(void* address, uint64_t length) {
#ifdef MADV_POPULATE_WRITE
    if (madvise(address, length, MADV_POPULATE_WRITE) == 0) return;
    // Memory that cannot be written (the DMA engine then reports the fault) is left alone.
    if (errno != EINVAL) return;
#endif
    // Older kernels: read every page. Memory that was written before becomes present;
    // writing here could fault on memory the caller mapped read-only.
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const auto* bytes = static_cast<const volatile uint8_t*>(address);
    for (uint64_t at = 0; at < length; at += page) (void)bytes[at];
}
}  // namespace

SimMemory& SimMemory::Instance() {
    static SimMemory* memory = [] {
        auto* m = new SimMemory();
        // A fork waits until no other thread is inside the memory (a board opened or
        // written meanwhile): the child's copy of the lock is free and its records whole.
        // The lock is a leaf: nothing is locked while it is held.
        pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                       [] { Instance().mutex_.unlock(); });
        return m;
    }();
    return *memory;
}

// Everything below counts in frames, that is physical address divided by page size. With 4 KiB
// pages the single free run starts at frame 0x40000 and holds 0xA0000 frames.
SimMemory::SimMemory() : pageSize_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {
    freeFrames_[kSimRamStart / pageSize_] = (kSimRamEnd - kSimRamStart) / pageSize_;
}

// First fit from the lowest address; the unused tail of the chosen run goes back under its new
// first frame. Taking 3 from a run of 10 at frame 100 returns 100 and leaves 7 at 103. Zero can
// mean failure because the window starts well above frame 0. The caller holds mutex_.
uint64_t SimMemory::TakeFrames(uint64_t count) {
    for (auto it = freeFrames_.begin(); it != freeFrames_.end(); ++it) {
        if (it->second < count) continue;
        const uint64_t first = it->first;
        const uint64_t rest = it->second - count;
        freeFrames_.erase(it);
        if (rest) freeFrames_[first + count] = rest;
        return first;
    }
    return 0;
}

// Merges with both neighbours, so that free runs never touch and large requests can be met again.
// With free runs 100 (4 frames) and 110 (5 frames), returning 6 at 104 first absorbs the run at
// 110, giving 11, then extends the run at 100 to 15. The caller holds mutex_ and passes the same
// span that TakeFrames gave.
void SimMemory::ReturnFrames(uint64_t first, uint64_t count) {
    auto next = freeFrames_.lower_bound(first);
    if (next != freeFrames_.end() && first + count == next->first) {
        count += next->second;
        next = freeFrames_.erase(next);
    }
    if (next != freeFrames_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == first) {
            prev->second += count;
            return;
        }
    }
    freeFrames_[first] = count;
}

// Ranges must not overlap: lookups take the last range starting at or below an address and look no
// further back.
void SimMemory::AddRange(uint64_t physical, uint64_t length, uint8_t* host) {
    ranges_[physical] = Range{length, host};
}

// A common buffer has one range, keyed by its first frame, while a lock has one per page. Erasing
// by each frame serves both, as a key that is not in the map is ignored.
void SimMemory::DropRanges(const Record& r) {
    for (uint64_t frame : r.frames) ranges_.erase(frame * pageSize_);
    if (r.kind == Kind::Common && !r.frames.empty()) ranges_.erase(r.frames.front() * pageSize_);
}

// The id is stored twice, the second time mixed with the tag, so that Check can turn away a
// descriptor that was never stamped before it searches the records.
void SimMemory::Stamp(DrvDescriptor* d, uint64_t id) {
    d->driver[0] = id;
    d->driver[1] = id ^ kHandleTag;
}

// Kind, user address and length must also match the record, so a descriptor of a lock cannot be
// passed to Free, nor one whose length was edited. The physical address is not compared. The
// record pointer is valid until that record is erased, and the caller must hold mutex_ throughout.
bool SimMemory::Check(const DrvDescriptor& d, Kind kind, Record** record) {
    if ((d.driver[0] ^ kHandleTag) != d.driver[1]) return false;
    auto it = records_.find(d.driver[0]);
    if (it == records_.end() || it->second.kind != kind || it->second.user != d.userAddress ||
        it->second.length != d.length)
        return false;
    *record = &it->second;
    return true;
}

bool SimMemory::Allocate(DrvDescriptor* d) {
    const uint64_t length = d->length;
    if (length == 0 || length % pageSize_ != 0 || length > kSimRamEnd - kSimRamStart) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t pages = length / pageSize_;
    const uint64_t first = TakeFrames(pages);
    if (!first) return false;
    void* host = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (host == MAP_FAILED) {
        ReturnFrames(first, pages);
        return false;
    }
    // Common memory of a driver is never paged out; unmapping unlocks it. MAP_POPULATE has
    // made the pages present already.
    (void)mlock(host, length);
    Record r{Kind::Common, reinterpret_cast<uint64_t>(host), length, {}};
    r.frames.resize(pages);
    for (uint64_t i = 0; i < pages; ++i) r.frames[i] = first + i;
    AddRange(first * pageSize_, length, static_cast<uint8_t*>(host));
    const uint64_t id = nextId_++;
    records_.emplace(id, std::move(r));
    d->userAddress = reinterpret_cast<uint64_t>(host);
    d->physicalAddress = first * pageSize_;
    Stamp(d, id);
    return true;
}

bool SimMemory::Free(const DrvDescriptor& d) {
    std::lock_guard<std::mutex> guard(mutex_);
    Record* r = nullptr;
    if (!Check(d, Kind::Common, &r)) return false;
    // The ranges go first, then the frames and the host memory. The record is erased last because
    // r points into it.
    DropRanges(*r);
    ReturnFrames(r->frames.front(), r->frames.size());
    munmap(reinterpret_cast<void*>(r->user), r->length);
    records_.erase(d.driver[0]);
    return true;
}

bool SimMemory::Lock(DrvDescriptor* d) {
    const uint64_t length = d->length;
    const uint64_t user = d->userAddress;
    if (length == 0 || length % pageSize_ != 0 || user % pageSize_ != 0 || user == 0 ||
        user + length < user)
        return false;
    const uint64_t pages = length / pageSize_;
    // The range must be mapped memory of this process, as the real driver's probe demands.
    std::vector<unsigned char> residency(pages);
    if (mincore(reinterpret_cast<void*>(user), length, residency.data()) != 0) return false;
    // The application's memory is only made present, never mlocked: the machine writes it
    // through this mapping, so nothing needs it held in place, and an munlock at the
    // unlock would also release what the application locked itself or another buffer
    // sharing a page still needs locked.
    Populate(reinterpret_cast<void*>(user), length);
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t span = pages + (pages - 1) / kLockRun;
    const uint64_t first = TakeFrames(span);
    if (!first) return false;
    Record r{Kind::Lock, user, length, {}};
    r.frames.resize(pages);
    for (uint64_t i = 0; i < pages; ++i) {
        r.frames[i] = first + i + i / kLockRun;
        AddRange(r.frames[i] * pageSize_, pageSize_,
                 reinterpret_cast<uint8_t*>(user + i * pageSize_));
    }
    const uint64_t id = nextId_++;
    records_.emplace(id, std::move(r));
    d->physicalAddress = first * pageSize_;
    Stamp(d, id);
    return true;
}

bool SimMemory::Unlock(const DrvDescriptor& d) {
    std::lock_guard<std::mutex> guard(mutex_);
    Record* r = nullptr;
    if (!Check(d, Kind::Lock, &r)) return false;
    DropRanges(*r);
    const uint64_t pages = r->frames.size();
    // The gap frames are not in the record, so the span is worked out again with the formula used
    // in Lock. The two must stay the same, or frames leak or get freed twice.
    ReturnFrames(r->frames.front(), pages + (pages - 1) / kLockRun);
    records_.erase(d.driver[0]);
    return true;
}

bool SimMemory::PageList(const DrvDescriptor& d, uint64_t* frames, size_t capacity, size_t* count) {
    std::lock_guard<std::mutex> guard(mutex_);
    Record* r = nullptr;
    // Mapping records are left out because they carry no frames.
    if (!Check(d, Kind::Common, &r) && !Check(d, Kind::Lock, &r)) return false;
    // A list longer than the capacity is cut, and the count tells how many were copied. A count
    // equal to the capacity may therefore mean there are more.
    const size_t n = std::min(capacity, r->frames.size());
    std::memcpy(frames, r->frames.data(), n * sizeof(uint64_t));
    *count = n;
    return true;
}

// Makes no new host mapping: the user address points straight into the memory behind the range.
// Each locked page is a range of its own, so a mapping over locked memory cannot cross a page
// boundary.
bool SimMemory::MapMemory(DrvDescriptor* d) {
    const uint64_t physical = d->physicalAddress;
    const uint64_t length = d->length;
    if (length == 0 || physical + length < physical) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = ranges_.upper_bound(physical);
    if (it == ranges_.begin()) return false;
    --it;
    // This also catches an address in a gap, since the end then lies past the preceding range. In
    // a range of 0x3000 bytes, offset 0x1000 with length 0x2000 just fits.
    if (physical + length > it->first + it->second.length) return false;
    const uint64_t user = reinterpret_cast<uint64_t>(it->second.host + (physical - it->first));
    const uint64_t id = nextId_++;
    records_.emplace(id, Record{Kind::Mapping, user, length, {}});
    d->userAddress = user;
    Stamp(d, id);
    return true;
}

bool SimMemory::RecordMapping(DrvDescriptor* d, uint64_t userAddress) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t id = nextId_++;
    records_.emplace(id, Record{Kind::Mapping, userAddress, d->length, {}});
    d->userAddress = userAddress;
    Stamp(d, id);
    return true;
}

// Only the record goes; the memory behind the mapping belongs to the buffer, the lock or the
// caller.
bool SimMemory::Unmap(const DrvDescriptor& d) {
    std::lock_guard<std::mutex> guard(mutex_);
    Record* r = nullptr;
    if (!Check(d, Kind::Mapping, &r)) return false;
    records_.erase(d.driver[0]);
    return true;
}

// Splits an access at range borders and calls copy with the host pointer, the bytes done so far
// and the piece size. For 0x20 bytes at 0x40000FF0 over two locked 4 KiB pages it makes two pieces
// of 0x10. The mutex is held over both passes, so what the first one checked still holds in the
// second. A zero length gives Ok for any address.
template <typename Copy>
PageMapStatus SimMemory::Walk(uint64_t physical, size_t length, Copy copy) {
    if (physical + length < physical) return PageMapStatus::Unmapped;
    std::lock_guard<std::mutex> guard(mutex_);
    // Check the whole range first, so a failed access changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t at = physical;
        size_t done = 0;
        while (done < length) {
            auto it = ranges_.upper_bound(at);
            if (it == ranges_.begin()) return PageMapStatus::Unmapped;
            --it;
            const uint64_t end = it->first + it->second.length;
            if (at >= end) return PageMapStatus::Unmapped;
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(end - at, length - done));
            if (pass == 1) copy(it->second.host + (at - it->first), done, piece);
            at += piece;
            done += piece;
        }
    }
    return PageMapStatus::Ok;
}

PageMapStatus SimMemory::Read(uint64_t physical, void* data, size_t length) {
    auto* out = static_cast<uint8_t*>(data);
    return Walk(physical, length,
                [out](uint8_t* host, size_t done, size_t n) { std::memcpy(out + done, host, n); });
}

PageMapStatus SimMemory::Write(uint64_t physical, const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    return Walk(physical, length,
                [in](uint8_t* host, size_t done, size_t n) { std::memcpy(host, in + done, n); });
}

namespace {
// Copies with non-temporal stores where the target allows, plain copies elsewhere.
void StreamCopy(uint8_t* to, const uint8_t* from, size_t length) {
#if defined(__SSE2__)
    // Streaming stores need a 16-byte aligned target. For an address ending in 5 the head is 11
    // bytes, for an aligned one 0. The source may have any alignment, hence the unaligned loads.
    const size_t head = std::min<size_t>(length, (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    length -= head;
    for (; length >= 64; length -= 64, to += 64, from += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
#endif
    // Copies the tail of under 64 bytes, or everything where SSE2 is missing.
    std::memcpy(to, from, length);
}
}  // namespace

// Lays the pieces of each write end to end from its physical address. The first write that fails
// stops the batch and its index goes to failed; the writes before it stay done. On success failed
// equals count.
PageMapStatus SimMemory::WriteBatch(const PageMapWrite* writes, size_t count, size_t* failed,
                                    PageMapCopy copy) {
#if defined(__SSE2__)
    // Streamed bytes are visible to other processors before the frame is counted.
    struct Fence {
        bool on;
        // Being a destructor, the fence runs on every return, including those after a failed
        // write.
        ~Fence() {
            if (on) _mm_sfence();
        }
    } fence{copy == PageMapCopy::Streaming};
#endif
    std::unique_lock<std::mutex> lock(mutex_);
    auto range = ranges_.end();
    for (size_t w = 0; w < count; ++w) {
        const PageMapWrite& write = writes[w];
        size_t length = 0;
        for (size_t i = 0; i < write.count; ++i) length += write.pieces[i].length;
        const uint64_t at = write.physical;
        if (at + length < at) {
            *failed = w;
            return PageMapStatus::Unmapped;
        }
        // Writes of a batch mostly go to the memory the last one went to.
        if (range == ranges_.end() || at < range->first ||
            at + length > range->first + range->second.length) {
            range = ranges_.upper_bound(at);
            if (range != ranges_.begin()) --range;
        }
        // Tested again because the lookup may have found a range that starts above the address or
        // ends too early.
        if (range != ranges_.end() && at >= range->first &&
            at + length <= range->first + range->second.length) {
            uint8_t* host = range->second.host + (at - range->first);
            for (size_t i = 0; i < write.count; ++i) {
                const auto* data = static_cast<const uint8_t*>(write.pieces[i].data);
                if (copy == PageMapCopy::Streaming)
                    StreamCopy(host, data, write.pieces[i].length);
                else
                    std::memcpy(host, data, write.pieces[i].length);
                host += write.pieces[i].length;
            }
            continue;
        }
        // Over several pieces of memory, or outside: the general path.
        std::vector<uint8_t> joined;
        joined.reserve(length);
        for (size_t i = 0; i < write.count; ++i) {
            const auto* p = static_cast<const uint8_t*>(write.pieces[i].data);
            joined.insert(joined.end(), p, p + write.pieces[i].length);
        }
        // Write locks mutex_ itself, and std::mutex is not recursive, so holding it here would
        // deadlock.
        lock.unlock();
        const PageMapStatus status = Write(at, joined.data(), joined.size());
        lock.lock();
        // Another thread may have erased the range while the mutex was free, so the remembered
        // iterator is dropped.
        range = ranges_.end();
        if (status != PageMapStatus::Ok) {
            *failed = w;
            return status;
        }
    }
    *failed = count;
    return PageMapStatus::Ok;
}

size_t SimMemory::LiveHandles() {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
}

// Counts common buffers and locked pages; mappings add nothing. Locking a buffer that Allocate
// gave counts its bytes twice.
size_t SimMemory::MappedBytes() {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t total = 0;
    for (const auto& [start, range] : ranges_) total += range.length;
    return total;
}
