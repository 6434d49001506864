// Shadowed register sets and logical fields.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/grabber_err.h"
#include "hw/hardware_access.h"
#include "hw/i2c_access.h"
#include "hw/i2c_implement.h"
#include "hw/log_reg.h"
#include "hw/xilinx_hw_access.h"

namespace {

// A readable set over plain words that counts its hardware accesses.
class CountingSet : public ShadowedReg {
public:
    // The base address is only a number here: the registers live in hw, and nothing is read
    // through the address.
    explicit CountingSet(uint32_t count, uint32_t first = 0)
        : ShadowedReg(0x4000, 32, count, first), hw(count, 0) {}
    uint32_t ReadHw(uint32_t reg) override {
        ++reads;
        return hw[Index(reg)];
    }
    // Only a pending register counts as a write. Clearing the mark afterwards keeps a second flush
    // from sending it again.
    int WriteHw(uint32_t reg) override {
        const uint32_t i = Index(reg);
        if (Pending(i)) {
            ++writes;
            hw[i] = Shadow(i);
            SetPending(i, false);
        }
        return 0;
    }
    std::vector<uint32_t> hw;
    int reads = 0;
    int writes = 0;
};

// The rows include the edges: a single bit at either end, and 31..0, where building the mask by
// shifting a 32-bit one by the width would be undefined.
TEST(FieldMask, BitRanges) {
    struct Row {
        uint8_t high, low;
        uint32_t mask;
    } rows[] = {
        {31, 0, 0xFFFFFFFFu}, {0, 0, 0x1u},          {7, 0, 0xFFu},       {31, 24, 0xFF000000u},
        {8, 8, 0x100u},       {31, 31, 0x80000000u}, {23, 20, 0xF00000u}, {30, 1, 0x7FFFFFFEu},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FieldMask(r.high, r.low), r.mask) << int(r.high) << ".." << int(r.low);
        // A field needs no register set for its mask and shift, so null will do here.
        LogReg field(nullptr, 0, r.high, r.low);
        EXPECT_EQ(field.Mask(), r.mask);
        EXPECT_EQ(field.Shift(), r.low);
    }
}

TEST(LongLogReg, ByteOffsetSelectsRegister) {
    LongLogReg field(nullptr, 0x84C, 15, 4);
    // Byte offset 0x84C divided by 4 is register 0x213. Below, the base is added before dividing:
    // (0x100 + 0x04) / 4 = 0x41.
    EXPECT_EQ(field.Register(), 0x213u);
    EXPECT_EQ(field.Mask(), 0xFFF0u);
    EXPECT_EQ(LongLogReg(nullptr, RegFieldDef{0x04, 7, 0}, 0x100).Register(), 0x41u);
}

TEST(ShadowedReg, FullWidthFieldNeverReadsTheRegister) {
    CountingSet set(4);
    set.hw[2] = 0x12345678;
    // The field covers all 32 bits, so there is nothing to preserve and the old value need not be
    // fetched.
    LogReg whole(&set, 2, 31, 0);
    EXPECT_EQ(whole.Write(0xCAFEF00D, 1), 0);
    EXPECT_EQ(set.reads, 0);
    EXPECT_EQ(set.hw[2], 0xCAFEF00Du);

    LogReg part(&set, 3, 15, 8);
    EXPECT_EQ(part.Write(0xAB, 1), 0);
    EXPECT_EQ(set.reads, 1);  // a partial field keeps the other bits, so it reads first
}

TEST(ShadowedReg, PartialWriteKeepsTheOtherBits) {
    CountingSet set(1);
    set.hw[0] = 0xFFFF0000;
    LogReg low(&set, 0, 7, 0);
    EXPECT_EQ(low.Write(0x5A, 1), 0);
    // Only the low byte changes: the upper 24 bits were read into the shadow first and went out
    // again with it.
    EXPECT_EQ(set.hw[0], 0xFFFF005Au);
}

