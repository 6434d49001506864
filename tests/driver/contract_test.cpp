// Every request of the driver contract through the simulated back end, checked byte by
// byte at the offsets the contract gives, and every request with too short a buffer.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/driver_contract.h"
#include "driver/driver_interface_nt.h"
#include "driver/drv_functions.h"
#include "sim/sim_machine.h"
#include "sim_fixture.h"

namespace {
// A heap buffer of exactly the given size, so a read or write past its end is caught by
// the address sanitizer.
class Buffer {
public:
    // A zero-length buffer still owns one byte, so Data() points at real storage while Size()
    // reports 0. The trailing parentheses zero the memory, so a record field that a test leaves
    // unset reaches the driver as 0.
    explicit Buffer(size_t size) : size_(size), data_(new uint8_t[size ? size : 1]()) {}
    uint8_t* Data() { return data_.get(); }
    uint32_t Size() const { return static_cast<uint32_t>(size_); }
    // Copies bytes instead of casting the pointer because the contract's records are packed: in
    // the board list a 32-bit field sits at offset 8 + 13 = 21, which is not aligned. The offset
    // is not checked here; an overrun is left to the sanitizer.
    template <typename T>
    T Get(size_t at) const {
        T v;
        std::memcpy(&v, data_.get() + at, sizeof v);
        return v;
    }
    template <typename T>
    void Put(size_t at, T v) {
        std::memcpy(data_.get() + at, &v, sizeof v);
    }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

uint32_t PageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

// Sends separate input and output buffers, for requests whose two sides differ in size or where
// one side is empty.
bool Request(uint32_t code, Buffer& in, Buffer& out, uint32_t* returned) {
    return Lower()->DeviceControl(code, in.Data(), in.Size(), out.Data(), out.Size(), returned);
}
// Sends one buffer as both input and output, so the reply is written over the request record.
// Tests that use it read results from the same buffer they filled.
bool Request(uint32_t code, Buffer& both, uint32_t* returned) {
    return Lower()->DeviceControl(code, both.Data(), both.Size(), both.Data(), both.Size(),
                                  returned);
}

// Default board: see the machine description defaults.
constexpr uint32_t kBar0 = 0xF8000000, kBar0Len = 0x1000;
// The two windows differ in both address and length, so a driver that swaps the BAR0 and BAR1
// fields cannot pass the offset checks below.
constexpr uint32_t kBar1 = 0xF0000000, kBar1Len = 0x10000;

class ContractTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test body be skipped, so the bodies can use Lower()
    // without checking it again.
    void SetUp() override { ASSERT_NE(Lower(), nullptr); }
};

// The size is a header of 8 bytes (capacity, then count), 16 entries of 29 bytes and one more
// 29-byte entry of zeros as terminator: 8 + 464 + 29 = 501. That is where the 37 comes from: 8 +
// 29.
TEST_F(ContractTest, BoardListFillsTwentyNineByteEntriesAndAZeroTerminator) {
    Buffer b(29 * 16 + 37);
    b.Put<uint32_t>(0, 16);
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kEnumBoards, b, &returned));
    // The reply counts the whole buffer, not just the one entry in use.
    EXPECT_EQ(returned, 29u * 16 + 37);
    EXPECT_EQ(b.Get<uint32_t>(0), 16u);
    EXPECT_EQ(b.Get<uint32_t>(4), 1u);
    const size_t e = 8;
    EXPECT_EQ(b.Get<uint32_t>(e + 0), 0u);  // device number 0
    EXPECT_EQ(b.Get<uint16_t>(e + 4), 0x1FCB);
    EXPECT_EQ(b.Get<uint16_t>(e + 6), 3);
    EXPECT_EQ(b.Get<uint16_t>(e + 8), 0x1FCB);
    EXPECT_EQ(b.Get<uint16_t>(e + 10), 3);
    // This single byte pushes the four 32-bit fields after it to odd offsets within the entry.
    // Their order is BAR0, BAR1, BAR1 length, BAR0 length, which differs from the upper list in
    // the next test.
    EXPECT_EQ(b.Data()[e + 12], 0);
    EXPECT_EQ(b.Get<uint32_t>(e + 13), kBar0);
    EXPECT_EQ(b.Get<uint32_t>(e + 17), kBar1);
    EXPECT_EQ(b.Get<uint32_t>(e + 21), kBar1Len);
    EXPECT_EQ(b.Get<uint32_t>(e + 25), kBar0Len);
    // One board fills bytes 8 to 36, so bytes 37 to 500 must be zero. That covers the fifteen
    // unused entries as well as the terminator.
    for (size_t i = e + 29; i < b.Size(); ++i) ASSERT_EQ(b.Data()[i], 0) << "byte " << i;
}

