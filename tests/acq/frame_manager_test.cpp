// Frame buffers and the frame manager: variants, numbers, formats, removal and the
// registrations of channel records.
#include "acq/frame_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "acq/frame_buffer.h"
#include "acq_fixture.h"
#include "camera/memory_format.h"
#include "camera/settings_block.h"
#include "sim/sim_memory.h"

namespace {
using acqtest::Format;
using acqtest::HostMemory;
using acqtest::PageSize;
using kvtest::RaisedCode;

// Checks the pixel format and byte count functions first, then the manager that creates, numbers,
// finds and removes frame buffers. Buffers are made from library memory, from the caller's memory
// or from physical addresses, and a creation that fails must leave neither a buffer nor a memory
// handle behind. Channel records register with the buffer they use, and removal relies on this to
// stop the board and clear the records' pointers. Errors are compared by the code they raise, with
// 0 meaning that nothing was raised.
TEST(FormatCodes, SetPixelSizesAndPackingMode) {
    struct Row {
        // Codes of the 0x4000xxxx form carry the sizes themselves: in 0x4000100A the byte 0x10
        // gives 16 bits in memory and the byte 0x0A gives 10 bits of pixel. The small codes are
        // fixed entries without such a pattern.
        int32_t code;
        int32_t mem, bits;
    } const rows[] = {
        {0x40001010, 16, 16},
        {0x4000100A, 16, 10},
        {0x40001818, 24, 24},
        {0x40000808, 8, 8},
        {0, 32, 24},
        {1, 24, 24},
        {2, 8, 8},
        {8, 8, 8},
        {3, 16, 16},
        {9, 16, 16},
        {67, 16, 16},
        {7, 16, 15},
        {71, 16, 15},
        {128, 32, 32},
    };
    for (const Row& r : rows) {
        MemoryFormat f;
        ApplyFormatCode(f, r.code);
        EXPECT_EQ(f.MemPixelSize, r.mem) << r.code;
        EXPECT_EQ(f.PixelSize, r.bits) << r.code;
        EXPECT_EQ(f.PackingMode, r.code) << r.code;
    }
    // Mostly direct neighbours of valid codes: 10 after 9, 66 and 72 around 67 and 71, 127 and 129
    // around 128. 0x3FFFFFFF lies one below the form that carries its own sizes.
    for (int32_t bad : {4, 5, 6, 10, 66, 72, 127, 129, 0x3FFFFFFF}) {
        MemoryFormat f;
        EXPECT_EQ(RaisedCode([&] { ApplyFormatCode(f, bad); }), -24) << bad;
        EXPECT_EQ(f, MemoryFormat()) << "a refused code changes nothing";
    }
}

TEST(FrameBytes, PitchBelowWidthIsIgnored) {
    // A pitch of 600 is less than the width, so 1000 x 10 bytes count. In the next case the pitch
    // of 1200 applies: 1200 x 10 x 2 = 24000.
    EXPECT_EQ(FrameBytes(Format(1000, 10, 1, 8, 600)), 10000u);
    EXPECT_EQ(FrameBytes(Format(1000, 10, 1, 16, 1200)), 24000u);
    EXPECT_EQ(FrameBytes(Format(1000, 10, 1, 8, 0)), 10000u);
    // Memory bytes per pixel by whole bytes; the capacity comparison counts bits.
    EXPECT_EQ(FrameBytes(Format(8, 1, 1, 12)), 8u);
    // Eight pixels of 12 bits are 96 bits, or 12 bytes, while whole bytes per pixel give 8 x 1.
    EXPECT_EQ(FormatBytes(Format(8, 1, 1, 12)), 12u);
}

class FrameManagerTest : public ::testing::Test {
protected:
    // A fresh manager per test does not restart the buffer numbers, which count on through the
    // process. Tests therefore compare numbers with each other and not with constants.
    FrameManager frames_;
};

TEST_F(FrameManagerTest, LibraryMemoryBuffer) {
    const MemoryFormat f = Format(1024, 768, 3);
    int64_t number = 0;
    uint64_t* addresses = frames_.CreateBuffer(2, nullptr, f, &number, false);
    FrameBuffer* b = frames_.FindBuffer(number);
    EXPECT_EQ(b->Board(), 2);
    EXPECT_EQ(b->FramesAllocated(), 3u);
    EXPECT_EQ(b->Capacity(), 1024u * 768u);  // whole pages already
    EXPECT_EQ(b->Format(), f);
    EXPECT_EQ(b->ScriptSets(), 4);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_NE(addresses[i], 0u);
        EXPECT_EQ(addresses[i], reinterpret_cast<uint64_t>(b->FrameMemory(i).GetUserAddress()));
        // Every frame is usable memory of its own.
        std::memset(reinterpret_cast<void*>(addresses[i]), static_cast<int>(i + 1), 1024 * 768);
    }
    // Frame 2 was filled with 3 after frame 1 was filled with 2, so overlapping memory could show
    // up here.
    EXPECT_EQ(*reinterpret_cast<uint8_t*>(addresses[1] + 5000), 2);
    // All four script sets have memory from the start but stay invalid, with no frame entries,
    // until a script is built.
    for (int set = 0; set < 4; ++set) {
        ASSERT_NE(b->ScriptMemory(set), nullptr);
        EXPECT_EQ(b->ScriptMemory(set)->GetSize(), 4096u);
        EXPECT_FALSE(b->ScriptValid(set));
        for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(b->FrameEntry(set, i), FrameBuffer::kNoEntry);
    }
    EXPECT_FALSE(b->IsInUse());
}

