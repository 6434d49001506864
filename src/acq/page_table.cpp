/*
 * Builds the list of page addresses behind a buffer, copied either from the driver by handle or
 * from an array the caller has computed. One kind keeps the entries in the heap, the other in a
 * driver allocation that has a page table of its own, so a board can fetch the list by DMA. Both
 * refuse a count of 0 with -10.
 */
#include "acq/page_table.h"

#include <cstring>
#include <new>

#include "acq/locked_buf.h"
#include "base/grabber_err.h"
#include "driver/drv_functions.h"

namespace {
[[noreturn]] void Raise(int code, int line) { RaiseGrabberErr(code, "lockbuff", line); }
}  // namespace

PageTable::~PageTable() = default;

UnlockedPageTable::UnlockedPageTable(DrvHandle handle, uint64_t count) : count_(count) {
    if (count == 0) Raise(-10, __LINE__);
    // nothrow turns a failed allocation into -10 instead of bad_alloc.
    entries_.reset(new (std::nothrow) uint64_t[count]);
    if (!entries_) Raise(-10, __LINE__);
    // A table whose entries the driver did not fill is never handed out.
    if (DrvCopyPageTable(handle, count, entries_.get()) != 0) Raise(-10, __LINE__);
}

UnlockedPageTable::UnlockedPageTable(const uint64_t* entries, uint64_t count) : count_(count) {
    if (count == 0) Raise(-10, __LINE__);
    entries_.reset(new (std::nothrow) uint64_t[count]);
    if (!entries_) Raise(-10, __LINE__);
    std::memcpy(entries_.get(), entries, count * sizeof(uint64_t));
}

UnlockedPageTable::~UnlockedPageTable() = default;

LockedPageTable::LockedPageTable(DrvHandle handle, uint64_t count) : count_(count) {
    if (count == 0) Raise(-10, __LINE__);
    // The block's own table is the heap kind, which ends the nesting; 600 entries take 4800 bytes,
    // two pages of 4096.
    block_ = std::make_unique<LockedMem<UnlockedPageTable>>(count * sizeof(uint64_t));
    auto* entries = static_cast<uint64_t*>(block_->GetUserAddress());
    if (DrvCopyPageTable(handle, count, entries) != 0) Raise(-10, __LINE__);
}

LockedPageTable::LockedPageTable(const uint64_t* entries, uint64_t count) : count_(count) {
    if (count == 0) Raise(-10, __LINE__);
    block_ = std::make_unique<LockedMem<UnlockedPageTable>>(count * sizeof(uint64_t));
    std::memcpy(block_->GetUserAddress(), entries, count * sizeof(uint64_t));
}

LockedPageTable::~LockedPageTable() = default;

const PageTable* LockedPageTable::GetTablePages() const { return block_->GetPageTable(); }

const uint64_t* LockedPageTable::Entries() const {
    return static_cast<const uint64_t*>(block_->GetUserAddress());
}
