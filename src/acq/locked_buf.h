// Memory a board reaches by DMA: allocated, locked or mapped by the driver, with its page
// table. Every buffer is a DMA target, so it stops its DMA users before it releases its
// memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acq/dma_target.h"
#include "acq/page_table.h"
#include "driver/driver_contract.h"

class LockedBuf : public DmaTarget {
public:
    ~LockedBuf() override;

    // Null for an empty buffer.
    const PageTable* GetPageTable() const { return pageTable_.get(); }
    void* GetUserAddress() const { return userAddress_; }
    void* GetSecondAddress() const { return secondAddress_; }
    DrvHandle GetHandle() const { return handle_; }
    uint64_t GetSize() const { return size_; }
    uint64_t GetAllocatedLength() const { return allocatedLength_; }
    uint64_t GetPageCount() const { return pageCount_; }
    uint64_t GetFirstPageOffset() const { return firstPageOffset_; }
    bool GetFlag() const { return flag_ != 0; }
    void SetFlag(bool flag) { flag_ = flag ? 1 : 0; }

protected:
    enum class Holding : uint8_t { Nothing, Contiguous, Lock, Mapping };

    LockedBuf() = default;
    // Gives back what the buffer holds: the table, then the memory. Safe to call twice.
    void Release() noexcept;

    DrvHandle handle_ = nullptr;
    void* secondAddress_ = nullptr;
    void* userAddress_ = nullptr;
    DrvHandle mappingHandle_ = nullptr;
    std::unique_ptr<PageTable> pageTable_;
    uint64_t size_ = 0;
    uint64_t allocatedLength_ = 0;
    uint64_t pageCount_ = 0;
    uint64_t firstPageOffset_ = 0;
    uint8_t flag_ = 0;
    Holding holding_ = Holding::Nothing;
};

// Common-buffer memory from the driver, whole pages; T is the page table kind.
template <typename T>
class LockedMem : public LockedBuf {
public:
    explicit LockedMem(uint64_t size);
    ~LockedMem() override;
};

// The caller's memory at `address`, locked.
template <typename T>
class LockedUserMem : public LockedBuf {
public:
    LockedUserMem(uint64_t size, void* address);
    ~LockedUserMem() override;
};

// The caller's memory, locked in pieces of at most 16 MiB; one table for all pieces.
template <typename T>
class LockedUserMemArray : public LockedBuf {
public:
    static constexpr uint64_t kPieceBytes = 16ull << 20;

    LockedUserMemArray(uint64_t size, void* address);
    ~LockedUserMemArray() override;

    size_t GetPieceCount() const { return pieces_.size(); }
    const LockedUserMem<T>& GetPiece(size_t i) const { return *pieces_[i]; }

private:
    std::vector<std::unique_ptr<LockedUserMem<T>>> pieces_;
};

// A physical range mapped into the process; physically contiguous, so its table is
// computed.
template <typename T>
class PhysMem : public LockedBuf {
public:
    PhysMem(uint64_t size, uint64_t physicalAddress, uint32_t bus);
    ~PhysMem() override;
};

// The memory of one DMA script.
class LockedMemBuf : public LockedMem<UnlockedPageTable> {
public:
    explicit LockedMemBuf(uint64_t size);
    ~LockedMemBuf() override;

    uint64_t GetSerial() const { return serial_; }
    bool GetScriptFlag() const { return scriptFlag_ != 0; }
    void SetScriptFlag(bool flag) { scriptFlag_ = flag ? 1 : 0; }

private:
    uint64_t serial_;
    uint8_t scriptFlag_ = 0;
};
