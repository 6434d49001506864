// The I2C master driver against the simulated master and bus.
#include "hw/xilinx_i2c.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "hw/i2c_master_regs.h"
#include "hw_fixture.h"

namespace {

using hwtest::MasterWindow;
using hwtest::TraceCapture;

// The tests rely on this memory holding its own address in every byte, so a byte read at 0x33 is
// 0x33.
constexpr uint8_t kEeprom = 0xA8;
// No device sits at this address, so transfers to it end without an acknowledge.
constexpr uint8_t kSilent = 0xB0;

// Runs f and returns the code of the GrabberErr it throws, or 1 when it throws none. Whatever f's
// driver call returns is dropped, so 1 here means "no error", not a byte count. out is written
// only when an error was caught; exceptions of other types pass through.
int ErrorCode(const std::function<void()>& f, GrabberErr* out = nullptr) {
    try {
        f();
    } catch (const GrabberErr& e) {
        if (out) *out = e;
        return e.code;
    }
    return 1;
}

TEST(XilinxI2c, ConstructionSetsTheSettingAndPulsesReset) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    EXPECT_EQ(i2c_regs::I2cSetting.Get(window.Word(0)), 15u);
    EXPECT_EQ(i2c_regs::I2cReset.Get(window.Word(0)), 0u);
    // The setting and the two edges of the reset pulse together take three control writes, and
    // none of them may start a transfer.
    EXPECT_EQ(window.Writes(0), 3);
    EXPECT_TRUE(window.Starts().empty());
}

TEST(XilinxI2c, ReadOfSixBytesIsTwoTransfersEachWithOneDataRead) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    // Drops the accesses made by the constructor, so the counts below belong to the read alone.
    window.ClearLog();
    uint8_t buffer[6] = {};
    EXPECT_EQ(i2c.Read(0x10, buffer, 6, kEeprom, -1), 6);
    const uint8_t expected[6] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    EXPECT_EQ(std::memcmp(buffer, expected, 6), 0);
    ASSERT_EQ(window.Starts().size(), 2u);
    // The data register holds four bytes, so six are split into 4 and 2, and the second block
    // starts at register 0x10 + 4 = 0x14.
    const int readCounts[2] = {4, 2};
    const uint32_t registers[2] = {0x10, 0x14};
    for (size_t i = 0; i < 2; ++i) {
        const auto& s = window.Starts()[i];
        EXPECT_EQ(s.device, kEeprom);
        EXPECT_EQ(s.writeCount, 1);
        EXPECT_EQ(s.readCount, readCounts[i]);
        EXPECT_EQ(s.data & 0xFFu, registers[i]);
        // Recorded at the moment of the start; the check at the end of the test shows that the
        // mutex is released again.
        EXPECT_TRUE(s.busMutexHeld);
    }
    // Per block: the register-address field refreshes the data register before it
    // writes it, and one read after completion brings all of the block's bytes.
    EXPECT_EQ(window.Reads(1), 4);
    EXPECT_FALSE(hwtest::NamedMutexHeld("KV_I2C_BUS_MUTEX"));
}

TEST(XilinxI2c, PiecesSplitTheRequest) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    window.ClearLog();
    uint8_t buffer[5] = {};
    // A piece size of 2 cuts five bytes into 2, 2 and 1, read from registers 0x20, 0x22 and 0x24.
    i2c.Read(0x20, buffer, 5, kEeprom, 2);
    ASSERT_EQ(window.Starts().size(), 3u);
    EXPECT_EQ(window.Starts()[0].readCount, 2);
    EXPECT_EQ(window.Starts()[1].data & 0xFFu, 0x22u);
    EXPECT_EQ(window.Starts()[2].readCount, 1);
    EXPECT_EQ(window.Starts()[2].data & 0xFFu, 0x24u);
    EXPECT_EQ(buffer[4], 0x24);
}

// The register address takes one of the four bytes in the data register, which leaves three for
// data in each block.
TEST(XilinxI2c, WriteOfSevenBytesIsBlocksOfThreeThreeAndOne) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    window.ClearLog();
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(i2c.Write(0x40, data, 7, kEeprom, -1), 7);
    ASSERT_EQ(window.Starts().size(), 3u);
    struct Row {
        int writeCount;
        // The register address is in the lowest byte and the data follows above it: 0x03020140
        // writes 1, 2, 3 from 0x40 on. The next blocks start at 0x43 and 0x46.
        uint32_t data;
    } rows[] = {{4, 0x03020140}, {4, 0x06050443}, {2, 0x00000746}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(window.Starts()[i].writeCount, rows[i].writeCount) << i;
        EXPECT_EQ(window.Starts()[i].readCount, 0) << i;
        // The last block sends only two bytes, the address and one data byte. The upper half of
        // the register is not sent, so its contents are not compared.
        const uint32_t mask = rows[i].writeCount == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        EXPECT_EQ(window.Starts()[i].data & mask, rows[i].data) << i;
    }
    const uint8_t* stored = window.Bus().Find(kEeprom)->bytes;
    EXPECT_EQ(std::memcmp(stored + 0x40, data, 7), 0);
    EXPECT_EQ(stored[0x47], 0x47);  // untouched after the last byte
}