// The upper entry takes 32 bytes and pairs each base with its length, so it is not a plain copy of
// the 29-byte entry. Filling the buffer with 0xAB first makes every byte the function leaves alone
// visible.
TEST_F(ContractTest, UpperBoardListMovesBar1LengthToTheEndAndMarksTheEntry) {
    Buffer b(2 * 32);
    std::memset(b.Data(), 0xAB, b.Size());
    int count = -1;
    ASSERT_EQ(DrvEnumBoards(0, reinterpret_cast<DrvBoardEntry*>(b.Data()), 2, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(b.Get<uint32_t>(0), 0u);
    EXPECT_EQ(b.Get<uint16_t>(4), 0x1FCB);
    EXPECT_EQ(b.Get<uint16_t>(6), 3);
    EXPECT_EQ(b.Get<uint16_t>(8), 0x1FCB);
    EXPECT_EQ(b.Get<uint16_t>(10), 3);
    EXPECT_EQ(b.Get<uint32_t>(12), kBar0);
    EXPECT_EQ(b.Get<uint32_t>(16), kBar0Len);
    EXPECT_EQ(b.Get<uint32_t>(20), kBar1);
    EXPECT_EQ(b.Get<uint32_t>(24), kBar1Len);
    EXPECT_EQ(b.Data()[28], 0xFF);
    EXPECT_EQ(b.Data()[29], 0xAB);  // not written
    EXPECT_EQ(b.Data()[32], 0xAB);  // second entry untouched: only one board
}

// The rejection has its own code, -9, distinct from the general -1, and the count must keep the
// caller's value of 7 on failure.
TEST_F(ContractTest, UpperBoardListRejectsCapacityBelowOne) {
    DrvBoardEntry e{};
    int count = 7;
    EXPECT_EQ(DrvEnumBoards(0, &e, 0, &count), -9);
    EXPECT_EQ(DrvEnumBoards(0, &e, -3, &count), -9);
    EXPECT_EQ(count, 7);
}

TEST_F(ContractTest, DriverVersionIsFourBytesMajorHighMinorLow) {
    Buffer out(4);
    Buffer in(0);
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kDriverVersion, in, out, &returned));
    EXPECT_EQ(returned, 4u);
    // The major number is in the upper 16 bits and the minor in the lower 16: 0x00010000 is 1 and
    // 0, the pair that DriverVersion splits out below.
    EXPECT_EQ(out.Get<uint32_t>(0), 0x00010000u);
    int major = -1, minor = -1;
    EXPECT_EQ(Lower()->DriverVersion(&major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
}

// The record is 26 bytes with no padding, so the first 32-bit field starts at offset 2. BAR1 comes
// before BAR0 here, but the length of BAR0 comes before that of BAR1. Bytes 22 to 25 stay zero.
TEST_F(ContractTest, AttachRecordIsReadAtItsOffsets) {
    Buffer b(26);
    b.Put<uint16_t>(0, 3);
    b.Put<uint32_t>(2, 0);
    b.Put<uint32_t>(6, kBar1);
    b.Put<uint32_t>(10, kBar0);
    b.Put<uint32_t>(14, kBar0Len);
    b.Put<uint32_t>(18, kBar1Len);
    uint32_t returned = 0;
    EXPECT_TRUE(Request(DrvRequest::kAttachBoard, b, &returned));
    EXPECT_TRUE(Request(DrvRequest::kDetachBoard, b, &returned));
    // The free function goes through the same pair of operations; the two calls differ only in the
    // fifth argument, 1 and then 0.
    EXPECT_EQ(DrvRegisterBoard(0, kBar1, kBar1Len, 0, 1, kBar0, kBar0Len, 3), 0);
    EXPECT_EQ(DrvRegisterBoard(0, kBar1, kBar1Len, 0, 0, kBar0, kBar0Len, 3), 0);
    // A record naming no board fails: BAR0 and BAR1 swapped.
    b.Put<uint32_t>(6, kBar0);
    b.Put<uint32_t>(10, kBar1);
    EXPECT_FALSE(Request(DrvRequest::kAttachBoard, b, &returned));
    // Only the addresses are swapped, the lengths stay in place, and that is enough for the board
    // not to be found.
    EXPECT_EQ(DrvRegisterBoard(0, kBar0, kBar1Len, 0, 1, kBar1, kBar0Len, 3), -1);
}

TEST_F(ContractTest, InterruptRecordRegistersAndRemovesTheEventHandle) {
    // Non-blocking, so that the later read of an event that must not have fired returns -1 at once
    // instead of hanging the test.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    Buffer b(32);
    // The record holds the event mask at 0, the handle at 16 and the two bases at 24 and 28, which
    // pick the board.
    b.Put<uint64_t>(0, 0x5);
    b.Put<uint64_t>(16, static_cast<uint64_t>(fd));
    b.Put<uint32_t>(24, kBar0);
    b.Put<uint32_t>(28, kBar1);
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kEnableIrqEvents, b, &returned));
    EXPECT_EQ(returned, 32u);
    auto regs = SimMachine::Instance().EventRegistrations(0);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].first, 0x5u);
    EXPECT_EQ(regs[0].second, static_cast<uint64_t>(fd));

    // An event fires when it shares a bit with the mask: 0x4 & 0x5 is 4, while 0x2 & 0x5 is 0.
    // Reading the eventfd also resets its counter, so the second read can only see a new signal.
    SimMachine::Instance().Board(0)->SignalEvents(0x4);
    uint64_t fired = 0;
    ASSERT_EQ(read(fd, &fired, sizeof fired), static_cast<ssize_t>(sizeof fired));
    EXPECT_EQ(fired, 1u);
    SimMachine::Instance().Board(0)->SignalEvents(0x2);  // not in the mask
    EXPECT_EQ(read(fd, &fired, sizeof fired), -1);

    // Mask and handle stay zero here: the bases alone are enough to remove the registration. The
    // descriptor is closed only after that, so no registration is left that names a closed handle.
    Buffer off(32);
    off.Put<uint32_t>(24, kBar0);
    off.Put<uint32_t>(28, kBar1);
    ASSERT_EQ(DrvDisableIrqEvents(reinterpret_cast<DrvIrqRecord*>(off.Data())), 0);
    EXPECT_TRUE(SimMachine::Instance().EventRegistrations(0).empty());
    close(fd);
}

