// Page tables: the physical address of every page of a buffer, in order, entry 0 being
// the page that holds the buffer's first byte.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/driver_contract.h"

class UnlockedPageTable;
template <typename T>
class LockedMem;

class PageTable {
public:
    PageTable() = default;
    virtual ~PageTable();
    PageTable(const PageTable&) = delete;
    PageTable& operator=(const PageTable&) = delete;

    // The page table of the memory that holds this table's entries; null when they are
    // not in memory a board can reach.
    virtual const PageTable* GetTablePages() const { return nullptr; }

    virtual const uint64_t* Entries() const = 0;
    virtual uint64_t Count() const = 0;
};

// Entries in the heap.
class UnlockedPageTable : public PageTable {
public:
    // The `count` entries of a driver allocation or lock. Raises -10 when the entries
    // cannot be had.
    UnlockedPageTable(DrvHandle handle, uint64_t count);
    // A copy of `count` entries.
    UnlockedPageTable(const uint64_t* entries, uint64_t count);
    ~UnlockedPageTable() override;

    const uint64_t* Entries() const override { return entries_.get(); }
    uint64_t Count() const override { return count_; }

private:
    std::unique_ptr<uint64_t[]> entries_;
    uint64_t count_ = 0;
};

// Entries in locked memory of their own, so a board can read the table by DMA.
class LockedPageTable : public PageTable {
public:
    // Raises -6 when the table's memory cannot be had, -10 when the entries cannot.
    LockedPageTable(DrvHandle handle, uint64_t count);
    LockedPageTable(const uint64_t* entries, uint64_t count);
    ~LockedPageTable() override;

    const PageTable* GetTablePages() const override;
    const uint64_t* Entries() const override;
    uint64_t Count() const override { return count_; }

private:
    std::unique_ptr<LockedMem<UnlockedPageTable>> block_;
    uint64_t count_ = 0;
};
