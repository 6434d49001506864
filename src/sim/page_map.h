// Physical address -> host memory, as the simulated boards' bus masters see it. Every
// access returns a status; an address outside the memory the simulated driver handed
// out is an error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PageMapStatus {
    Ok = 0,
    Unmapped,  // some byte of the range is not host memory known to the simulator
};

// One write of a batch: `count` pieces written one after the other from `physical` on
// (a DMA transfer whose bytes come from several camera lines).
struct PageMapPiece {
    const void* data;
    size_t length;
};
struct PageMapWrite {
    uint64_t physical;
    const PageMapPiece* pieces;
    size_t count;
};

// How a batch's bytes go to memory: through the processor's caches, or around them as
// a bus master's writes do (for frames too large to stay in the caches anyway).
enum class PageMapCopy { Cached, Streaming };

class PageMap {
public:
    virtual ~PageMap() = default;
    virtual PageMapStatus Read(uint64_t physical, void* data, size_t length) = 0;
    virtual PageMapStatus Write(uint64_t physical, const void* data, size_t length) = 0;
    // The writes in order, each all or nothing like Write; stops at the first that fails
    // and gives its index in `*failed` (`count` when all were made).
    virtual PageMapStatus WriteBatch(const PageMapWrite* writes, size_t count, size_t* failed,
                                     PageMapCopy copy) = 0;
};