TEST(XilinxI2c, WriteOfTwoBytesIsOneShortBlock) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    window.ClearLog();
    const uint8_t data[2] = {0xAB, 0xCD};
    i2c.Write(0x10, data, 2, kEeprom, -1);
    ASSERT_EQ(window.Starts().size(), 1u);
    // The register address and two data bytes; the mask below leaves out the fourth byte, which is
    // not sent.
    EXPECT_EQ(window.Starts()[0].writeCount, 3);
    EXPECT_EQ(window.Starts()[0].data & 0xFFFFFFu, 0xCDAB10u);
}

TEST(XilinxI2c, SilentDeviceFailsAfterFiveAttempts) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    window.ClearLog();
    TraceCapture trace(2);
    uint8_t buffer[2];
    GrabberErr err;
    // The error is thrown only once the fifth attempt has failed, and each attempt leaves its own
    // set of trace lines.
    EXPECT_EQ(ErrorCode([&] { i2c.Read(0, buffer, 2, kSilent, -1); }, &err), -99);
    EXPECT_STREQ(err.file, "Xilinx");
    EXPECT_STREQ(err.message, "");
    EXPECT_EQ(window.Starts().size(), 5u);
    EXPECT_EQ(trace.Count("I2c ERROR"), 5);
    EXPECT_EQ(trace.Count("I2c ERROR: Error Bit set"), 5);
    EXPECT_EQ(trace.Count("I2c ERROR: Timeout"), 0);
    // The masks are hexadecimal: 100 is 1 << 8 and 40 is 1 << 6, so each line describes a single
    // bit.
    EXPECT_EQ(trace.Count("I2c ERROR: RegNr:0 Mask:100 Shift:8"), 5);
    EXPECT_EQ(trace.Count("I2c ERROR: RegNr:0 Mask:40 Shift:6"), 5);
    // The header goes on with flag values after this text, so only its beginning is compared.
    int headers = 0;
    for (const auto& line : trace.Lines())
        headers += line.rfind("I2c ERROR: Base Adr 10000 I2C flags ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(headers, 5);
    EXPECT_FALSE(hwtest::NamedMutexHeld("KV_I2C_BUS_MUTEX"));
}

TEST(XilinxI2c, DeviceThatAnswersLateIsRetried) {
    // With ackFrom 5, four attempts fail and the fifth, the last allowed, succeeds. With 6 all
    // five fail and the call throws -99.
    struct Row {
        uint32_t ackFrom;
        int result;
        int errors;
    } rows[] = {{1, 1, 0}, {5, 1, 4}, {6, -99, 5}};
    for (const Row& r : rows) {
        // A new window for each row starts the device's attempt count afresh.
        MasterWindow window;
        XilinxI2c i2c(&window, 0);
        window.Bus().Find(kEeprom)->ackFromAttempt = r.ackFrom;
        TraceCapture trace(2);
        uint8_t byte = 0;
        const int code = ErrorCode([&] { i2c.Read(0x33, &byte, 1, kEeprom, -1); });
        EXPECT_EQ(code, r.result) << "ack from attempt " << r.ackFrom;
        if (r.result == 1) {
            EXPECT_EQ(byte, 0x33);
        }
        EXPECT_EQ(trace.Count("I2c ERROR"), r.errors) << "ack from attempt " << r.ackFrom;
    }
}

// Pins the last poll that still succeeds and the first that fails for each path. Reads and full
// three-byte blocks accept a busy bit that clears at poll 20; a shorter write accepts 19 at most.
TEST(XilinxI2c, BusyBitPollLimit) {
    enum Kind { Read, WriteBlock, WriteShort };
    struct Row {
        Kind kind;
        uint32_t clearAt;
        bool ok;
    } rows[] = {
        {Read, 20, true},        {Read, 21, false},      {WriteBlock, 20, true},
        {WriteBlock, 21, false}, {WriteShort, 19, true}, {WriteShort, 20, false},
    };
    for (const Row& r : rows) {
        MasterWindow window;
        XilinxI2c i2c(&window, 0);
        // Set after construction and kept for every attempt, so a row past the limit times out
        // five times, not once.
        window.State().master.clearAtPoll = r.clearAt;
        TraceCapture trace(2);
        uint8_t bytes[3] = {9, 8, 7};
        const int code = ErrorCode([&] {
            if (r.kind == Read) i2c.Read(0, bytes, 1, kEeprom, -1);
            if (r.kind == WriteBlock) i2c.Write(0, bytes, 3, kEeprom, -1);
            if (r.kind == WriteShort) i2c.Write(0, bytes, 1, kEeprom, -1);
        });
        EXPECT_EQ(code, r.ok ? 1 : -99) << r.kind << " clear at " << r.clearAt;
        EXPECT_EQ(trace.Count("I2c ERROR: Timeout"), r.ok ? 0 : 5)
            << r.kind << " clear at " << r.clearAt;
    }
}

