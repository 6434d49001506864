// Memory services: allocated, locked and physically contiguous memory with their
// handles, page tables from the kernel's page map, and mappings of physical ranges
// through the physical-memory device. Results: 0, an errno, or a KVH_ERR_* code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kv_hard.h"

// The record behind a KVH_HANDLE. Handles are checked against the live ones, so a freed
// or foreign pointer is refused instead of being followed.
struct KVH_MEMORY_HANDLE {
    enum class Kind { kAllocated, kLocked, kContiguous };
    Kind kind = Kind::kAllocated;
    uint64_t size = 0;   // bytes asked for (allocations: whole pages)
    uint64_t pages = 0;  // pages the range touches
    void* address = nullptr;
    void* mapBase = nullptr;  // what the library mapped and unmaps (allocations)
    size_t mapLength = 0;
    int pin = -1;  // what the page pinner gave for the range
};

namespace kvh {

// Keeps the physical pages of a range where they are until Unpin. mlock alone does not:
// a parent that writes after fork() gets a new copy of each page, and compaction,
// NUMA balancing or memory hot-unplug move locked pages. The system pinner registers the
// range as io_uring fixed buffers, the one long-term pin (FOLL_LONGTERM) the kernel
// grants without a driver of its own: pinned pages are neither migrated nor given to a
// child by fork (the child gets the copy). Replaceable, so tests that stand a file in
// for physical memory need no io_uring.
class PagePinner {
public:
    virtual ~PagePinner() = default;
    // 0 with a token for Unpin, else the errno of the refusal.
    virtual int Pin(void* begin, size_t length, int* token) = 0;
    virtual void Unpin(int token) = 0;
};

PagePinner& CurrentPagePinner();
// Installs `pinner` (null: the system one) and returns the one it replaces.
PagePinner* SetPagePinner(PagePinner* pinner);

class MemoryServices {
public:
    MemoryServices(std::string pageMapPath, std::string devMemPath, uint32_t pageSize);

    int NumOfFreePages(uint32_t* count) const;
    int Alloc(uint32_t size, void** address, void** address2, KVH_HANDLE* handle);
    int Free(KVH_HANDLE handle);
    int Lock(void* address, uint32_t size, KVH_HANDLE* handle);
    int Unlock(KVH_HANDLE handle);
    int CopyPageTable(KVH_HANDLE handle, uint32_t count, uint32_t* entries);
    int PhysicalAddress(void* address, uint32_t* physical);
    int GetContiguous(uint32_t size, void** first, void** second, uint32_t* physical,
                      KVH_HANDLE* handle);
    int ReleaseContiguous(KVH_HANDLE handle);
    int MapPhysical(uint64_t physical, uint32_t size, void** mapped);
    int UnmapPhysical(void* mapped);

    // Physical addresses of the `count` pages from the one holding `address`.
    int PhysicalPages(const void* address, uint64_t count, uint64_t* pages) const;

private:
    std::string pageMap_;
    std::string devMem_;
    uint64_t pageSize_;
};

}  // namespace kvh
