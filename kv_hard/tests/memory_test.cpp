// Memory: locking, page tables from a fake page map read back through a file standing in
// for physical memory, allocation, contiguous memory and mappings of physical ranges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kv_hard.h"
#include "test_support.h"

namespace kvhtest {
namespace {

// Bit 63 of a Linux page-map entry says that the page is in memory; the frame number sits in the
// low bits.
constexpr uint64_t kPresent = 1ull << 63;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Builds buffers whose physical addresses are known in advance. The same file pages back the
// buffer and serve as physical memory, so data written through the buffer can be found again at
// the address the library reports.
class Memory : public HardTest {
protected:
    // Maps page i of a new buffer onto page frames[i] of the physical-memory file and
    // writes the page-map entries that say so.
    uint8_t* MapBuffer(const std::vector<uint64_t>& frames) {
        const size_t length = frames.size() * kPage;
        // Reserves one unbroken address range first. The loop then replaces it page by page with
        // MAP_FIXED, which lets neighbouring pages use scattered frames.
        void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        const int fd = open((tmp_ / "physmem").c_str(), O_RDWR);
        // The fixture's file has 64 pages of 4096 bytes, so with that page size frames must stay
        // below 64; touching a page beyond the file's end would raise SIGBUS.
        for (size_t i = 0; i < frames.size(); ++i) {
            void* page = static_cast<uint8_t*>(base) + i * kPage;
            EXPECT_EQ(mmap(page, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                           static_cast<off_t>(frames[i] * kPage)),
                      page);
        }
        // The mappings stay valid after the descriptor is closed.
        close(fd);
        SetEntries(base, frames, kPresent);
        mappings_.emplace_back(base, length);
        return static_cast<uint8_t*>(base);
    }

    // The page map holds one 8-byte entry per virtual page, indexed by page number: with 4 KiB
    // pages, address 0x7000 is page 7, at offset 56. The file starts empty, and the skipped part
    // reads as zeros, meaning not present. Calling this again for the same address replaces the
    // entries.
    void SetEntries(const void* address, const std::vector<uint64_t>& frames, uint64_t flags) {
        const int fd = open((tmp_ / "pagemap").c_str(), O_WRONLY);
        const uint64_t first = reinterpret_cast<uintptr_t>(address) / kPage;
        for (size_t i = 0; i < frames.size(); ++i) {
            const uint64_t entry = flags | frames[i];
            EXPECT_EQ(pwrite(fd, &entry, 8, static_cast<off_t>((first + i) * 8)), 8);
        }
        close(fd);
    }

    void TearDown() override {
        for (auto [p, n] : mappings_) munmap(p, n);
        HardTest::TearDown();
    }