// The machine holds the event object itself: once the application closed its descriptor
// and the number went to a regular file, interrupts write nothing into that file.
TEST_F(ContractTest, AClosedEventHandleNumberReusedByAFileReceivesNothing) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    Buffer b(32);
    b.Put<uint64_t>(0, 0x4);
    b.Put<uint64_t>(16, static_cast<uint64_t>(fd));
    b.Put<uint32_t>(24, kBar0);
    b.Put<uint32_t>(28, kBar1);
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kEnableIrqEvents, b, &returned));
    close(fd);
    char path[] = "/tmp/kv_event_reuse_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    if (file != fd) {
        close(file);
        GTEST_SKIP() << "the closed number was not given to the file";
    }
    for (int frame = 0; frame < 3; ++frame) SimMachine::Instance().Board(0)->SignalEvents(0x4);
    struct stat st {};
    ASSERT_EQ(fstat(file, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the machine wrote into a file that took the event's number";

    Buffer off(32);
    off.Put<uint32_t>(24, kBar0);
    off.Put<uint32_t>(28, kBar1);
    ASSERT_EQ(DrvDisableIrqEvents(reinterpret_cast<DrvIrqRecord*>(off.Data())), 0);
    close(file);
}

// The 64-byte descriptor carries the length at 0, the user address at 8 and the physical address
// at 16. The caller sets the length, the request fills in the addresses, and later requests take
// the same descriptor back.
TEST_F(ContractTest, CommonBufferDescriptorRoundTrip) {
    const uint32_t page = PageSize();
    Buffer d(64);
    d.Put<uint64_t>(0, 3 * page);
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kAllocContiguous, d, &returned));
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(d.Get<uint64_t>(0), 3u * page);
    const uint64_t user = d.Get<uint64_t>(8);
    const uint64_t physical = d.Get<uint64_t>(16);
    EXPECT_NE(user, 0u);
    EXPECT_EQ(user % page, 0u);
    EXPECT_EQ(physical % page, 0u);

    // The list has one 8-byte entry per page, and each is a page frame number, not an address.
    // With 4096-byte pages and a physical address of 0x100000 the entries are 0x100, 0x101 and
    // 0x102.
    Buffer frames(3 * 8);
    ASSERT_TRUE(Request(DrvRequest::kPageList, d, frames, &returned));
    EXPECT_EQ(returned, 24u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames.Get<uint64_t>(8 * i), physical / page + i);

    // Mapping the buffer's physical range gives back its user address.
    Buffer m(64);
    // Neither the start nor the length is a page multiple, so this also shows that the offset into
    // the page is kept in the user address.
    m.Put<uint64_t>(0, 100);
    m.Put<uint64_t>(16, physical + page + 8);
    ASSERT_TRUE(Request(DrvRequest::kMapPhysical, m, &returned));
    EXPECT_EQ(m.Get<uint64_t>(8), user + page + 8);
    Buffer none(0);
    EXPECT_TRUE(Request(DrvRequest::kUnmapPhysical, m, none, &returned));
    // Unmapping spends the descriptor, so a second unmap with the same bytes must fail.
    EXPECT_FALSE(Request(DrvRequest::kUnmapPhysical, m, none, &returned));

    EXPECT_TRUE(Request(DrvRequest::kFreeContiguous, d, none, &returned));
    EXPECT_EQ(returned, 0u);
    // The descriptor is spent.
    EXPECT_FALSE(Request(DrvRequest::kFreeContiguous, d, none, &returned));
    EXPECT_FALSE(Request(DrvRequest::kPageList, d, frames, &returned));
}

