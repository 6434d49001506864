#include "kvh/memory.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kvh {
namespace {

constexpr uint64_t kPresent = 1ull << 63;
constexpr uint64_t kFrameMask = (1ull << 55) - 1;
constexpr uint64_t kHugePage = 2ull << 20;

class IoUringPinner final : public PagePinner {
public:
    int Pin(void* begin, size_t length, int* token) override {
        io_uring_params params{};
        const int ring = static_cast<int>(syscall(__NR_io_uring_setup, 1, &params));
        if (ring < 0) return errno;
        // The kernel takes at most 1 GiB per buffer.
        constexpr size_t kMaxBuffer = 1u << 30;
        std::vector<iovec> buffers;
        for (size_t done = 0; done < length; done += kMaxBuffer) {
            buffers.push_back(
                {static_cast<uint8_t*>(begin) + done, std::min(kMaxBuffer, length - done)});
        }
        if (syscall(__NR_io_uring_register, ring, IORING_REGISTER_BUFFERS, buffers.data(),
                    static_cast<unsigned>(buffers.size())) != 0) {
            const int e = errno;
            close(ring);
            return e;
        }
        *token = ring;
        return 0;
    }
    // Closing the ring drops the pin.
    void Unpin(int token) override { close(token); }
};

IoUringPinner& SystemPinner() {
    static IoUringPinner pinner;
    return pinner;
}

std::atomic<PagePinner*>& CurrentPinner() {
    static std::atomic<PagePinner*> current{&SystemPinner()};
    return current;
}

// Pins what `record` covers; KVH_ERR_NOT_PINNED when the kernel will not.
int PinRecord(KVH_MEMORY_HANDLE* record, uint64_t pageSize) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(record->address) / pageSize * pageSize;
    const size_t length = record->pages * pageSize;
    int token = -1;
    if (CurrentPagePinner().Pin(reinterpret_cast<void*>(begin), length, &token) != 0) {
        return KVH_ERR_NOT_PINNED;
    }
    record->pin = token;
    return 0;
}

void UnpinRecord(const KVH_MEMORY_HANDLE& record) {
    if (record.pin >= 0) CurrentPagePinner().Unpin(record.pin);
}

// Live handles and mappings of the process. They outlive the driver-interface object,
// so memory handed out before kvH_CloseDriverLib can still be released after a new
// kvH_InitDriverLib.
struct Registry {
    std::mutex lock;
    std::set<KVH_HANDLE> handles;
    std::map<void*, std::pair<void*, size_t>> mappings;  // address given -> mapping
};

Registry& Live() {
    static auto* r = new Registry();
    return *r;
}

KVH_HANDLE Register(std::unique_ptr<KVH_MEMORY_HANDLE> record) {
    std::lock_guard<std::mutex> g(Live().lock);
    KVH_HANDLE h = record.release();
    Live().handles.insert(h);
    return h;
}

// Takes `handle` out of the live ones when it is one of `kind`; null when it is not.
std::unique_ptr<KVH_MEMORY_HANDLE> Take(KVH_HANDLE handle, KVH_MEMORY_HANDLE::Kind kind) {
    std::lock_guard<std::mutex> g(Live().lock);
    auto it = Live().handles.find(handle);
    if (it == Live().handles.end() || handle->kind != kind) return nullptr;
    Live().handles.erase(it);
    return std::unique_ptr<KVH_MEMORY_HANDLE>(handle);
}

// Puts a record back when its release failed: the handle stays valid.
void Restore(std::unique_ptr<KVH_MEMORY_HANDLE> record) { Register(std::move(record)); }

// A record for `size` bytes (`pages` pages) mapped at `p` for `length` bytes.
std::unique_ptr<KVH_MEMORY_HANDLE> MappingRecord(KVH_MEMORY_HANDLE::Kind kind, uint64_t size,
                                                 uint64_t pages, void* p, size_t length) {
    auto record = std::make_unique<KVH_MEMORY_HANDLE>();
    record->kind = kind;
    record->size = size;
    record->pages = pages;
    record->address = p;
    record->mapBase = p;
    record->mapLength = length;
    return record;
}

// Takes a handle of `kind` and undoes what it holds with `release` (0, or -1 with errno);
// the handle stays valid when that fails.
template <typename Release>
int ReleaseHandle(KVH_HANDLE handle, KVH_MEMORY_HANDLE::Kind kind, Release release) {
    if (!handle) return KVH_ERR_NULL;
    auto record = Take(handle, kind);
    if (!record) return EINVAL;
    if (release(*record) != 0) {
        const int e = errno;
        Restore(std::move(record));
        return e;
    }
    return 0;
}

// Unmaps the memory of a handle of `kind`.
int ReleaseMapping(KVH_HANDLE handle, KVH_MEMORY_HANDLE::Kind kind) {
    return ReleaseHandle(handle, kind, [](KVH_MEMORY_HANDLE& r) {
        UnpinRecord(r);
        r.pin = -1;
        return munmap(r.mapBase, r.mapLength);
    });
}