    std::vector<std::pair<void*, size_t>> mappings_;
};

TEST_F(Memory, LockedBufferReadsBackThroughPhysicalMemory) {
    const std::vector<uint64_t> frames = {40, 33, 50};
    uint8_t* buffer = MapBuffer(frames);
    uint8_t* start = buffer + 100;
    // Starts 100 bytes into the first page and ends 100 bytes before the end of the third, so all
    // three pages are touched though the size is under three pages.
    const uint32_t size = static_cast<uint32_t>(3 * kPage - 200);
    KVH_HANDLE handle = nullptr;
    ASSERT_EQ(kvH_LockMemory(start, size, &handle), 0);
    ASSERT_NE(handle, nullptr);
    // Filled after locking, through the buffer's own addresses; the loop below must find these
    // bytes through the physical ones.
    for (uint32_t i = 0; i < size; ++i) start[i] = static_cast<uint8_t>(i * 13 + 7);

    uint32_t entries[4] = {1, 2, 3, 4};
    EXPECT_EQ(kvH_CopyPageTable(handle, 4, entries), EINVAL);  // the buffer has 3 pages
    EXPECT_EQ(entries[0], 1u);
    ASSERT_EQ(kvH_CopyPageTable(handle, 3, entries), 0);
    // Entries are page starts without the offset of 100. With 4 KiB pages, frame 40 gives 0x28000.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i], frames[i] * kPage) << i;

    // Each page is mapped alone because the frames are not neighbours. With 4 KiB pages the pieces
    // are 3996, 4096 and 3996 bytes, together the locked 12088.
    for (size_t i = 0; i < 3; ++i) {
        const size_t from = i == 0 ? 100 : 0;  // offset in the page
        const size_t to = i == 2 ? kPage - 100 : kPage;
        void* mapped = nullptr;
        // The address need not be page-aligned: the returned pointer must already include the
        // offset, as the comparison relies on it.
        ASSERT_EQ(kvH_GetMappedAddress(0, 0, 0, entries[i] + from, static_cast<uint32_t>(to - from),
                                       &mapped),
                  0);
        EXPECT_EQ(std::memcmp(mapped, buffer + i * kPage + from, to - from), 0) << "page " << i;
        EXPECT_EQ(kvH_FreeMappedAddress(mapped), 0);
        EXPECT_EQ(kvH_FreeMappedAddress(mapped), EINVAL);  // already gone
    }

    uint32_t physical = 0;
    // One page past start is still 100 bytes into its page, so here the offset is kept, unlike in
    // the page table.
    ASSERT_EQ(kvH_GetPhysicalAddress(start + kPage, &physical), 0);
    EXPECT_EQ(physical, frames[1] * kPage + 100);
    EXPECT_EQ(kvH_GetPhysicalAddress(start, nullptr), KVH_ERR_NULL);

    EXPECT_EQ(kvH_UnlockMemory(handle), 0);
    EXPECT_EQ(kvH_UnlockMemory(handle), EINVAL);  // the handle is gone
    EXPECT_EQ(kvH_CopyPageTable(handle, 1, entries), EINVAL);
    EXPECT_EQ(kvH_UnlockMemory(nullptr), KVH_ERR_NULL);
}

// A frame above 4 GiB does not fit the caller's 32-bit entries: refused, entries kept.
TEST_F(Memory, AddressesBeyond32BitsAreRefusedNotCut) {
    uint8_t* buffer = MapBuffer({2, 3});
    KVH_HANDLE handle = nullptr;
    ASSERT_EQ(kvH_LockMemory(buffer, static_cast<uint32_t>(2 * kPage), &handle), 0);
    // Changed after locking, so the lock itself saw ordinary frames. With 4 KiB pages this frame
    // is at 0x123456000, which cut to 32 bits would look like the valid address 0x23456000.
    SetEntries(buffer + kPage, {0x123456}, kPresent);
    uint32_t entries[2] = {7, 7};
    EXPECT_EQ(kvH_CopyPageTable(handle, 2, entries), KVH_ERR_TOO_WIDE);
    // The first page alone would fit, but its entry stays 7 as well: the table is delivered whole
    // or not at all.
    EXPECT_EQ(entries[0], 7u);
    EXPECT_EQ(entries[1], 7u);
    uint32_t physical = 9;
    EXPECT_EQ(kvH_GetPhysicalAddress(buffer + kPage, &physical), KVH_ERR_TOO_WIDE);
    EXPECT_EQ(physical, 9u);
    EXPECT_EQ(kvH_UnlockMemory(handle), 0);
}

TEST_F(Memory, HiddenOrAbsentFramesAreNotAddresses) {
    uint8_t* buffer = MapBuffer({5, 6});
    struct Row {
        const char* what;
        uint64_t flags, frame;
        int result;
    };
    // Linux shows callers without the right a present page with frame number 0, so that pair means
    // no permission and not address 0. In the second row the frame number is there but must be
    // ignored, because the present bit is clear.
    const Row rows[] = {
        {"frame number hidden from the caller", kPresent, 0, EPERM},
        {"page not present", 0, 6, EFAULT},
    };
    for (const Row& row : rows) {
        SetEntries(buffer + kPage, {row.frame}, row.flags);
        uint32_t physical = 9;
        EXPECT_EQ(kvH_GetPhysicalAddress(buffer + kPage, &physical), row.result) << row.what;
        EXPECT_EQ(physical, 9u) << row.what;
    }
}

TEST_F(Memory, LockOfNothingGivesNoHandle) {
    // Starts as a non-null value so that the test can see the failed call clear it.
    KVH_HANDLE handle = reinterpret_cast<KVH_HANDLE>(1);
    uint8_t byte = 0;
    EXPECT_EQ(kvH_LockMemory(&byte, 0, &handle), KVH_ERR_NOT_LOCKED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(kvH_LockMemory(&byte, 1, nullptr), KVH_ERR_NULL);
}

TEST_F(Memory, AllocatedMemoryIsUsableAndFreedOnce) {
    void* a = nullptr;
    void* b = nullptr;
    KVH_HANDLE handle = nullptr;
    ASSERT_EQ(kvH_Alloc(5000, &a, &b, &handle), 0);
    EXPECT_EQ(a, b);
    // With 4 KiB pages, 5000 bytes become 8192, and writing to the very end shows that the second
    // page is usable throughout.
    std::memset(a, 0x5A, 2 * kPage);  // rounded up to whole pages
    KVH_HANDLE locked = nullptr;
    uint8_t byte = 0;
    ASSERT_EQ(kvH_LockMemory(&byte, 1, &locked), 0);
    // Lock handles and allocation handles are told apart. The refused call must leave the lock
    // alone, which the successful unlock on the next line confirms.
    EXPECT_EQ(kvH_Free(nullptr, nullptr, locked), EINVAL);  // not an allocation
    EXPECT_EQ(kvH_UnlockMemory(locked), 0);
    EXPECT_EQ(kvH_Free(a, b, handle), 0);
    EXPECT_EQ(kvH_Free(a, b, handle), EINVAL);
    EXPECT_EQ(kvH_Free(a, b, nullptr), KVH_ERR_NULL);
    EXPECT_EQ(kvH_Alloc(0, &a, &b, &handle), EINVAL);
    EXPECT_EQ(kvH_Alloc(4096, &a, nullptr, &handle), KVH_ERR_NULL);
    uint32_t pages = 0;
    EXPECT_EQ(kvH_NumOfFreePages(&pages), 0);
    EXPECT_GT(pages, 0u);
}

TEST_F(Memory, MappingNeedsRightsOnThePhysicalMemory) {
    // The temporary directory is open to other users, so the file's own mode has to keep them out.
    chmod((tmp_ / "physmem").c_str(), 0600);
    const int result = RunAsNobody([] {
        // The child inherits the library state set up before the drop. Closing and starting again
        // makes it open its files with the reduced rights.
        kvH_CloseDriverLib();
        kvH_InitDriverLib();
        void* mapped = reinterpret_cast<void*>(0x1234);
        const int r = kvH_GetMappedAddress(0, 0, 0, 0x2000, 16, &mapped);
        // Only one number comes back from the child, so a changed pointer is reported as -100,
        // which cannot be mistaken for an errno value.
        return mapped == reinterpret_cast<void*>(0x1234) ? r : -100;
    });
    EXPECT_EQ(result, EACCES);
    void* mapped = nullptr;
    EXPECT_EQ(kvH_GetMappedAddress(0, 0, 0, 0x2000, 0, &mapped), EINVAL);
    EXPECT_EQ(kvH_GetMappedAddress(0, 0, 0, 0x2000, 16, nullptr), KVH_ERR_NULL);
    EXPECT_EQ(kvH_FreeMappedAddress(nullptr), KVH_ERR_NULL);
}

// Contiguous memory needs the real frame numbers: callers without rights are refused;
// root gets memory whose physical address the page map confirms.
TEST_F(Memory, ContiguousMemoryOnTheRealPageMap) {
    setenv("KVH_PAGEMAP", "/proc/self/pagemap", 1);
    // The library has to be started again to take up the new page map path. TearDown removes the
    // variable, so later tests get the fake map back.
    Reinit();
    const int refused = RunAsNobody([] {
        void* first = nullptr;
        void* second = nullptr;
        uint32_t physical = 0;
        KVH_HANDLE handle = nullptr;
        const int r = kvH_GetContiguousMemPointer(8192, &first, &second, &physical, &handle);
        return (first || second || physical || handle) ? -100 : r;
    });
    EXPECT_EQ(refused, EPERM);

    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    void* first = nullptr;
    void* second = nullptr;
    uint32_t physical = 0;
    KVH_HANDLE handle = nullptr;
    const int r = kvH_GetContiguousMemPointer(8192, &first, &second, &physical, &handle);
    if (r == KVH_ERR_TOO_WIDE) {
        EXPECT_EQ(handle, nullptr);  // memory above 4 GiB: refused, not cut
        return;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(first, second);
    uint32_t second_page = 0;
    // The reported address covers only the start. Asking for the second page separately shows that
    // the two are physical neighbours.
    ASSERT_EQ(kvH_GetPhysicalAddress(static_cast<uint8_t*>(first) + kPage, &second_page), 0);
    EXPECT_EQ(second_page, physical + kPage);
    EXPECT_EQ(kvH_ReleaseContiguousMemPointer(handle), 0);
    EXPECT_EQ(kvH_ReleaseContiguousMemPointer(handle), EINVAL);
}

// The frame the kernel's page map gives for `address` now; 0 when hidden or absent.
uint64_t FrameOf(const void* address) {
    const int fd = open("/proc/self/pagemap", O_RDONLY);
    uint64_t entry = 0;
    const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / kPage * 8);
    const bool ok = fd >= 0 && pread(fd, &entry, 8, at) == 8;
    if (fd >= 0) close(fd);
    return ok && (entry & kPresent) ? entry & ((1ull << 55) - 1) : 0;
}

long LockedKilobytes() {
    const std::string status = ReadFile("/proc/self/status");
    const size_t at = status.find("VmLck:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A parent that writes after fork() would get a new copy of each copy-on-write page and
// leave the old frame to the child, so a page table handed out before is stale. Pinned
// memory keeps its frames; memory of the caller stays readable in the child, as a copy.
TEST_F(Memory, PinnedPagesKeepTheirFramesThroughFork) {
    kvh::SetPagePinner(nullptr);  // the system's pin
    const size_t size = 3 * kPage;
    void* allocated = nullptr;
    void* second = nullptr;
    KVH_HANDLE allocation = nullptr;
    const int r = kvH_Alloc(static_cast<uint32_t>(size), &allocated, &second, &allocation);
    if (r == KVH_ERR_NOT_PINNED) GTEST_SKIP() << "this kernel grants no pin (io_uring)";
    ASSERT_EQ(r, 0);
    auto* own = static_cast<uint8_t*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(own, MAP_FAILED);
    std::memset(own, 0x5A, size);
    KVH_HANDLE locked = nullptr;
    ASSERT_EQ(kvH_LockMemory(own, static_cast<uint32_t>(size), &locked), 0);
    if (FrameOf(own) == 0) GTEST_SKIP() << "the page map hides frame numbers (needs root)";

    std::memset(allocated, 0x11, size);
    std::vector<uint64_t> before;
    for (size_t i = 0; i < size; i += kPage) {
        before.push_back(FrameOf(static_cast<uint8_t*>(allocated) + i));
        before.push_back(FrameOf(own + i));
    }
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        char go = 0;
        if (read(toChild[0], &go, 1) != 1) _exit(2);
        _exit(own[0] == 0x5A && own[size - 1] == 0x5A ? 0 : 1);  // the child's copy
    }
    std::memset(allocated, 0x22, size);
    std::memset(own, 0x33, size);
    std::vector<uint64_t> after;
    for (size_t i = 0; i < size; i += kPage) {
        after.push_back(FrameOf(static_cast<uint8_t*>(allocated) + i));
        after.push_back(FrameOf(own + i));
    }
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(after, before);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);

    EXPECT_EQ(kvH_UnlockMemory(locked), 0);
    EXPECT_EQ(kvH_Free(allocated, second, allocation), 0);
    munmap(own, size);
}

// Without a pin the page table could go stale: the library refuses, and keeps nothing
// locked or mapped.
TEST_F(Memory, NoHandleWhenThePagesCannotBePinned) {
    pinner_.refuse = EPERM;
    const long locked = LockedKilobytes();
    void* first = nullptr;
    void* second = nullptr;
    uint32_t physical = 0;
    KVH_HANDLE handle = nullptr;
    EXPECT_EQ(kvH_Alloc(8192, &first, &second, &handle), KVH_ERR_NOT_PINNED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(first, nullptr);
    std::vector<uint8_t> buffer(3 * kPage);
    EXPECT_EQ(kvH_LockMemory(buffer.data(), 2 * kPage, &handle), KVH_ERR_NOT_PINNED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(kvH_GetContiguousMemPointer(4096, &first, &second, &physical, &handle),
              KVH_ERR_NOT_PINNED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(LockedKilobytes(), locked);

    // With a pin, each handle holds one until it is released.
    pinner_.refuse = 0;
    ASSERT_EQ(kvH_LockMemory(buffer.data(), 2 * kPage, &handle), 0);
    ASSERT_EQ(pinner_.pinned.size(), 1u);
    const auto range = pinner_.pinned.begin()->second;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(range.first),
              reinterpret_cast<uintptr_t>(buffer.data()) / kPage * kPage);
    EXPECT_GE(range.second, 2 * kPage);
    EXPECT_EQ(kvH_UnlockMemory(handle), 0);
    EXPECT_TRUE(pinner_.pinned.empty());
}

}  // namespace
}  // namespace kvhtest