// Locking uses the same descriptor layout, but here the caller supplies the user address, and it
// must come back unchanged.
TEST_F(ContractTest, LockDescriptorRoundTrip) {
    const uint32_t page = PageSize();
    void* memory = std::aligned_alloc(page, 2 * page);
    ASSERT_NE(memory, nullptr);
    Buffer d(64);
    d.Put<uint64_t>(0, 2 * page);
    d.Put<uint64_t>(8, reinterpret_cast<uint64_t>(memory));
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kLockMemory, d, &returned));
    EXPECT_EQ(d.Get<uint64_t>(8), reinterpret_cast<uint64_t>(memory));
    Buffer frames(16);
    ASSERT_TRUE(Request(DrvRequest::kPageList, d, frames, &returned));
    EXPECT_EQ(returned, 16u);
    Buffer none(0);
    EXPECT_TRUE(Request(DrvRequest::kUnlockMemory, d, none, &returned));
    EXPECT_FALSE(Request(DrvRequest::kUnlockMemory, d, none, &returned));

    // Not page-aligned or not whole pages: refused.
    d.Put<uint64_t>(8, reinterpret_cast<uint64_t>(memory) + 4);
    EXPECT_FALSE(Request(DrvRequest::kLockMemory, d, &returned));
    // The aligned address is put back first, so the length of one page plus one byte is the only
    // thing wrong in the next request.
    d.Put<uint64_t>(8, reinterpret_cast<uint64_t>(memory));
    d.Put<uint64_t>(0, page + 1);
    EXPECT_FALSE(Request(DrvRequest::kLockMemory, d, &returned));
    std::free(memory);
}

