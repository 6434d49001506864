// Host memory as the simulated driver hands it out: common buffers, locked user memory
// and mappings of physical ranges, with invented page-aligned physical addresses, and
// the page map that turns those addresses back into host memory.
//
// Memory belongs to the process that asked for it, so this registry is per process (the
// boards' state is shared, their memory is not).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "driver/driver_contract.h"
#include "sim/page_map.h"

class SimMemory final : public PageMap {
public:
    static SimMemory& Instance();

    uint64_t PageSize() const { return pageSize_; }

    // Requests on descriptors (driver_contract.h). Each gives false and changes nothing
    // when the descriptor is not acceptable.
    bool Allocate(DrvDescriptor* d);  // in: length (whole pages); out: user, physical
    bool Free(const DrvDescriptor& d);
    bool Lock(DrvDescriptor* d);  // in: length (whole pages), page-aligned user
    bool Unlock(const DrvDescriptor& d);
    // Frame numbers of the allocation or lock, at most `capacity`; false for any other
    // descriptor.
    bool PageList(const DrvDescriptor& d, uint64_t* frames, size_t capacity, size_t* count);
    // Mapping of a physical range of host memory (a common buffer or locked pages, inside
    // one contiguous piece).
    bool MapMemory(DrvDescriptor* d);
    // Mapping whose user address the caller chose (a register window).
    bool RecordMapping(DrvDescriptor* d, uint64_t userAddress);
    bool Unmap(const DrvDescriptor& d);

    PageMapStatus Read(uint64_t physical, void* data, size_t length) override;
    PageMapStatus Write(uint64_t physical, const void* data, size_t length) override;
    PageMapStatus WriteBatch(const PageMapWrite* writes, size_t count, size_t* failed,
                             PageMapCopy copy) override;

    // Counts of live objects, for tests.
    size_t LiveHandles();
    size_t MappedBytes();

private:
    SimMemory();

    enum class Kind : uint8_t { Common, Lock, Mapping };
    struct Record {
        Kind kind;
        uint64_t user;
        uint64_t length;
        std::vector<uint64_t> frames;  // Common, Lock
    };
    struct Range {
        uint64_t length;
        uint8_t* host;
    };

    bool Check(const DrvDescriptor& d, Kind kind, Record** record);
    void Stamp(DrvDescriptor* d, uint64_t id);
    // First-fit run of `count` frames, or 0.
    uint64_t TakeFrames(uint64_t count);
    void ReturnFrames(uint64_t first, uint64_t count);
    void AddRange(uint64_t physical, uint64_t length, uint8_t* host);
    void DropRanges(const Record& r);
    template <typename Copy>
    PageMapStatus Walk(uint64_t physical, size_t length, Copy copy);

    const uint64_t pageSize_;
    std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Record> records_;
    std::map<uint64_t, Range> ranges_;         // by physical start
    std::map<uint64_t, uint64_t> freeFrames_;  // first frame -> count
};
