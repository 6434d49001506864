// The I/O virtual address space of a VFIO container, handed out to the memory the boards
// reach by DMA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// I/O virtual addresses of one container: first fit, page-aligned, below a limit, never
// at 0 and never in the interrupt window 0xFEE00000..0xFEFFFFFF that the IOMMU keeps for
// MSI.
class VfioIovaSpace {
public:
    explicit VfioIovaSpace(uint64_t pageSize) : page_(pageSize) {}
    // The ranges the IOMMU takes mappings in (first and last address of each, in order);
    // none known: any address.
    void SetValidRanges(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
        valid_ = std::move(ranges);
    }
    // False when no range of `size` bytes is free below `limit`.
    bool Allocate(uint64_t size, uint64_t limit, uint64_t* iova);
    void Release(uint64_t iova);
    size_t Count() const { return used_.size(); }

private:
    uint64_t page_;
    std::map<uint64_t, uint64_t> used_;  // start -> size
    std::vector<std::pair<uint64_t, uint64_t>> valid_;
};