TEST_F(FrameManagerTest, CallersMemoryBufferUsesItsAddresses) {
    HostMemory memory(8 * PageSize());
    const MemoryFormat f = Format(100, 30, 2);
    // Frames at any byte address, not only at page starts.
    uint64_t given[2] = {reinterpret_cast<uint64_t>(memory.Data() + 100),
                         reinterpret_cast<uint64_t>(memory.Data() + 3 * PageSize() + 8)};
    int64_t number = 0;
    uint64_t* addresses = frames_.CreateBuffer(0, given, f, &number, false);
    EXPECT_EQ(addresses[0], given[0]);
    EXPECT_EQ(addresses[1], given[1]);
    const FrameBuffer* b = frames_.FindBuffer(number);
    // Exactly 100 x 30 bytes: caller's memory is not rounded up to whole pages, since what follows
    // a frame there may belong to something else.
    EXPECT_EQ(b->Capacity(), 3000u);
    EXPECT_EQ(b->FrameMemory(0).GetFirstPageOffset(), 100u);
}

TEST_F(FrameManagerTest, PhysicalBufferAtGivenAddressesMapsThatMemory) {
    // Locked here only to obtain a physical address that really exists. The address returned for
    // the buffer is a process address of the same memory, so a byte written through it appears at
    // offset 64 of the block.
    LockedMem<UnlockedPageTable> block(2 * PageSize());
    const uint64_t physical = block.GetPageTable()->Entries()[0];
    uint64_t given[1] = {physical + 64};
    int64_t number = 0;
    uint64_t* addresses = frames_.CreateBuffer(0, given, Format(64, 8, 1), &number, true);
    auto* frame = reinterpret_cast<uint8_t*>(addresses[0]);
    frame[0] = 0x5C;
    EXPECT_EQ(static_cast<uint8_t*>(block.GetUserAddress())[64], 0x5C);
    // Without addresses the driver's contiguous memory is used.
    int64_t second = 0;
    uint64_t* own = frames_.CreateBuffer(0, nullptr, Format(64, 8, 2), &second, true);
    EXPECT_NE(own[0], 0u);
    EXPECT_NE(own[1], 0u);
}

TEST_F(FrameManagerTest, BufferThatCannotBeMadeRaisesMinus6AndKeepsNothing) {
    const size_t before = SimMemory::Instance().LiveHandles();
    HostMemory memory(PageSize());
    // The second frame lies in memory the process never mapped.
    uint64_t given[2] = {reinterpret_cast<uint64_t>(memory.Data()), 0x10};
    // An odd start value shows that the number is left alone on failure.
    int64_t number = -5;
    EXPECT_EQ(RaisedCode([&] { frames_.CreateBuffer(0, given, Format(64, 8, 2), &number, false); }),
              -6);
    EXPECT_EQ(number, -5);
    EXPECT_EQ(frames_.Count(), 0u);
    // The first frame was valid and may already have been locked when the second failed, so its
    // handle must have been released again.
    EXPECT_EQ(SimMemory::Instance().LiveHandles(), before);
    EXPECT_EQ(
        RaisedCode([&] { frames_.CreateBuffer(0, nullptr, Format(64, 8, 0), &number, false); }),
        -6);
    EXPECT_EQ(
        RaisedCode([&] { frames_.CreateBuffer(0, nullptr, Format(0, 8, 1), &number, false); }), -6);
}