// A copy of a live record, so that a release on another thread cannot pull it away.
bool CopyOfLive(KVH_HANDLE handle, KVH_MEMORY_HANDLE* copy) {
    std::lock_guard<std::mutex> g(Live().lock);
    if (Live().handles.count(handle) == 0) return false;
    *copy = *handle;
    return true;
}

uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// One huge-page-aligned range of a huge page's size, marked for a transparent huge page.
void* MapTransparentHugePage() {
    const size_t reserve = 2 * kHugePage;
    void* r = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (r == MAP_FAILED) return MAP_FAILED;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(r);
    const uintptr_t aligned = RoundUp(begin, kHugePage);
    if (aligned > begin) munmap(r, aligned - begin);
    const uintptr_t end = begin + reserve;
    if (end > aligned + kHugePage)
        munmap(reinterpret_cast<void*>(aligned + kHugePage), end - aligned - kHugePage);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, kHugePage, MADV_HUGEPAGE);
    return p;
}

}  // namespace

PagePinner& CurrentPagePinner() { return *CurrentPinner().load(); }

PagePinner* SetPagePinner(PagePinner* pinner) {
    return CurrentPinner().exchange(pinner ? pinner : &SystemPinner());
}

MemoryServices::MemoryServices(std::string pageMapPath, std::string devMemPath, uint32_t pageSize)
    : pageMap_(std::move(pageMapPath)), devMem_(std::move(devMemPath)), pageSize_(pageSize) {}

int MemoryServices::NumOfFreePages(uint32_t* count) const {
    if (!count) return KVH_ERR_NULL;
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    if (pages < 0) return errno;
    if (static_cast<unsigned long>(pages) > UINT32_MAX) return KVH_ERR_TOO_WIDE;
    *count = static_cast<uint32_t>(pages);
    return 0;
}