// The record has the base at 0, the register offset at 8 and the value at 12.
TEST_F(ContractTest, ConfigurationRecordByBaseAndByLocation) {
    Buffer b(16);
    b.Put<uint32_t>(0, kBar0);
    b.Put<uint32_t>(8, 0x00);
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kConfigReadDwordByBase, b, &returned));
    EXPECT_EQ(returned, 16u);
    // Register 0 holds the vendor in its low half and the device in its high half: 0x1FCB and 3
    // give 0x00031FCB. The word read at offset 2 further down returns just the 3.
    EXPECT_EQ(b.Get<uint32_t>(12), 0x00031FCBu);
    uint32_t value = 0;
    ASSERT_EQ(DrvReadConfigDwordByBase(kBar0, 0x10, &value), 0);
    EXPECT_EQ(value, kBar0);
    ASSERT_EQ(DrvReadConfigDwordByBase(kBar0, 0x2C, &value), 0);
    EXPECT_EQ(value, 0x00031FCBu);
    EXPECT_EQ(DrvReadConfigDwordByBase(kBar0, 0x2E, &value), -1);   // not a dword offset
    EXPECT_EQ(DrvReadConfigDwordByBase(kBar0, 0x100, &value), -1);  // past the space
    EXPECT_EQ(DrvReadConfigDwordByBase(0x12345000, 0, &value), -1);

    // By location: bus 2, device 0 (the default board), bytes 0..2 of the record.
    uint16_t word = 0;
    ASSERT_EQ(Lower()->ReadConfigWord(2, 0, 0, 0x02, &word), 0);
    EXPECT_EQ(word, 3);
    EXPECT_EQ(Lower()->ReadConfigWord(2, 0, 0, 0x03, &word), -1);
    // The function number starts at 9, so the expected 0 shows that the call wrote it.
    uint8_t bus = 0, device = 0, function = 9;
    ASSERT_EQ(Lower()->PCIFindPCIDevice(0x1FCB, 3, 0, &bus, &device, &function), 0);
    EXPECT_EQ(bus, 2);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(function, 0);
    // The third argument counts matches from 0; with one board there is no match number 1.
    EXPECT_EQ(Lower()->PCIFindPCIDevice(0x1FCB, 3, 1, &bus, &device, &function), -1);
}

TEST_F(ContractTest, QueryWithoutDefinedMeaningFails) {
    uint64_t a = 0, b = 0;
    EXPECT_EQ(Lower()->Query(1, 2, &a, &b), -1);
}

// Each request with the smallest buffers the contract allows, then one byte short on each
// side that carries a record: the short one must fail without touching memory past the
// buffer (the sanitizer build watches that).
struct LengthCase {
    const char* name;
    uint32_t code;
    // Smallest input the request accepts; 0 means it has no input record and the short-input step
    // is skipped.
    uint32_t inLen;
    uint32_t outLen;  // 0: the request has no output record
    // Writes at fixed offsets without looking at the size, so it must be given a buffer of the
    // full inLen.
    void (*fill)(Buffer& in);
};

void FillEnum(Buffer& in) { in.Put<uint32_t>(0, 1); }
// The two lengths stay zero; the request is still expected to succeed.
void FillAttach(Buffer& in) {
    in.Put<uint16_t>(0, 3);
    in.Put<uint32_t>(6, kBar1);
    in.Put<uint32_t>(10, kBar0);
}
void FillIrq(Buffer& in) { in.Put<uint32_t>(24, kBar0); }
void FillConfigByBase(Buffer& in) { in.Put<uint32_t>(0, kBar0); }
// Sets bus 2 and leaves everything else zero, so the register offset is 0, which suits byte, word
// and dword access alike.
void FillLocation(Buffer& in) { in.Data()[0] = 2; }
void FillAlloc(Buffer& in) { in.Put<uint64_t>(0, sysconf(_SC_PAGESIZE)); }
void FillMapBar(Buffer& in) {
    in.Put<uint64_t>(0, 4);
    in.Put<uint64_t>(16, kBar0 + 0x14);
}
// Vendor and device only; the zero left in the rest of the record asks for the first match.
void FillFind(Buffer& in) {
    in.Put<uint16_t>(4, 0x1FCB);
    in.Put<uint16_t>(6, 3);
}
void FillNothing(Buffer&) {}

// Cases run in this order, so the attach is followed by its detach. Requests that need a live
// descriptor are not in the table, because a fixed fill function cannot supply one.
const LengthCase kLengthCases[] = {
    {"board list, capacity 1", DrvRequest::kEnumBoards, 29 + 37, 29 + 37, &FillEnum},
    {"driver version", DrvRequest::kDriverVersion, 0, 4, &FillNothing},
    {"attach", DrvRequest::kAttachBoard, 26, 0, &FillAttach},
    {"detach", DrvRequest::kDetachBoard, 26, 0, &FillAttach},
    {"disable interrupt events", DrvRequest::kDisableIrqEvents, 32, 0, &FillIrq},
    {"configuration dword by base", DrvRequest::kConfigReadDwordByBase, 16, 16, &FillConfigByBase},
    {"configuration byte by location", DrvRequest::kConfigReadByte, 16, 16, &FillLocation},
    {"configuration word by location", DrvRequest::kConfigReadWord, 16, 16, &FillLocation},
    {"configuration dword by location", DrvRequest::kConfigReadDword, 16, 16, &FillLocation},
    {"configuration write", DrvRequest::kConfigWriteByte, 16, 16, &FillLocation},
    {"find device", DrvRequest::kFindPciDevice, 16, 16, &FillFind},
    {"map register window", DrvRequest::kMapPhysical, 64, 64, &FillMapBar},
    {"allocate", DrvRequest::kAllocContiguous, 64, 64, &FillAlloc},
};