TEST_F(FrameManagerTest, FramesMustStartOnAMultipleOfFourBytes) {
    // The DMA engine writes from 4-byte boundaries only: a frame at +13 would get its first
    // bytes written before its start.
    HostMemory memory(4 * PageSize());
    const size_t before = SimMemory::Instance().LiveHandles();
    // The offsets leave remainders 1, 2 and 1 when divided by 4; 4097 is just past a page start.
    // The misplaced frame is the second one, so a good first frame must not be left behind.
    for (uint64_t offset : {13, 2, 4097}) {
        uint64_t given[2] = {reinterpret_cast<uint64_t>(memory.Data() + 2 * PageSize()),
                             reinterpret_cast<uint64_t>(memory.Data() + offset)};
        int64_t number = 0;
        EXPECT_EQ(
            RaisedCode([&] { frames_.CreateBuffer(0, given, Format(64, 8, 2), &number, false); }),
            -6)
            << offset;
        // The same rule applies when the addresses are taken as physical.
        EXPECT_EQ(
            RaisedCode([&] { frames_.CreateBuffer(0, given, Format(64, 8, 2), &number, true); }),
            -6)
            << offset;
    }
    EXPECT_EQ(frames_.Count(), 0u);
    EXPECT_EQ(SimMemory::Instance().LiveHandles(), before);
}

TEST_F(FrameManagerTest, NumbersAreConsecutiveAndNeverReused) {
    int64_t a = 0, b = 0, c = 0;
    frames_.CreateBuffer(0, nullptr, Format(64, 4, 1), &a, false);
    frames_.CreateBuffer(0, nullptr, Format(64, 4, 1), &b, false);
    EXPECT_EQ(b, a + 1);
    frames_.RemoveBuffer(a);
    frames_.CreateBuffer(0, nullptr, Format(64, 4, 1), &c, false);
    // The number of the removed buffer stays retired. A caller who still holds it gets -29 and not
    // somebody else's buffer.
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(RaisedCode([&] { frames_.FindBuffer(a); }), -29);
    EXPECT_EQ(frames_.FindBuffer(b)->Number(), b);
    EXPECT_EQ(frames_.Count(), 2u);
}