int MemoryServices::PhysicalPages(const void* address, uint64_t count, uint64_t* pages) const {
    if (pageMap_.empty()) return EINVAL;  // a relative KVH_PAGEMAP
    const int fd = open(pageMap_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const uint64_t first = reinterpret_cast<uintptr_t>(address) / pageSize_;
    std::vector<uint64_t> entries(count);
    const size_t bytes = count * sizeof(uint64_t);
    const ssize_t n =
        pread(fd, entries.data(), bytes, static_cast<off_t>(first * sizeof(uint64_t)));
    const int e = errno;
    close(fd);
    if (n < 0) return e;
    if (static_cast<size_t>(n) != bytes) return EFAULT;
    for (uint64_t i = 0; i < count; ++i) {
        if (!(entries[i] & kPresent)) return EFAULT;
        const uint64_t frame = entries[i] & kFrameMask;
        // The kernel shows frame numbers only to callers with CAP_SYS_ADMIN; the others
        // read 0, which must not pass for an address.
        if (frame == 0) return EPERM;
        pages[i] = frame * pageSize_;
    }
    return 0;
}

int MemoryServices::Alloc(uint32_t size, void** address, void** address2, KVH_HANDLE* handle) {
    if (!address || !address2 || !handle) return KVH_ERR_NULL;
    if (size == 0) return EINVAL;
    const size_t length = RoundUp(size, pageSize_);
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno;
    // The memory is the library's alone, so a child after fork() does without it: no
    // copy-on-write can take the pages away from the parent.
    if (mlock(p, length) != 0 || madvise(p, length, MADV_DONTFORK) != 0) {
        const int e = errno;
        munmap(p, length);
        return e;
    }
    auto record =
        MappingRecord(KVH_MEMORY_HANDLE::Kind::kAllocated, length, length / pageSize_, p, length);
    if (const int r = PinRecord(record.get(), pageSize_)) {
        munmap(p, length);
        return r;
    }
    *handle = Register(std::move(record));
    *address = p;
    *address2 = p;
    return 0;
}

int MemoryServices::Free(KVH_HANDLE handle) {
    return ReleaseMapping(handle, KVH_MEMORY_HANDLE::Kind::kAllocated);
}

int MemoryServices::Lock(void* address, uint32_t size, KVH_HANDLE* handle) {
    if (!handle) return KVH_ERR_NULL;
    if (size == 0) {  // nothing to lock
        *handle = nullptr;
        return KVH_ERR_NOT_LOCKED;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    if (begin + size < begin) return EINVAL;
    if (mlock(address, size) != 0) return errno;
    auto record = std::make_unique<KVH_MEMORY_HANDLE>();
    record->kind = KVH_MEMORY_HANDLE::Kind::kLocked;
    record->size = size;
    record->pages = RoundUp(begin + size, pageSize_) / pageSize_ - begin / pageSize_;
    record->address = address;
    // The caller's pages may hold other data too, so they stay in a child after fork();
    // the pin keeps the parent's frames (the child gets the copies).
    if (const int r = PinRecord(record.get(), pageSize_)) {
        munlock(address, size);
        return r;
    }
    *handle = Register(std::move(record));
    return 0;
}

int MemoryServices::Unlock(KVH_HANDLE handle) {
    return ReleaseHandle(handle, KVH_MEMORY_HANDLE::Kind::kLocked, [](KVH_MEMORY_HANDLE& r) {
        if (munlock(r.address, r.size) != 0) return -1;
        UnpinRecord(r);
        r.pin = -1;
        return 0;
    });
}

int MemoryServices::CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries) {
    if (!handle || (count && !entries)) return KVH_ERR_NULL;
    KVH_MEMORY_HANDLE record;
    if (!CopyOfLive(handle, &record) || count > record.pages) return EINVAL;
    std::vector<uint64_t> pages(count);
    if (const int r = PhysicalPages(record.address, count, pages.data())) return r;
    for (uint64_t p : pages) {
        if (p > UINT32_MAX) return KVH_ERR_TOO_WIDE;
    }
    for (uint32_t i = 0; i < count; ++i) entries[i] = static_cast<uint32_t>(pages[i]);
    return 0;
}

int MemoryServices::PhysicalAddress(void* address, uint32_t* physical) {
    if (!physical) return KVH_ERR_NULL;
    uint64_t page = 0;
    if (const int r = PhysicalPages(address, 1, &page)) return r;
    const uint64_t p = page + reinterpret_cast<uintptr_t>(address) % pageSize_;
    if (p > UINT32_MAX) return KVH_ERR_TOO_WIDE;
    *physical = static_cast<uint32_t>(p);
    return 0;
}

int MemoryServices::GetContiguous(uint32_t size, void** first, void** second, uint32_t* physical,
                                  KVH_HANDLE* handle) {
    if (!first || !second || !physical || !handle) return KVH_ERR_NULL;
    if (size == 0) return EINVAL;
    const uint64_t pages = RoundUp(size, pageSize_) / pageSize_;
    // A huge page is contiguous by nature: a reserved one, else a transparent one asked
    // for on an aligned range. Without either, locked small pages serve when the page map
    // shows them contiguous (always so for one page).
    size_t length = kHugePage;
    void* p = MAP_FAILED;
    if (pages > 1 && pages * pageSize_ <= kHugePage) {
        p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB,
                 -1, 0);
        if (p == MAP_FAILED) p = MapTransparentHugePage();
    }
    if (p == MAP_FAILED) {
        length = pages * pageSize_;
        p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return errno;
    }
    int result = mlock(p, length) == 0 && madvise(p, length, MADV_DONTFORK) == 0 ? 0 : errno;
    // The page map shows frames only for pages that are in; writing makes sure of it
    // also where mlock is not the kernel's (sanitizer builds intercept it).
    if (result == 0) std::memset(p, 0, length);
    auto record = MappingRecord(KVH_MEMORY_HANDLE::Kind::kContiguous, size, pages, p, length);
    // Pinning may move the pages first (out of movable memory), so the frames are read
    // after it.
    if (result == 0) result = PinRecord(record.get(), pageSize_);
    std::vector<uint64_t> frames(pages);
    if (result == 0) result = PhysicalPages(p, pages, frames.data());
    for (uint64_t i = 1; result == 0 && i < pages; ++i) {
        if (frames[i] != frames[0] + i * pageSize_) result = ENOMEM;
    }
    if (result == 0 && frames[0] > UINT32_MAX) result = KVH_ERR_TOO_WIDE;
    if (result != 0) {
        UnpinRecord(*record);
        munmap(p, length);
        return result;
    }
    *handle = Register(std::move(record));
    *first = p;
    *second = p;
    *physical = static_cast<uint32_t>(frames[0]);
    return 0;
}

int MemoryServices::ReleaseContiguous(KVH_HANDLE handle) {
    return ReleaseMapping(handle, KVH_MEMORY_HANDLE::Kind::kContiguous);
}

int MemoryServices::MapPhysical(uint64_t physical, uint32_t size, void** mapped) {
    if (!mapped) return KVH_ERR_NULL;
    if (size == 0 || physical + size < physical) return EINVAL;
    const uint64_t base = physical / pageSize_ * pageSize_;
    const uint64_t length = RoundUp(physical - base + size, pageSize_);
    if (base > static_cast<uint64_t>(INT64_MAX) - length) return EINVAL;
    if (devMem_.empty()) return EINVAL;  // a relative KVH_DEVMEM
    const int fd = open(devMem_.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) return errno;
    void* p =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    const int e = errno;
    close(fd);
    if (p == MAP_FAILED) return e;
    void* given = static_cast<uint8_t*>(p) + (physical - base);
    {
        std::lock_guard<std::mutex> g(Live().lock);
        Live().mappings[given] = {p, length};
    }
    *mapped = given;
    return 0;
}

int MemoryServices::UnmapPhysical(void* mapped) {
    if (!mapped) return KVH_ERR_NULL;
    std::lock_guard<std::mutex> g(Live().lock);
    auto it = Live().mappings.find(mapped);
    if (it == Live().mappings.end()) return EINVAL;
    if (munmap(it->second.first, it->second.second) != 0) return errno;
    Live().mappings.erase(it);
    return 0;
}

}  // namespace kvh
