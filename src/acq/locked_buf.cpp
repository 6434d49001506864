/*
 * Obtains memory a board can reach from the driver, by allocation, by locking the caller's pages
 * or by mapping a physical range, and gives it a page table. The single-block constructors take
 * the memory, note in holding_ how to give it back, build the table and set the sizes last, so
 * Release can undo a failure halfway. LockedUserMemArray holds no memory itself; its pieces do.
 * Destruction stops the DMA users before the table and the memory go.
 */
#include "acq/locked_buf.h"

#include <atomic>
#include <new>

#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "driver/drv_functions.h"

namespace {
[[noreturn]] void Raise(int code, int line) { RaiseGrabberErr(code, "lockbuff", line); }

// The driver's page size; without a driver no buffer can be made at all.
uint64_t PageSize(int code, int line) {
    const int p = DrvGetSystemPageSize();
    if (p <= 0) Raise(code, line);
    return static_cast<uint64_t>(p);
}

constexpr uint32_t kInterfaceTypePci = 5;

// Next serial, shared by the whole process and counted from 0; atomic, so buffers made on
// different threads get different numbers.
std::atomic<uint64_t> g_scriptSerial{0};
}  // namespace

// ---- LockedBuf -----------------------------------------------------------------------

LockedBuf::~LockedBuf() {
    // Also runs when a derived constructor throws, because the base is already complete then;
    // holding_ tells Release whether anything is left to return.
    DisableUsers();
    Release();
}

void LockedBuf::Release() noexcept {
    pageTable_.reset();
    int result = 0;
    switch (holding_) {
        case Holding::Nothing:
            break;
        case Holding::Contiguous:
            result = DrvReleaseContiguousMemPointer(userAddress_, secondAddress_, handle_);
            break;
        case Holding::Lock:
            result = DrvUnlockMemory(handle_);
            break;
        case Holding::Mapping:
            result = DrvFreeMappedAddress(mappingHandle_);
            break;
    }
    // A destructor cannot raise: the failure is logged and the buffer forgotten.
    if (result != 0)
        LibraryLog().Trace(0, "lockbuff: memory of a released buffer could not be given back");
    // Makes a second call do nothing: a constructor that fails calls Release before raising, and
    // ~LockedBuf calls it again.
    holding_ = Holding::Nothing;
}

// ---- LockedMem -----------------------------------------------------------------------

template <typename T>
LockedMem<T>::LockedMem(uint64_t size) {
    if (size == 0) return;
    const uint64_t page = PageSize(-6, __LINE__);
    // Rounds up to whole pages: with 4096-byte pages, size 4096 gives 4095 / 4096 + 1 = 1 and size
    // 4097 gives 2. Size 0 must be out of the way first, as size - 1 would wrap.
    const uint64_t count = (size - 1) / page + 1;
    if (DrvGetContiguousMemPointer(size, &userAddress_, &secondAddress_, &handle_) != 0)
        Raise(-6, __LINE__);
    holding_ = Holding::Contiguous;
    try {
        pageTable_ = std::make_unique<T>(handle_, count);
    } catch (const std::bad_alloc&) {
        Release();
        Raise(-10, __LINE__);
    } catch (...) {
        // Errors other than bad_alloc keep their code, such as the -6 of a LockedPageTable that
        // gets no memory for its entries.
        Release();
        throw;
    }
    size_ = size;
    allocatedLength_ = count * page;
    pageCount_ = count;
}

template <typename T>
LockedMem<T>::~LockedMem() {
    DisableUsers();
}

// ---- LockedUserMem -------------------------------------------------------------------

template <typename T>
LockedUserMem<T>::LockedUserMem(uint64_t size, void* address) {
    if (size == 0) return;
    const uint64_t page = PageSize(0, __LINE__);
    const uint64_t a = reinterpret_cast<uint64_t>(address);
    const uint64_t offset = a % page;
    // Counted from the start of the first page: offset 4000 and size 200 with 4096-byte pages
    // touch (4000 + 199) / 4096 + 1 = 2 pages, though 200 bytes would fit in one.
    const uint64_t count = (offset + size - 1) / page + 1;
    if (DrvLockMemory(reinterpret_cast<void*>(a - offset), offset + size, &handle_) != 0)
        Raise(0, __LINE__);
    holding_ = Holding::Lock;
    try {
        pageTable_ = std::make_unique<T>(handle_, count);
    } catch (...) {
        // Unlike in LockedMem, any failure of the table is reported as -10.
        Release();
        Raise(-10, __LINE__);
    }
    userAddress_ = address;
    size_ = allocatedLength_ = size;
    pageCount_ = count;
    firstPageOffset_ = offset;
}

template <typename T>
LockedUserMem<T>::~LockedUserMem() {
    DisableUsers();
}

