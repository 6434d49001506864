// The free functions over the driver interface: page arithmetic of locks and
// allocations, waits, and the behaviour without a driver.
#include "driver/drv_functions.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "driver/device_channel.h"
#include "driver/device_node.h"
#include "driver/win_driver_interface.h"
#include "platform/hr_counter.h"
#include "sim/sim_channel.h"
#include "sim_fixture.h"
#include "test_util.h"

namespace {
uint64_t Page() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// Two mapped pages, page-aligned.
class TwoPages {
public:
    // The mapping starts on a page boundary, so Base() + Page() - 1 is the last byte of the first
    // page and the byte after it belongs to the second.
    TwoPages() {
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, 2 * Page(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~TwoPages() { munmap(base_, 2 * Page()); }
    uint8_t* Base() const { return base_; }

private:
    uint8_t* base_;
};

TEST(DrvFunctions, PageSizeIsTheSystemPageSize) {
    EXPECT_EQ(DrvGetSystemPageSize(), static_cast<int>(Page()));
}

// A lock is widened to whole pages: the address goes down to the page start and the length up.
// With 4096-byte pages, one byte at offset 4095 ends exactly at 4096, so it must not spill into a
// second page.
TEST(DrvFunctions, LockOfTheLastByteOfAPageCoversOnePage) {
    TwoPages mem;
    DrvHandle h = nullptr;
    ASSERT_EQ(DrvLockMemory(mem.Base() + Page() - 1, 1, &h), 0);
    EXPECT_EQ(h->length, Page());
    EXPECT_EQ(h->userAddress, reinterpret_cast<uint64_t>(mem.Base()));
    uint64_t table[1];
    ASSERT_EQ(DrvCopyPageTable(h, 1, table), 0);
    // The table handed out here holds page-multiple addresses, whereas the raw page list request
    // gives frame numbers.
    EXPECT_EQ(table[0] % Page(), 0u);
    // Asking for more entries than the lock has pages fails rather than hand out
    // unfilled entries.
    uint64_t two[2];
    EXPECT_EQ(DrvCopyPageTable(h, 2, two), -1);
    EXPECT_EQ(DrvUnlockMemory(h), 0);
}

// Bytes 4095 and 4096 lie in different pages, so two bytes need a two-page lock. The entries must
// differ but need not be neighbours, since user memory can be scattered physically.
TEST(DrvFunctions, LockOfTwoBytesAcrossABoundaryCoversTwoPages) {
    TwoPages mem;
    DrvHandle h = nullptr;
    ASSERT_EQ(DrvLockMemory(mem.Base() + Page() - 1, 2, &h), 0);
    EXPECT_EQ(h->length, 2 * Page());
    uint64_t table[2];
    ASSERT_EQ(DrvCopyPageTable(h, 2, table), 0);
    EXPECT_EQ(table[0] % Page(), 0u);
    EXPECT_EQ(table[1] % Page(), 0u);
    EXPECT_NE(table[0], table[1]);
    EXPECT_EQ(DrvUnlockMemory(h), 0);
}

TEST(DrvFunctions, LockOfUnmappedMemoryFailsAndLeavesNoHandle) {
    // Mapping a page and unmapping it again gives an address that was valid a moment ago and now
    // has nothing behind it.
    void* p = mmap(nullptr, Page(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    munmap(p, Page());
    DrvHandle h = nullptr;
    EXPECT_EQ(DrvLockMemory(p, 16, &h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(DrvLockMemory(nullptr, 0, &h), -1);
}

TEST(DrvFunctions, OneByteAllocationIsOnePageWithPageMultipleAddresses) {
    void* user = nullptr;
    void* second = nullptr;
    DrvHandle h = nullptr;
    ASSERT_EQ(DrvGetContiguousMemPointer(1, &user, &second, &h), 0);
    EXPECT_EQ(h->length, Page());
    EXPECT_NE(user, nullptr);
    // Both pointers give the same address, and the release takes both together with the handle.
    EXPECT_EQ(user, second);
    static_cast<uint8_t*>(user)[Page() - 1] = 0x5A;  // the whole page is usable
    uint64_t table[1];
    ASSERT_EQ(DrvCopyPageTable(h, 1, table), 0);
    EXPECT_EQ(table[0] % Page(), 0u);
    EXPECT_EQ(DrvReleaseContiguousMemPointer(user, second, h), 0);
}

TEST(DrvFunctions, MultiPageAllocationListsEveryPageAsAPageMultiple) {
    void* user = nullptr;
    void* second = nullptr;
    DrvHandle h = nullptr;
    // With 4096-byte pages this asks for 20470 bytes, which round up to 20480, five whole pages.
    ASSERT_EQ(DrvGetContiguousMemPointer(5 * Page() - 10, &user, &second, &h), 0);
    uint64_t table[5];
    ASSERT_EQ(DrvCopyPageTable(h, 5, table), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(table[i] % Page(), 0u);
        if (i > 0) {
            EXPECT_EQ(table[i], table[i - 1] + Page()) << "common buffers are contiguous";
        }
    }
    EXPECT_EQ(DrvReleaseContiguousMemPointer(user, second, h), 0);
}

// Zero is refused instead of being rounded up to a page, and the handle stays null.
TEST(DrvFunctions, ZeroByteAllocationFails) {
    void* user = nullptr;
    void* second = nullptr;
    DrvHandle h = nullptr;
    EXPECT_EQ(DrvGetContiguousMemPointer(0, &user, &second, &h), -1);
    EXPECT_EQ(h, nullptr);
}

TEST(DrvFunctions, MappingOutsideAnyBoardOrMemoryFails) {
    void* user = nullptr;
    DrvHandle h = nullptr;
    EXPECT_EQ(DrvGetMappedAddress(0, 5, 0, 0x1000, 0x1000, &user, &h), -1);
    EXPECT_EQ(h, nullptr);
    // Starting inside BAR0 but running past its end.
    EXPECT_EQ(DrvGetMappedAddress(0, 5, 0, 0xF8000800, 0x1000, &user, &h), -1);
}

// These slots report -4, so a caller can tell an unsupported call from the ordinary failure code
// -1.
TEST(DrvFunctions, UnsupportedUpperSlotsGiveMinusFour) {
    ASSERT_NE(DrvInterface(), nullptr);
    EXPECT_EQ(DrvInterface()->Unsupported14(), -4);
    EXPECT_EQ(DrvInterface()->Unsupported15(), -4);
}

TEST(DrvFunctions, DriverVersionIsTheSimulatorsOwn) {
    int major = -1, minor = -1, build = -1;
    ASSERT_EQ(DrvDriverFileVersion(&major, &minor, &build), 0);
    EXPECT_EQ(major, kSimDriverMajor);
    EXPECT_EQ(minor, kSimDriverMinor);
    EXPECT_EQ(build, kSimDriverBuild);
}

// Only lower bounds are checked, because the scheduler may wake the thread late by any amount. The
// middle reading ends the first wait and starts the second.
TEST(DrvFunctions, WaitsLastAtLeastTheirTime) {
    int64_t t0 = 0, t1 = 0, t2 = 0;
    ASSERT_TRUE(QueryCounter(&t0));
    EXPECT_EQ(DrvWait_ms(3), 0);
    ASSERT_TRUE(QueryCounter(&t1));
    EXPECT_EQ(DrvWait_us(250), 0);
    ASSERT_TRUE(QueryCounter(&t2));
    // Turns the wait into counter ticks: at a frequency of 1000000000 the 3 ms are 3000000 ticks
    // and the 250 us below are 250000.
    EXPECT_GE(t1 - t0, 3 * CounterFrequency() / 1000);
    EXPECT_GE(t2 - t1, 250 * CounterFrequency() / 1000000);
}

TEST(DrvFunctions, InitIsIdempotentAndExitRemovesTheInterface) {
    CWinDriverInterface* before = DrvInterface();
    ASSERT_NE(before, nullptr);
    // A repeated init reports success and must keep the same object, so pointers obtained earlier
    // stay good until DrvExit.
    EXPECT_EQ(DrvInit(3), 0);
    EXPECT_EQ(DrvInterface(), before);
    EXPECT_EQ(DrvExit(), 0);
    EXPECT_EQ(DrvInterface(), nullptr);
    EXPECT_EQ(DrvInit(9), -1) << "only nine driver names";
    EXPECT_EQ(DrvInterface(), nullptr);
    // The tests share one process-wide interface, so it is put back for those that run later.
    EXPECT_EQ(DrvInit(3), 0);
    EXPECT_NE(DrvInterface(), nullptr);
}

// With no driver every free function gives -1 and the waits return at once: an hour's
// wait that really waited would end the test program by its time-out.
TEST(DrvFunctions, WithoutADriverEveryFunctionGivesMinusOne) {
    setenv("KVVIX716_DEVICE", "none", 1);
    // The exit must come first: an init with the interface still present would return 0 and keep
    // it, and the variable would have no effect.
    DrvExit();
    EXPECT_EQ(DrvInit(3), -1);
    unsetenv("KVVIX716_DEVICE");
    EXPECT_EQ(DrvInterface(), nullptr);

    // On failure the version call sets its outputs to 0, while DrvEnumBoards further down must
    // leave the count at 5. The starting values 7 and 5 make the difference visible.
    int major = 7, minor = 7, build = 7;
    EXPECT_EQ(DrvDriverFileVersion(&major, &minor, &build), -1);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 0);
    EXPECT_EQ(DrvGetSystemPageSize(), -1);
    EXPECT_EQ(DrvWait_ms(3600 * 1000), -1);
    // 0xFFFFFFFF microseconds are about 4295 seconds, more than an hour, so this wait too would be
    // noticed if it really ran.
    EXPECT_EQ(DrvWait_us(0xFFFFFFFF), -1);
    uint32_t value = 0;
    EXPECT_EQ(DrvReadConfigDwordByBase(0xF8000000, 0, &value), -1);
    void* user = nullptr;
    void* second = nullptr;
    // No call below can fill this handle, so the release, unlock and unmap calls also show that a
    // null handle gives -1 when there is no driver.
    DrvHandle h = nullptr;
    EXPECT_EQ(DrvGetContiguousMemPointer(4096, &user, &second, &h), -1);
    EXPECT_EQ(DrvReleaseContiguousMemPointer(user, second, h), -1);
    uint64_t table[1];
    EXPECT_EQ(DrvCopyPageTable(h, 1, table), -1);
    EXPECT_EQ(DrvLockMemory(table, sizeof table, &h), -1);
    EXPECT_EQ(DrvUnlockMemory(h), -1);
    EXPECT_EQ(DrvGetMappedAddress(0, 5, 0, 0xF8000000, 0x1000, &user, &h), -1);
    EXPECT_EQ(DrvFreeMappedAddress(h), -1);
    EXPECT_EQ(DrvRegisterBoard(0, 0xF0000000, 0x10000, 0, 1, 0xF8000000, 0x1000, 3), -1);
    DrvBoardEntry entries[16];
    int count = 5;
    EXPECT_EQ(DrvEnumBoards(0, entries, 16, &count), -1);
    EXPECT_EQ(count, 5);
    DrvIrqRecord irq{};
    EXPECT_EQ(DrvEnableIrqEvents(&irq), -1);
    EXPECT_EQ(DrvDisableIrqEvents(&irq), -1);
    // Checked after all the calls, so none of the failed ones may have stored an address or a
    // handle.
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(h, nullptr);

    // With the variable gone, a new init finds a device again, which the later tests rely on.
    EXPECT_EQ(DrvInit(3), 0);
    EXPECT_NE(DrvInterface(), nullptr);
}

TEST(DrvFunctions, DeviceChoiceFollowsTheEnvironment) {
    setenv("KVVIX716_DEVICE", "sim", 1);
    EXPECT_EQ(ChosenDeviceKind("kv_0003"), DeviceKind::Sim);
    setenv("KVVIX716_DEVICE", "node", 1);
    EXPECT_EQ(ChosenDeviceKind("kv_0003"), DeviceKind::Node);
    // A node that does not exist: no interface.
    EXPECT_EQ(OpenDeviceChannel("kv_no_such_device_node"), nullptr);
    // Only the exact words count. An unknown value selects no device at all instead of falling
    // back to the automatic choice.
    setenv("KVVIX716_DEVICE", "simulated", 1);
    EXPECT_EQ(ChosenDeviceKind("kv_0003"), DeviceKind::None);
    unsetenv("KVVIX716_DEVICE");
    // Without the variable the choice depends on whether the device node exists: the simulator if
    // it does not, the node if it does.
    EXPECT_EQ(ChosenDeviceKind("kv_no_such_device_node"), DeviceKind::Sim);
    EXPECT_EQ(ChosenDeviceKind("null"), DeviceKind::Node);  // /dev/null exists
}
}  // namespace

// A node path that holds no character device (a FIFO, a plain file) is no driver: opening
// it neither waits for a writer nor takes the file for one.
TEST(NodeChannel, OnlyACharacterDeviceIsOpened) {
    kvtest::TempDir dir;
    const std::string fifo = dir.File("kv_0003.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kvtest::WriteFile(dir.File("kv_0003.file"), "not a driver");
    EXPECT_EQ(OpenNodeChannel(fifo, "kv_0003"), nullptr);
    EXPECT_EQ(OpenNodeChannel(dir.File("kv_0003.file"), "kv_0003"), nullptr);
    EXPECT_EQ(OpenNodeChannel(dir.File("missing"), "kv_0003"), nullptr);
    // /dev/null is a character device: it opens (its requests then fail).
    EXPECT_NE(OpenNodeChannel("/dev/null", "kv_0003"), nullptr);
}