TEST(ShadowedReg, UnflushedWriteReadsBackNewValueFromShadowAndOldFromHardware) {
    uint32_t window[8] = {};
    window[3] = 0x00000700;
    // An ordinary array takes the place of the mapped window, so the test can look at and change
    // the registers behind the set's back.
    XilinxHwAccess set(reinterpret_cast<uintptr_t>(window), 8);
    LogReg field(&set, 3, 11, 8);
    // Flush argument 0 leaves the value in the shadow, marked pending.
    EXPECT_EQ(field.Write(0x2, 0), 0);
    // While a write is pending, a refreshing read answers from the shadow; fetching the register
    // here would lose the new value.
    EXPECT_EQ(field.Read(kReadRefresh), 0x2u);
    // A hardware read goes to the register, and it must not disturb the pending value: the flush
    // below still sends 0x200.
    EXPECT_EQ(field.Read(kReadHardware), 0x7u);
    EXPECT_EQ(window[3], 0x700u);

    field.Flush();
    EXPECT_EQ(window[3], 0x200u);
    EXPECT_FALSE(set.IsPending(3));
    // After the flush a default read refreshes from the register.
    window[3] = 0x500;
    EXPECT_EQ(field.Read(kReadRefresh), 0x5u);
    window[3] = 0x900;
    // The shadow still holds the 5 of the last refresh; a shadow read does not notice that the
    // register changed.
    EXPECT_EQ(field.Read(kReadShadow), 0x5u);
}

TEST(ShadowedReg, ValueTooWideForItsFieldChangesNothing) {
    CountingSet set(2);
    set.hw[1] = 0x00000028;  // field 5..3 holds 5
    LogReg field(&set, 1, 5, 3);
    EXPECT_EQ(field.Read(kReadRefresh), 5u);
    // Three bits hold 0 to 7, so 8 would spill into bit 6. The write is refused as a whole, not
    // cut to fit.
    EXPECT_EQ(field.Write(8, 1), -1);
    EXPECT_EQ(field.Read(kReadShadow), 5u);
    EXPECT_EQ(set.ShadowWord(1), 0x28u);
    EXPECT_EQ(set.writes, 0);
    EXPECT_EQ(field.SetBits(8, 1), -1);
    EXPECT_EQ(field.ClearBits(8, 1), -1);
    EXPECT_EQ(set.hw[1], 0x28u);
    // Bits that a 32-bit shift would drop are refused too.
    LogReg high(&set, 0, 31, 1);
    EXPECT_EQ(high.Write(0x80000000u, 0), -1);
}

TEST(ShadowedReg, SetBitsAndClearBitsCombineWithTheShadow) {
    CountingSet set(1);
    set.hw[0] = 0x0000F00F;
    LogReg field(&set, 0, 15, 0);
    EXPECT_EQ(field.SetBits(0x0F00, 0), 0);
    // Works on the shadow the previous line left: 0xF00F with 0x0F00 set is 0xFF0F, and clearing
    // 0x000F gives 0xFF00.
    EXPECT_EQ(field.ClearBits(0x000F, 0), 0);
    EXPECT_EQ(set.hw[0], 0x0000F00Fu);  // nothing sent yet
    field.Flush();
    EXPECT_EQ(set.hw[0], 0x0000FF00u);
    EXPECT_EQ(set.writes, 1);
}

TEST(ShadowedReg, FieldsComposedInTheShadowGoOutInOneWrite) {
    CountingSet set(1);
    LogReg a(&set, 0, 3, 0), b(&set, 0, 7, 4), c(&set, 0, 31, 8);
    // SetField changes only the shadow and returns the value. The first partial field costs the
    // one read; the later fields find the register pending and build on the shadow.
    EXPECT_EQ(SetField(a, 0x1), 0x1u);
    EXPECT_EQ(SetField(b, 0x2), 0x2u);
    EXPECT_EQ(c.Write(0xABCDEF, 1), 0);
    EXPECT_EQ(set.writes, 1);
    EXPECT_EQ(set.reads, 1);
    EXPECT_EQ(set.hw[0], 0xABCDEF21u);
}

TEST(ShadowedReg, MarkDirtyResendsTheShadow) {
    CountingSet set(1);
    LogReg field(&set, 0, 31, 0);
    field.Write(0x11, 1);
    set.hw[0] = 0;
    // The register was changed without the set knowing, so a plain flush would find nothing
    // pending. Marking it dirty makes the unchanged shadow go out again.
    field.MarkDirty();
    field.Flush();
    EXPECT_EQ(set.hw[0], 0x11u);
    EXPECT_EQ(set.writes, 2);
}