// ---- LockedUserMemArray --------------------------------------------------------------

template <typename T>
LockedUserMemArray<T>::LockedUserMemArray(uint64_t size, void* address) {
    if (size == 0) return;
    const uint64_t page = PageSize(0, __LINE__);
    const uint64_t a = reinterpret_cast<uint64_t>(address);
    const uint64_t offset = a % page;
    // Counted from the first page's start, like the pages: offset 100 and size 16 MiB give 2
    // pieces, the first 16 MiB - 100 bytes long and the second 100 bytes.
    const uint64_t pieces = (offset + size - 1) / kPieceBytes + 1;
    try {
        pieces_.reserve(pieces);
        uint64_t at = a;
        uint64_t rest = size;
        uint64_t total = 0;
        for (uint64_t i = 0; i < pieces; ++i) {
            // The first piece ends on a 16 MiB boundary counted from its first page, so
            // every later piece starts on a page and the tables join without overlap.
            const uint64_t room = i == 0 ? kPieceBytes - offset : kPieceBytes;
            const uint64_t length = rest < room ? rest : room;
            pieces_.push_back(
                std::make_unique<LockedUserMem<T>>(length, reinterpret_cast<void*>(at)));
            total += pieces_.back()->GetPageCount();
            at += length;
            rest -= length;
        }
        std::unique_ptr<uint64_t[]> joined(new uint64_t[total]);
        uint64_t n = 0;
        for (const auto& piece : pieces_) {
            const PageTable* t = piece->GetPageTable();
            for (uint64_t i = 0; i < t->Count(); ++i) joined[n++] = t->Entries()[i];
        }
        pageTable_ = std::make_unique<UnlockedPageTable>(joined.get(), total);
        pageCount_ = total;
    } catch (const std::bad_alloc&) {
        // Only bad_alloc is translated; an error raised by a piece passes through with its own
        // code, and the pieces already locked are unlocked as the member vector is destroyed.
        pieces_.clear();
        Raise(-10, __LINE__);
    }
    userAddress_ = address;
    size_ = allocatedLength_ = size;
    firstPageOffset_ = offset;
}

template <typename T>
LockedUserMemArray<T>::~LockedUserMemArray() {
    // The pieces are members and go before the base destructor runs: stop the users and
    // drop the table first.
    DisableUsers();
    pageTable_.reset();
    pieces_.clear();
}

// ---- PhysMem -------------------------------------------------------------------------

template <typename T>
PhysMem<T>::PhysMem(uint64_t size, uint64_t physicalAddress, uint32_t bus) {
    if (size == 0 && physicalAddress == 0 && bus == 0) return;
    const uint64_t page = PageSize(0, __LINE__);
    // Reached with a zero size but an address or bus given: only three zeros ask for an empty
    // buffer.
    if (size == 0) Raise(0, __LINE__);
    const uint64_t offset = physicalAddress % page;
    const uint64_t count = (offset + size - 1) / page + 1;
    if (DrvGetMappedAddress(bus, kInterfaceTypePci, 0, physicalAddress, size, &userAddress_,
                            &mappingHandle_) != 0)
        Raise(0, __LINE__);
    holding_ = Holding::Mapping;
    try {
        std::unique_ptr<uint64_t[]> entries(new uint64_t[count]);
        // Physical address 0x12345678 with 4096-byte pages has offset 0x678, so the entries run
        // 0x12345000, 0x12346000 and so on.
        for (uint64_t i = 0; i < count; ++i) entries[i] = physicalAddress - offset + i * page;
        pageTable_ = std::make_unique<T>(entries.get(), count);
    } catch (...) {
        Release();
        Raise(-10, __LINE__);
    }
    size_ = allocatedLength_ = size;
    pageCount_ = count;
    firstPageOffset_ = offset;
}

template <typename T>
PhysMem<T>::~PhysMem() {
    DisableUsers();
}

// ---- LockedMemBuf --------------------------------------------------------------------

LockedMemBuf::LockedMemBuf(uint64_t size)
    : LockedMem<UnlockedPageTable>(size), serial_(g_scriptSerial.fetch_add(1)) {}

LockedMemBuf::~LockedMemBuf() { DisableUsers(); }

// The template bodies live in this source file, so other sources can use just the two table kinds
// instantiated here.
template class LockedMem<UnlockedPageTable>;
template class LockedMem<LockedPageTable>;
template class LockedUserMem<UnlockedPageTable>;
template class LockedUserMem<LockedPageTable>;
template class LockedUserMemArray<UnlockedPageTable>;
template class LockedUserMemArray<LockedPageTable>;
template class PhysMem<UnlockedPageTable>;
template class PhysMem<LockedPageTable>;
