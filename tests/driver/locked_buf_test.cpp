// Locked memory buffers, their page tables and the stopping of DMA users before memory
// is released.
#include "acq/locked_buf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "sim/sim_memory.h"

namespace {
// The page size is asked of the system, so lengths and offsets written in terms of it follow the
// host instead of a fixed 4096.
uint64_t Page() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// Plays the part of memory that a caller owns and a buffer only locks. The destructor unmaps it,
// so a Mapping has to be declared before the buffer that uses it: destruction in reverse order
// then unlocks the pages before they go.
class Mapping {
public:
    explicit Mapping(uint64_t bytes) : bytes_(bytes) {
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Mapping() { munmap(base_, bytes_); }
    uint8_t* Base() const { return base_; }

private:
    uint64_t bytes_;
    uint8_t* base_;
};

// Runs `make` and turns a raised GrabberErr into its code. The value 1 is reserved for "no error",
// which lets tests that expect code 0 tell a raised error from success. Other exception types pass
// through and fail the test.
template <typename Make>
int RaisedCode(Make make, std::string* file = nullptr) {
    try {
        make();
    } catch (const GrabberErr& err) {
        // Written only when an error was caught, so the caller's string keeps its old value
        // otherwise.
        if (file) *file = err.file;
        return err.code;
    }
    return 1;  // nothing raised
}

TEST(LockedMem, OneByteCoversOnePage) {
    LockedMem<UnlockedPageTable> m(1);
    ASSERT_NE(m.GetPageTable(), nullptr);
    // Page count and allocated length round up to a whole page, while GetSize keeps the one byte
    // that was asked for.
    EXPECT_EQ(m.GetPageCount(), 1u);
    EXPECT_EQ(m.GetAllocatedLength(), Page());
    EXPECT_EQ(m.GetSize(), 1u);
    EXPECT_EQ(m.GetFirstPageOffset(), 0u);
    EXPECT_EQ(m.GetPageTable()->Count(), 1u);
    // An entry is the page-aligned physical address; the offset into the first page is reported
    // separately by GetFirstPageOffset.
    EXPECT_EQ(m.GetPageTable()->Entries()[0] % Page(), 0u);
    EXPECT_EQ(m.GetPageTable()->GetTablePages(), nullptr);
}

TEST(LockedMem, PageTableMapsBackToTheBuffersBytes) {
    LockedMem<UnlockedPageTable> m(3 * Page());
    auto* bytes = static_cast<uint8_t*>(m.GetUserAddress());
    // Each page gets its own value (0x30, 0x31, 0x32), so two swapped entries would be noticed.
    // The write goes through the user address and the read below through the physical one, which
    // ties the two views together.
    for (uint64_t i = 0; i < 3; ++i) bytes[i * Page() + 7] = static_cast<uint8_t>(0x30 + i);
    for (uint64_t i = 0; i < 3; ++i) {
        uint8_t b = 0;
        ASSERT_EQ(SimMemory::Instance().Read(m.GetPageTable()->Entries()[i] + 7, &b, 1),
                  PageMapStatus::Ok);
        EXPECT_EQ(b, 0x30 + i);
    }
}

TEST(LockedMem, LockedTableLivesInMemoryTheBoardCanRead) {
    LockedMem<LockedPageTable> m(5 * Page());
    const PageTable* table = m.GetPageTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->Count(), 5u);
    const PageTable* pages = table->GetTablePages();
    ASSERT_NE(pages, nullptr);
    // Read the table as the board would: by DMA from its own page.
    uint64_t viaDma[5];
    // Five entries of 8 bytes are 40 bytes, so the whole table lies on its first page and one read
    // from that page's address covers it.
    ASSERT_EQ(SimMemory::Instance().Read(pages->Entries()[0], viaDma, sizeof viaDma),
              PageMapStatus::Ok);
    EXPECT_EQ(std::memcmp(viaDma, table->Entries(), sizeof viaDma), 0);
}

TEST(LockedUserMem, EightKiBAtOffsetHundredHasThreePages) {
    Mapping mem(4 * Page());
    LockedUserMem<UnlockedPageTable> m(8192, mem.Base() + 100);
    // With 4096-byte pages the last byte is at 100 + 8192 - 1 = 8291, and 8291 / 4096 = 2, so
    // pages 0 to 2 are touched: one more than the size alone would need.
    EXPECT_EQ(m.GetPageCount(), 3u);
    EXPECT_EQ(m.GetFirstPageOffset(), 100u);
    EXPECT_EQ(m.GetSize(), 8192u);
    // Memory supplied by the caller is not rounded up, unlike the page-sized allocation of
    // LockedMem.
    EXPECT_EQ(m.GetAllocatedLength(), 8192u);
    EXPECT_EQ(m.GetUserAddress(), mem.Base() + 100);
    ASSERT_EQ(m.GetPageTable()->Count(), 3u);
    // Entry 0 is the page that holds the first byte.
    mem.Base()[100] = 0xC3;
    uint8_t b = 0;
    ASSERT_EQ(SimMemory::Instance().Read(m.GetPageTable()->Entries()[0] + 100, &b, 1),
              PageMapStatus::Ok);
    EXPECT_EQ(b, 0xC3);
}

TEST(LockedUserMem, LockFailureRaisesCodeZeroFromLockbuff) {
    // Mapping a page and unmapping it again yields a well-formed address with nothing behind it,
    // so locking has to fail.
    void* gone = mmap(nullptr, Page(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    munmap(gone, Page());
    std::string file;
    // The constructor itself raises, so no object exists afterwards and there is nothing to
    // unlock.
    EXPECT_EQ(RaisedCode([&] { LockedUserMem<UnlockedPageTable> m(16, gone); }, &file), 0);
    EXPECT_EQ(file, "lockbuff");
}

TEST(LockedUserMemArray, FortyMiBHasThreePiecesAndOneTable) {
    const uint64_t size = 40ull << 20;
    Mapping mem(size);
    // Handles are compared with this starting count, so handles that other code already holds do
    // not disturb the test.
    const size_t handlesBefore = SimMemory::Instance().LiveHandles();
    {
        LockedUserMemArray<UnlockedPageTable> m(size, mem.Base());
        ASSERT_EQ(m.GetPieceCount(), 3u);
        EXPECT_EQ(m.GetPiece(0).GetSize(), 16ull << 20);
        EXPECT_EQ(m.GetPiece(1).GetSize(), 16ull << 20);
        EXPECT_EQ(m.GetPiece(2).GetSize(), 8ull << 20);
        EXPECT_EQ(m.GetPiece(1).GetUserAddress(), mem.Base() + (16ull << 20));
        // The array has no single handle to offer: each piece holds its own, which is why the live
        // count rises by three below.
        EXPECT_EQ(m.GetHandle(), nullptr);
        EXPECT_EQ(m.GetSecondAddress(), nullptr);
        // With 4096-byte pages this is 41943040 / 4096 = 10240 entries; the mapping starts on a
        // page boundary, so no extra page is needed.
        const uint64_t expected = size / 4096 * (4096 / Page());
        ASSERT_EQ(m.GetPageCount(), expected);
        ASSERT_EQ(m.GetPageTable()->Count(), expected);
        // The joined table is the pieces' tables in order.
        uint64_t n = 0;
        for (size_t p = 0; p < m.GetPieceCount(); ++p) {
            const PageTable* t = m.GetPiece(p).GetPageTable();
            for (uint64_t i = 0; i < t->Count(); ++i, ++n)
                ASSERT_EQ(m.GetPageTable()->Entries()[n], t->Entries()[i]) << n;
        }
        EXPECT_EQ(SimMemory::Instance().LiveHandles(), handlesBefore + 3);
    }
    EXPECT_EQ(SimMemory::Instance().LiveHandles(), handlesBefore);
}

TEST(LockedUserMemArray, UnalignedStartEndsTheFirstPieceOnA16MiBBoundary) {
    const uint64_t size = 20ull << 20;
    Mapping mem(size + Page());
    const uint64_t o = 100;
    LockedUserMemArray<UnlockedPageTable> m(size, mem.Base() + o);
    ASSERT_EQ(m.GetPieceCount(), 2u);
    // The first piece is shortened by the offset, to 16777216 - 100 = 16777116 bytes. The second
    // then starts on a page boundary, so no page is shared by two pieces or listed twice in the
    // joined table.
    EXPECT_EQ(m.GetPiece(0).GetSize(), (16ull << 20) - o);
    EXPECT_EQ(m.GetPiece(1).GetFirstPageOffset(), 0u);
    // With 4096-byte pages: (100 + 20971520 - 1) / 4096 + 1 = 5121, one page more than an aligned
    // start would take.
    EXPECT_EQ(m.GetPageCount(), (o + size - 1) / Page() + 1);
    EXPECT_EQ(m.GetFirstPageOffset(), o);
}

TEST(PhysMem, MappedRangeHasAComputedContiguousTable) {
    LockedMem<UnlockedPageTable> backing(4 * Page());
    // Starts 40 bytes into the second page of real simulated memory. The Page() + 100 bytes from
    // there end 140 bytes into the following page, hence two entries.
    const uint64_t physical = backing.GetPageTable()->Entries()[1] + 40;
    PhysMem<LockedPageTable> m(Page() + 100, physical, 0);
    EXPECT_EQ(m.GetPageCount(), 2u);
    EXPECT_EQ(m.GetFirstPageOffset(), 40u);
    EXPECT_EQ(m.GetPageTable()->Entries()[0], physical - 40);
    // The second entry is the first plus one page, not a lookup in the table of `backing`.
    EXPECT_EQ(m.GetPageTable()->Entries()[1], physical - 40 + Page());
    EXPECT_EQ(m.GetUserAddress(), static_cast<uint8_t*>(backing.GetUserAddress()) + Page() + 40);
}

TEST(PhysMem, UnmappableRangeRaisesCodeZero) {
    EXPECT_EQ(RaisedCode([] { PhysMem<LockedPageTable> m(4096, 0x1000, 0); }), 0);
}

TEST(LockedBuf, EmptyBuffersHaveNoTableAndAreNotInUse) {
    LockedMem<UnlockedPageTable> a(0);
    LockedUserMem<UnlockedPageTable> b(0, nullptr);
    LockedUserMemArray<UnlockedPageTable> c(0, nullptr);
    PhysMem<LockedPageTable> d(0, 0, 0);
    LockedMemBuf e(0);
    // Zero length must construct without raising for each of these types, and the base class view
    // must then report nulls and zeros.
    for (const LockedBuf* buf : std::vector<const LockedBuf*>{&a, &b, &c, &d, &e}) {
        EXPECT_EQ(buf->GetPageTable(), nullptr);
        EXPECT_FALSE(buf->IsInUse());
        EXPECT_EQ(buf->GetUserAddress(), nullptr);
        EXPECT_EQ(buf->GetPageCount(), 0u);
    }
}

TEST(LockedBuf, ScriptBuffersAreNumberedInOrder) {
    LockedMemBuf a(16);
    LockedMemBuf b(16);
    EXPECT_EQ(b.GetSerial(), a.GetSerial() + 1);
}

// Records the order of Disable calls and checks that the buffer's memory is still there
// when each one runs.
class RecordingDisable : public DmaDisable {
public:
    RecordingDisable(int id, std::vector<int>* log, uint64_t physical)
        : id_(id), log_(log), physical_(physical) {}
    void Disable() override {
        uint8_t b = 0;
        // The DMA read succeeds only while the page is still mapped, so the flag shows whether
        // this call came before the release. It also stays false if Disable never ran.
        memoryPresent_ = SimMemory::Instance().Read(physical_, &b, 1) == PageMapStatus::Ok;
        log_->push_back(id_);
    }
    bool memoryPresent_ = false;

private:
    int id_;
    // Borrowed, so the log must outlive the object.
    std::vector<int>* log_;
    uint64_t physical_;
};

TEST(DmaTarget, DestructionDisablesUsersNewestFirstBeforeMemoryGoes) {
    std::vector<int> log;
    auto buffer = std::make_unique<LockedMem<UnlockedPageTable>>(2 * Page());
    // Copied out now because the table goes away with the buffer.
    const uint64_t physical = buffer->GetPageTable()->Entries()[0];
    RecordingDisable first(1, &log, physical);
    RecordingDisable second(2, &log, physical);
    first.AttachTo(buffer.get());
    second.AttachTo(buffer.get());
    EXPECT_TRUE(buffer->IsInUse());
    buffer.reset();
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_TRUE(first.memoryPresent_);
    EXPECT_TRUE(second.memoryPresent_);
    // The users live on the stack and outlast the buffer, so they must not keep a pointer to it.
    EXPECT_EQ(first.Target(), nullptr);
    EXPECT_EQ(second.Target(), nullptr);
    uint8_t b = 0;
    // Confirms that the memory really went, without which the memoryPresent_ checks would prove
    // nothing.
    EXPECT_EQ(SimMemory::Instance().Read(physical, &b, 1), PageMapStatus::Unmapped);
}

TEST(DmaTarget, PiecedBufferStopsUsersBeforeItsPiecesUnlock) {
    std::vector<int> log;
    Mapping mem(Page());
    auto buffer = std::make_unique<LockedUserMemArray<UnlockedPageTable>>(Page(), mem.Base());
    RecordingDisable user(1, &log, buffer->GetPageTable()->Entries()[0]);
    user.AttachTo(buffer.get());
    // Members of a derived class are destroyed before its base destructor runs, so a stop made
    // only in the base would come after the pieces had unlocked.
    buffer.reset();
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_TRUE(user.memoryPresent_);
}

TEST(DmaTarget, AttachMovesAUserAndDetachUnlinksIt) {
    LockedMem<UnlockedPageTable> a(16), b(16);
    std::vector<int> log;
    RecordingDisable user(1, &log, 0);
    user.AttachTo(&a);
    EXPECT_TRUE(a.IsInUse());
    // No Detach is needed first: attaching to `b` also takes the user off the list of `a`.
    user.AttachTo(&b);
    EXPECT_FALSE(a.IsInUse());
    EXPECT_TRUE(b.IsInUse());
    EXPECT_EQ(user.Target(), &b);
    user.Detach();
    EXPECT_FALSE(b.IsInUse());
    EXPECT_EQ(user.Target(), nullptr);
}

TEST(DmaTarget, ListOwnedUsersAreDeletedAndChannelDisableClearsItsPointer) {
    auto buffer = std::make_unique<LockedMem<UnlockedPageTable>>(16);
    LockedBuf* assigned = buffer.get();
    auto* owned = new ChannelDisable(&assigned);
    // Hands deletion to the buffer's list. The object must therefore come from `new`, and must not
    // be touched after the buffer is reset.
    owned->SetOwnedByList(true);
    owned->AttachTo(buffer.get());
    buffer.reset();  // the sanitizer build sees a leak if `owned` survives
    // ChannelDisable was given the address of `assigned`, so it can null the owner's pointer
    // before that would point at a destroyed buffer.
    EXPECT_EQ(assigned, nullptr);
}
}  // namespace