TEST(ShadowedReg, RegisterNumbersCountFromTheFirstRegister) {
    CountingSet set(4, 0x100);
    // Register 0x102 in a set starting at 0x100 is word 2.
    LogReg field(&set, 0x102, 31, 0);
    field.Write(7, 1);
    EXPECT_EQ(set.hw[2], 7u);
    EXPECT_EQ(set.GetBase(), 0x4000u);
    // Just below the set, just past its four registers, and 0, which would be valid only if
    // numbers were counted from zero.
    for (uint32_t reg : {0x0FFu, 0x104u, 0u}) {
        try {
            set.Read(reg, 0xFFFFFFFF, 0, kReadHardware);
            ADD_FAILURE() << "register " << reg << " accepted";
        } catch (const GrabberErr& e) {
            EXPECT_EQ(e.code, 0);
        }
    }
}

TEST(HardwareAccess, RootAnswersAFixedBase) {
    // Implements only what the root leaves open, so GetBase is the root's own.
    struct Bare : HardwareAccess {
        uint32_t Read(uint32_t, uint32_t, uint8_t, int) override { return 0; }
        int Write(uint32_t, uint32_t, uint8_t, uint32_t, int) override { return 0; }
        int SetBits(uint32_t, uint32_t, uint8_t, uint32_t, int) override { return 0; }
        int ClearBits(uint32_t, uint32_t, uint8_t, uint32_t, int) override { return 0; }
        int Flush(uint32_t) override { return 0; }
        int MarkDirty(uint32_t) override { return 0; }
    } bare;
    EXPECT_EQ(bare.GetBase(), 0xA0A0A0A0u);
}

TEST(XilinxHwAccess, RegisterAddressIsBasePlusFourTimesTheNumber) {
    uint32_t window[16] = {};
    // A set of 4 registers starting at register 8 still addresses base + 4 × r.
    XilinxHwAccess set(reinterpret_cast<uintptr_t>(window), 4, 8);
    // The address uses the full register number, byte offset 40, and not the position within the
    // set, which would be register 2.
    LogReg field(&set, 10, 31, 0);
    field.Write(0x55AA55AA, 1);
    EXPECT_EQ(window[10], 0x55AA55AAu);
    window[11] = 0x1234;
    EXPECT_EQ(LogReg(&set, 11, 15, 0).Read(kReadHardware), 0x1234u);
    // One write and one read: the full-width write needed no read first.
    EXPECT_EQ(set.AccessCount(), 2u);
}