TEST(FrameManagerChild, FirstBufferOfTheProcess) {
    // Numbers start at 1 only if no buffer was made earlier in the process, so this test skips
    // itself unless the parent test below started it.
    if (!std::getenv("KV_ACQ_CHILD")) GTEST_SKIP() << "runs in a child process";
    FrameManager frames;
    int64_t a = 0, b = 0;
    frames.CreateBuffer(0, nullptr, Format(64, 4, 1), &a, false);
    frames.RemoveBuffer(a);
    frames.CreateBuffer(0, nullptr, Format(64, 4, 1), &b, false);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

TEST(FrameManagerProcess, NumbersStartAtOneInANewProcess) {
    // Runs this program again with just the one test. The variable lifts its skip, and 0 means
    // that the child passed.
    EXPECT_EQ(kvtest::RunSelf("FrameManagerChild.FirstBufferOfTheProcess", {"KV_ACQ_CHILD=1"}), 0);
}

TEST_F(FrameManagerTest, RemovingAnUnknownNumberGivesMinus19) {
    // The same unknown number gives -19 on removal but -29 on lookup, with an empty list as well
    // as a filled one.
    EXPECT_EQ(RaisedCode([&] { frames_.RemoveBuffer(1); }), -19);
    EXPECT_EQ(RaisedCode([&] { frames_.FindBuffer(1); }), -29);
    int64_t n = 0;
    frames_.CreateBuffer(0, nullptr, Format(64, 4, 1), &n, false);
    EXPECT_EQ(RaisedCode([&] { frames_.RemoveBuffer(n + 100); }), -19);
    EXPECT_EQ(frames_.Count(), 1u);
}

TEST_F(FrameManagerTest, SetBufferFormatChecksBytesThenFrames) {
    int64_t n = 0;
    frames_.CreateBuffer(0, nullptr, Format(1024, 1024, 2), &n, false);
    FrameBuffer& b = *frames_.FindBuffer(n);
    const MemoryFormat before = b.Format();
    // Doubling the pixel size while halving the frames keeps the total at 2 MiB, yet it is
    // refused: the bytes are compared per frame.
    EXPECT_EQ(RaisedCode([&] { SetBufferFormat(b, Format(1024, 1024, 1, 16)); }), -12);
    EXPECT_EQ(RaisedCode([&] { SetBufferFormat(b, Format(1024, 1024, 3)); }), -37);
    // Bytes and frames are both too large here, and -12 shows that the bytes are checked first.
    EXPECT_EQ(RaisedCode([&] { SetBufferFormat(b, Format(1024, 1024, 3, 16)); }), -12);
    EXPECT_EQ(b.Format(), before);
    // Half the width at twice the pixel size is again 1 MiB per frame, so the capacity is met
    // exactly.
    const MemoryFormat smaller = Format(512, 1024, 2, 16);
    SetBufferFormat(b, smaller);
    EXPECT_EQ(b.Format(), smaller);
}

TEST_F(FrameManagerTest, RemovingABufferInUseStopsItsBoardFirst) {
    std::vector<int> stopped;
    frames_.SetStopAcquisition([&](int board) { stopped.push_back(board); });
    int64_t idle = 0, used = 0;
    frames_.CreateBuffer(3, nullptr, Format(64, 4, 1), &idle, false);
    frames_.CreateBuffer(5, nullptr, Format(64, 4, 1), &used, false);
    ChannelRecord record;
    // Registering the record is what makes the buffer count as in use. The idle buffer has no
    // registration, so its removal leaves its board running.
    AttachChannel(record, frames_.FindBuffer(used));
    EXPECT_TRUE(frames_.FindBuffer(used)->IsInUse());
    frames_.RemoveBuffer(idle);
    EXPECT_TRUE(stopped.empty());
    frames_.RemoveBuffer(used);
    EXPECT_EQ(stopped, std::vector<int>{5});
    // The record no longer refers to the freed buffer.
    EXPECT_EQ(record.Buffer(), nullptr);
}

TEST_F(FrameManagerTest, RemoveBoardBuffersKeepsOtherBoards) {
    int64_t a = 0, b = 0, c = 0;
    frames_.CreateBuffer(1, nullptr, Format(64, 4, 1), &a, false);
    frames_.CreateBuffer(2, nullptr, Format(64, 4, 1), &b, false);
    frames_.CreateBuffer(1, nullptr, Format(64, 4, 1), &c, false);
    // The two buffers of board 1 lie on either side of the one of board 2, so removal must carry
    // on correctly past a buffer it keeps.
    frames_.RemoveBoardBuffers(1);
    EXPECT_EQ(frames_.Count(), 1u);
    EXPECT_EQ(frames_.FindBuffer(b)->Board(), 2);
    EXPECT_EQ(RaisedCode([&] { frames_.FindBuffer(a); }), -29);
    EXPECT_EQ(RaisedCode([&] { frames_.FindBuffer(c); }), -29);
}

TEST_F(FrameManagerTest, ChannelRecordCopiesRegisterOnTheirOwn) {
    int64_t n = 0;
    frames_.CreateBuffer(0, nullptr, Format(64, 4, 1), &n, false);
    FrameBuffer* buffer = frames_.FindBuffer(n);
    SettingsBlock requested;
    AttachChannel(requested.channels[2], buffer);
    // Copying the block registers the copied record with the buffer a second time. Without that,
    // removal could not clear the copy's pointer, and it would refer to freed memory.
    SettingsBlock applied = requested;
    EXPECT_EQ(applied.channels[2].Buffer(), buffer);
    // Ends the registration of the original only.
    requested.channels[2].Detach();
    EXPECT_TRUE(buffer->IsInUse()) << "the copy still holds its registration";
    frames_.RemoveBuffer(n);
    EXPECT_EQ(applied.channels[2].Buffer(), nullptr);
}

TEST_F(FrameManagerTest, DeleteAllEmptiesALongList) {
    for (int i = 0; i < 300; ++i) {
        int64_t n = 0;
        frames_.CreateBuffer(i % 3, nullptr, Format(16, 1, 1), &n, false);
    }
    EXPECT_EQ(frames_.Count(), 300u);
    // Takes the buffers of all three boards at once, unlike RemoveBoardBuffers.
    frames_.DeleteAll();
    EXPECT_EQ(frames_.Count(), 0u);
}

}  // namespace