TEST(XilinxI2c, FirstWriteIsTracedOncePerMaster) {
    MasterWindow window;
    TraceCapture trace(2);
    // Counts over the whole capture, so the results add up: 1 after the first master's writes and
    // 2 after the second's.
    auto firstWrites = [&] {
        int n = 0;
        for (const auto& line : trace.Lines())
            n += line.rfind("I2c FirstWrite: Base Adr 10000 I2C flags ", 0) == 0 ? 1 : 0;
        return n;
    };
    {
        XilinxI2c i2c(&window, 0);
        uint8_t b = 1;
        // A read must not use up the one-time line that belongs to the first write.
        i2c.Read(0, &b, 1, kEeprom, -1);
        EXPECT_EQ(firstWrites(), 0);
        i2c.Write(0, &b, 1, kEeprom, -1);
        i2c.Write(1, &b, 1, kEeprom, -1);
        EXPECT_EQ(firstWrites(), 1);
    }
    // A new object on the same window traces its first write again, so the memory of it belongs to
    // the object, not to the hardware.
    XilinxI2c again(&window, 0);
    uint8_t b = 2;
    again.Write(0, &b, 1, kEeprom, -1);
    EXPECT_EQ(firstWrites(), 2);
    // Level 2 lines stay out of a log at level 1.
    TraceCapture quiet(1);
    XilinxI2c third(&window, 0);
    third.Write(0, &b, 1, kEeprom, -1);
    EXPECT_TRUE(quiet.Lines().empty());
}

// Each attempt holds the bus mutex: a probe beside another process's transfer must not
// disturb it.
TEST(XilinxI2c, ProbeTakesTheBusMutexForEachAttempt) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    window.ClearLog();
    EXPECT_EQ(i2c.Probe(0xD2, 4), 0);
    ASSERT_EQ(window.Starts().size(), 1u);
    // A probe sends one byte and reads none. It stops at the first answer; a silent device uses up
    // all the attempts asked for.
    EXPECT_EQ(window.Starts()[0].writeCount, 1);
    EXPECT_EQ(window.Starts()[0].readCount, 0);
    EXPECT_TRUE(window.Starts()[0].busMutexHeld);
    window.ClearLog();
    // Unlike Read and Write, a probe reports silence by returning -1 and does not throw.
    EXPECT_EQ(i2c.Probe(kSilent, 4), -1);
    EXPECT_EQ(window.Starts().size(), 4u);
}

TEST(XilinxI2c, ProbeAfterAFailedTransferStillFindsTheDevice) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    uint8_t b;
    EXPECT_EQ(ErrorCode([&] { i2c.Read(0, &b, 1, kSilent, -1); }), -99);
    // The error bit of the failed read is still set here. The probe that follows must judge its
    // own transfer and not this leftover.
    EXPECT_EQ(i2c_regs::I2cError.Get(window.Word(0)), 1u);
    EXPECT_EQ(i2c.Probe(kEeprom, 1), 0);
}

TEST(XilinxI2c, BadArgumentsAreRefused) {
    MasterWindow window;
    XilinxI2c i2c(&window, 0);
    uint8_t b = 0;
    // A negative count or a null buffer with bytes to move gives -24, with or without a piece
    // size.
    EXPECT_EQ(ErrorCode([&] { i2c.Read(0, &b, -1, kEeprom, -1); }), -24);
    EXPECT_EQ(ErrorCode([&] { i2c.Read(0, nullptr, 1, kEeprom, -1); }), -24);
    EXPECT_EQ(ErrorCode([&] { i2c.Write(0, nullptr, 2, kEeprom, 1); }), -24);
    window.ClearLog();
    // A count of zero returns 0 without a transfer, so the single start counted at the end comes
    // from the one-byte read below.
    EXPECT_EQ(i2c.Read(0, &b, 0, kEeprom, -1), 0);
    EXPECT_EQ(i2c.Read(5, &b, 1, kEeprom, 0), 1);  // piece 0 counts as one piece
    EXPECT_EQ(b, 5);
    EXPECT_EQ(window.Starts().size(), 1u);
}

}  // namespace