TEST_F(ContractTest, ShortBuffersFailInsteadOfBeingReadPast) {
    for (const LengthCase& c : kLengthCases) {
        SCOPED_TRACE(c.name);
        uint32_t returned = 0;
        {
            Buffer in(c.inLen), out(c.outLen);
            c.fill(in);
            EXPECT_TRUE(Request(c.code, in, out, &returned)) << "smallest valid buffers";
            EXPECT_LE(returned, c.outLen);
            // Give back what the request made, so the case leaves nothing behind.
            if (c.code == DrvRequest::kMapPhysical) {
                // The filled-in descriptor is in `out`, since this test keeps the two sides in
                // separate buffers.
                Buffer none(0);
                EXPECT_TRUE(Request(DrvRequest::kUnmapPhysical, out, none, &returned));
            } else if (c.code == DrvRequest::kAllocContiguous) {
                Buffer none(0);
                EXPECT_TRUE(Request(DrvRequest::kFreeContiguous, out, none, &returned));
            }
        }
        if (c.inLen > 0) {
            // The record is built at full size and then copied without its last byte. The missing
            // byte is thus the only difference from the request that succeeded, and the fill
            // function does not write past the short buffer.
            Buffer full(c.inLen), in(c.inLen - 1), out(c.outLen);
            c.fill(full);
            std::memcpy(in.Data(), full.Data(), in.Size());
            EXPECT_FALSE(Request(c.code, in, out, &returned)) << "input one byte short";
        }
        if (c.outLen > 0) {
            // The input is valid here, so a failure can only come from the output size. Nothing
            // needs to be given back, because a refused request must not have made anything.
            Buffer in(c.inLen), out(c.outLen - 1);
            c.fill(in);
            EXPECT_FALSE(Request(c.code, in, out, &returned)) << "output one byte short";
        }
    }
}

TEST_F(ContractTest, DescriptorRequestsRejectShortInputs) {
    const uint32_t codes[] = {DrvRequest::kUnmapPhysical, DrvRequest::kFreeContiguous,
                              DrvRequest::kLockMemory, DrvRequest::kUnlockMemory,
                              DrvRequest::kPageList};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        // One byte short of the 64-byte descriptor, while the output is large enough for one.
        Buffer in(63), out(64);
        uint32_t returned = 0;
        EXPECT_FALSE(Request(code, in, out, &returned));
        EXPECT_EQ(returned, 0u);
    }
    // A page list with room for no entry.
    Buffer d(64), out(7);
    d.Put<uint64_t>(0, PageSize());
    uint32_t returned = 0;
    ASSERT_TRUE(Request(DrvRequest::kAllocContiguous, d, &returned));
    EXPECT_FALSE(Request(DrvRequest::kPageList, d, out, &returned));
    Buffer none(0);
    EXPECT_TRUE(Request(DrvRequest::kFreeContiguous, d, none, &returned));
}

// Capacity 2 needs 29 * 2 + 37 = 95 bytes and gets 94.
TEST_F(ContractTest, BoardListBufferMustMatchItsCapacity) {
    Buffer b(29 * 2 + 37 - 1);
    b.Put<uint32_t>(0, 2);
    uint32_t returned = 0;
    EXPECT_FALSE(Request(DrvRequest::kEnumBoards, b, &returned));
    Buffer huge(64);
    // The needed size must not be computed in 32 bits: 29 * 0xFFFFFFFF + 37 wraps round to 8,
    // which would seem to fit in these 64 bytes.
    huge.Put<uint32_t>(0, 0xFFFFFFFF);
    EXPECT_FALSE(Request(DrvRequest::kEnumBoards, huge, &returned));
}

TEST_F(ContractTest, UnknownRequestFails) {
    Buffer b(64);
    uint32_t returned = 0;
    EXPECT_FALSE(Request(0x222044, b, &returned));
}
}  // namespace