TEST(XilinxWrOnlyHwAccess, ReadsAnswerFromTheShadow) {
    uint32_t window[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    XilinxWrOnlyHwAccess set(reinterpret_cast<uintptr_t>(window), 4);
    LogReg low(&set, 1, 7, 0), high(&set, 1, 15, 8);
    // The window is filled with ones, so a read before the write would have left 0xFFFFFF12.
    low.Write(0x12, 1);
    EXPECT_EQ(window[1], 0x12u);  // the unread upper bits come from the shadow (0)
    high.Write(0x34, 1);
    EXPECT_EQ(window[1], 0x3412u);
    EXPECT_EQ(high.Read(kReadHardware), 0x34u);
    EXPECT_EQ(set.AccessCount(), 2u);  // two writes, never a read
    set.Flush(1);                      // nothing pending: no access
    EXPECT_EQ(set.AccessCount(), 2u);
}

// n limits the re-reads after the first read, so at most n + 1 reads are made. With n = 3, the
// values 1, 2, 3, 4 use all four and the last is returned although it never repeated.
TEST(ReadStable, ReturnsTheFirstValueEqualToTheOneBefore) {
    struct Counter : CountingSet {
        Counter() : CountingSet(1) {}
        std::vector<uint32_t> sequence;
        uint32_t ReadHw(uint32_t) override {
            // The read count picks the next value, and the last one repeats once the sequence is
            // used up, so an extra read shows in the count and not as an access past the end.
            const uint32_t v =
                sequence[std::min<size_t>(static_cast<size_t>(reads), sequence.size() - 1)];
            ++reads;
            return v;
        }
    };
    struct Row {
        std::vector<uint32_t> sequence;
        int n;
        uint32_t result;
        int reads;
    } rows[] = {
        {{5, 5}, 3, 5, 2},           // stable at once
        {{1, 2, 3, 3}, 3, 3, 4},     // settles on the third re-read
        {{1, 2, 3, 4, 5}, 3, 4, 4},  // never settles: the last value read
        {{7}, 0, 0, 1},              // n below 1: one read, result 0
    };
    for (const Row& r : rows) {
        Counter set;
        set.sequence = r.sequence;
        LogReg field(&set, 0, 31, 0);
        EXPECT_EQ(ReadStable(field, r.n), r.result);
        EXPECT_EQ(set.reads, r.reads);
    }
}

// Records the transfers an I2C register set asks for.
class RecordingI2c : public I2C_Implement {
public:
    struct Call {
        bool write;
        uint32_t reg;
        std::vector<uint8_t> bytes;
        uint8_t device;
        int piece;
    };
    int Read(uint32_t reg, uint8_t* buffer, int count, uint8_t device, int piece) override {
        // A fixed filler that is not zero, so bits kept from a read can be recognized in a later
        // write.
        for (int i = 0; i < count; ++i) buffer[i] = 0x5C;
        calls.push_back({false, reg, {}, device, piece});
        return count;
    }
    int Write(uint32_t reg, const uint8_t* data, int count, uint8_t device, int piece) override {
        // The bytes are copied, as the caller's buffer need not outlive the call.
        calls.push_back({true, reg, std::vector<uint8_t>(data, data + count), device, piece});
        return count;
    }
    std::vector<Call> calls;
};

TEST(I2CAccess, FlushSendsOneBurstPerRunOfPendingRegisters) {
    RecordingI2c i2c;
    I2CAccess set(&i2c, 0xD2, 8);
    EXPECT_EQ(set.Width(), 8);
    EXPECT_EQ(set.FullMask(), 0xFFu);
    LogReg r2(&set, 2, 7, 0), r3(&set, 3, 7, 0), r5(&set, 5, 7, 0);
    r2.Write(0x22, 0);
    r3.Write(0x33, 0);
    r5.Write(0x55, 0);
    EXPECT_TRUE(i2c.calls.empty());  // whole-register writes need no read
    // Flushing one field sends everything pending in the set. Registers 2 and 3 are adjacent and
    // share a burst; 4 is not pending, so 5 needs its own.
    r5.Flush();
    ASSERT_EQ(i2c.calls.size(), 2u);
    EXPECT_TRUE(i2c.calls[0].write);
    EXPECT_EQ(i2c.calls[0].reg, 2u);
    EXPECT_EQ(i2c.calls[0].bytes, (std::vector<uint8_t>{0x22, 0x33}));
    EXPECT_EQ(i2c.calls[0].device, 0xD2);
    EXPECT_EQ(i2c.calls[0].piece, -1);
    EXPECT_EQ(i2c.calls[1].reg, 5u);
    EXPECT_EQ(i2c.calls[1].bytes, (std::vector<uint8_t>{0x55}));
    EXPECT_FALSE(set.IsPending(2));
    EXPECT_FALSE(set.IsPending(5));
    r2.Flush();  // nothing pending any more
    EXPECT_EQ(i2c.calls.size(), 2u);
}

TEST(I2CAccess, PartialFieldReadsOneByteFirst) {
    RecordingI2c i2c;
    // Sixteen registers starting at 0x40. The device is addressed with 0x44 itself, not with
    // position 4 in the set.
    I2CAccess set(&i2c, 0xD2, 0x10, 0x40);
    LogReg field(&set, 0x44, 3, 0);
    field.Write(0x3, 1);
    ASSERT_EQ(i2c.calls.size(), 2u);
    EXPECT_FALSE(i2c.calls[0].write);
    EXPECT_EQ(i2c.calls[0].reg, 0x44u);  // reads address the device register
    EXPECT_EQ(i2c.calls[0].piece, -1);
    EXPECT_EQ(i2c.calls[1].reg, 0x44u);                           // and so do writes
    // The read returned 0x5C; its upper nibble joined with the new 3 gives 0x53.
    EXPECT_EQ(i2c.calls[1].bytes, (std::vector<uint8_t>{0x53}));  // upper nibble kept
}

}  // namespace
