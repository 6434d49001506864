// The port against the simulated UART: divisors, the reset around a baud change, chunks,
// the receive ring and its time-outs.
#include "serial/camera_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "hw/uart_regs.h"
#include "raised_code.h"
#include "serial_fixture.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/uart_block.h"

namespace {
using kvtest::RaisedCode;
using namespace serialtest;
using namespace uart_regs;

// Passes the wanted count in and shrinks the string to the count Read hands back. A time-out
// raises out of here and fails the test, so callers ask only for bytes that are there or on their
// way.
std::string Take(CameraLink7& port, uint32_t count, int64_t timeout) {
    std::string bytes(count, '\0');
    port.Read(reinterpret_cast<uint8_t*>(bytes.data()), &count, timeout);
    bytes.resize(count);
    return bytes;
}

struct RateCase {
    uint32_t code;
    int32_t rate;
    uint32_t divisor;
};

// Codes 1 to 64 are single bits that stand for a rate; the larger values are the rate itself. The
// divisors fit a constant of about 4,125,450 divided by the rate and rounded to nearest: 57600
// gives 71.6 and so 72, 38400 gives 107.4 and so 107.
const RateCase kRates[] = {
    {1, 9600, 430},       {2, 19200, 215},    {4, 38400, 107},   {8, 57600, 72},
    {16, 115200, 36},     {32, 230400, 18},   {64, 460800, 9},   {19200, 19200, 215},
    {115200, 115200, 36}, {2400, 2400, 1719}, {101, 101, 40846},
};

class CameraLinkTest : public SerialTest {};

TEST_F(CameraLinkTest, CodesAndRatesProgramTheirDivisors) {
    auto port = MakePort();
    for (const RateCase& c : kRates) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(port->BaudFromCode(c.code), c.rate);
        port->SetBaudRate(c.code);
        EXPECT_EQ(BaudDivisor.Get(LineControl()), c.divisor);
        EXPECT_EQ(port->Baud(), c.rate);
    }
}

TEST_F(CameraLinkTest, CodesNamingNoRateAreRefused) {
    auto port = MakePort();
    // 128 is the standard's code for 921600 bit/s, 12 % off with the nearest divisor; the
    // last two lie beyond the divisor's reach or its precision.
    for (uint32_t code : {0u, 3u, 5u, 100u, 128u, 60u, 10000000u, 3000000u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(port->BaudFromCode(code), kBaudNotSupported);
        const uint32_t before = LineControl();
        // BaudFromCode reports a bad code by its return value, SetBaudRate by raising. The refusal
        // has to come before the register is touched, so a failed change leaves the port at its
        // old rate.
        EXPECT_EQ(RaisedCode([&] { port->SetBaudRate(code); }), -24);
        EXPECT_EQ(LineControl(), before);
    }
}

TEST_F(CameraLinkTest, ANewPortIsEnabledAt9600) {
    auto port = MakePort();
    const uint32_t word = LineControl();
    EXPECT_EQ(UartEnable.Get(word), 1u);
    EXPECT_EQ(UartReset.Get(word), 0u);
    EXPECT_EQ(BaudDivisor.Get(word), 430u);
    EXPECT_EQ(port->BytesInRing(), 0);
}

TEST_F(CameraLinkTest, DivisorChangesHappenUnderReset) {
    auto port = MakePort();
    regs_->Clear();
    port->SetBaudRate(16);
    // The order is the point: reset goes on with the old divisor 430, the new divisor 36 is
    // written while reset holds, and only then is reset released. Enable stays set in all three
    // words.
    const std::vector<uint32_t> writes = regs_->Writes(kLineControl);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(UartReset.Get(writes[0]), 1u);
    EXPECT_EQ(BaudDivisor.Get(writes[0]), 430u);
    EXPECT_EQ(UartReset.Get(writes[1]), 1u);
    EXPECT_EQ(BaudDivisor.Get(writes[1]), 36u);
    EXPECT_EQ(UartReset.Get(writes[2]), 0u);
    EXPECT_EQ(BaudDivisor.Get(writes[2]), 36u);
    for (uint32_t w : writes) EXPECT_EQ(UartEnable.Get(w), 1u);

    regs_->Clear();
    // Code 16 and the plain rate 115200 both lead to divisor 36. An unchanged divisor causes no
    // write, and so no reset of a running UART.
    port->SetBaudRate(115200);  // the divisor it has already
    EXPECT_TRUE(regs_->Writes(kLineControl).empty());
}

TEST_F(CameraLinkTest, BaudChangesAndNewPortsTakeNoReceivedByte) {
    auto port = MakePort();
    CameraSends("abc");
    // The bytes must be waiting in the UART before the rate changes, or the test would not show
    // that the changes spare them.
    ASSERT_TRUE(WaitFifoLevel(3));
    port->SetBaudRate(16);
    auto second = MakePort();  // another port on the same UART, as a second process makes
    port->SetBaudRate(1);
    // Whichever port's register read took a byte keeps it, in order.
    std::string got = Take(*port, static_cast<uint32_t>(port->BytesInRing()), 0);
    got += Take(*second, static_cast<uint32_t>(second->BytesInRing()), 0);
    got += Take(*port, 3 - static_cast<uint32_t>(got.size()), 1000);
    EXPECT_EQ(got, "abc");
    // Exactly three reads from the UART: no byte was lost, and none was fetched twice.
    EXPECT_EQ(SimUartCountersOf(*board_).bytesRead, 3u);
}

TEST_F(CameraLinkTest, TwentyBytesGoOutInChunksOfEightEightAndFour) {
    auto port = MakePort();
    // The chunks are "EXP=2500", "\rGAIN=12" and "\rID?", so both commands cross a chunk border.
    // The text ends without a carriage return after ID?.
    const std::string text = "EXP=2500\rGAIN=12\rID?";
    ASSERT_EQ(text.size(), 20u);
    regs_->Clear();
    uint32_t count = 20;
    port->Write(reinterpret_cast<const uint8_t*>(text.data()), &count, 1000);
    EXPECT_EQ(count, 20u);

    const std::vector<uint32_t> starts = regs_->Writes(kTxControl);
    ASSERT_EQ(starts.size(), 3u);
    const uint32_t sizes[] = {8, 8, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TxStartBusy.Get(starts[i]), 1u);
        EXPECT_EQ(TxCount.Get(starts[i]), sizes[i]);
    }
    // Byte 0 of a chunk in bits 7..0 of the low word; the high word only for full chunks.
    const std::vector<uint32_t> low = regs_->Writes(kTxDataLow);
    const std::vector<uint32_t> high = regs_->Writes(kTxDataHigh);
    ASSERT_EQ(low.size(), 3u);
    ASSERT_EQ(high.size(), 2u);
    std::string sent;
    for (int i = 0; i < 3; ++i) {
        // Byte 5 of a chunk, for example, is in the high word at bits 15..8. For the last chunk k
        // stays below 4, so high[2], which does not exist, is not touched.
        for (uint32_t k = 0; k < sizes[i]; ++k) {
            const uint32_t word = k < 4 ? low[i] : high[i];
            sent += static_cast<char>((word >> (8 * (k % 4))) & 0xFF);
        }
    }
    EXPECT_EQ(sent, text);

    // The simulated camera may still be taking in bytes when Write returns, so its settings are
    // polled.
    ASSERT_TRUE(WaitFor([&] {
        const SimCameraSettings s = SimCameraCurrentSettings(*board_);
        return s.exposure_us == 2500 && s.gain_dB == 12;
    }));
    EXPECT_EQ(SimUartCountersOf(*board_).bytesToCamera, 20u);
    // No chunk was started while the transmitter was still busy with the one before.
    EXPECT_EQ(SimUartCountersOf(*board_).ignoredStarts, 0u);
}

TEST_F(CameraLinkTest, ATransmitterThatStaysBusyTimesTheWriteOut) {
    auto port = MakePort();
    SimUartSetTransmitStuck(*board_, true);
    const std::string text = "EXP?\r";
    uint32_t count = static_cast<uint32_t>(text.size());
    // Besides raising, Write sets the count to 0, so the caller can see that nothing was sent.
    EXPECT_EQ(
        RaisedCode([&] { port->Write(reinterpret_cast<const uint8_t*>(text.data()), &count, 5); }),
        -99);
    EXPECT_EQ(count, 0u);
}

TEST_F(CameraLinkTest, AReadWaitsForTheBytesTheRingLacks) {
    auto port = MakePort();
    CameraSends("123");
    ASSERT_TRUE(WaitFifoLevel(3));
    // Moves the first three bytes into the ring, so the Read below has to join them with seven
    // that are still to come from the UART.
    ASSERT_EQ(port->FillRing(CameraLink7::kRingBytes, -1), 0);
    ASSERT_EQ(port->BytesInRing(), 3);
    CameraSends("4567890");
    uint32_t count = 10;
    char buffer[16] = {};
    EXPECT_EQ(port->Read(reinterpret_cast<uint8_t*>(buffer), &count, 2000), 10u);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(buffer, 10), "1234567890");
    EXPECT_EQ(port->BytesInRing(), 0);
}

TEST_F(CameraLinkTest, AReadThatTimesOutKeepsWhatArrived) {
    auto port = MakePort();
    CameraSends("xy");
    ASSERT_TRUE(WaitFifoLevel(2));
    uint32_t count = 5;
    char buffer[8] = {};
    // A read gives all the bytes asked for or none. The two that arrived stay in the ring with the
    // count at 0, and a smaller request can still fetch them.
    EXPECT_EQ(RaisedCode([&] { port->Read(reinterpret_cast<uint8_t*>(buffer), &count, 20); }), -99);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port->BytesInRing(), 2);
    EXPECT_EQ(Take(*port, 2, 0), "xy");
    // A time-out of 0 is one poll.
    count = 1;
    EXPECT_EQ(RaisedCode([&] { port->Read(reinterpret_cast<uint8_t*>(buffer), &count, 0); }), -99);
}

TEST_F(CameraLinkTest, CountingTheBytesLeavesThemForTheNextRead) {
    auto port = MakePort();
    CameraSends("hello");
    ASSERT_TRUE(WaitFifoLevel(5));
    // Asking for far more than has arrived is no error: FillRing takes the five bytes and gives 0.
    EXPECT_EQ(port->FillRing(0x100000, -1), 0);
    EXPECT_EQ(port->BytesInRing(), 5);
    EXPECT_EQ(Take(*port, 5, 0), "hello");
}

TEST_F(CameraLinkTest, TheRingKeepsOrderAcrossItsEndAndStopsWhenFull) {
    SimUartSetFifoDepth(*board_, SimUartState::kFifoBytes);
    auto port = MakePort(16);  // 115200 bit/s keeps the test short
    std::string sent;
    std::string got;
    uint32_t next = 0;
    // The letters run on from one call to the next. Since 700 is not a multiple of 26, the second
    // chunk starts with 'Y', and a lost, repeated or swapped piece changes the text.
    auto send = [&](size_t n) {
        std::string chunk;
        for (size_t i = 0; i < n; ++i) chunk += static_cast<char>('A' + (next++ % 26));
        sent += chunk;
        CameraSends(chunk);
    };
    // 2100 bytes pass through a ring that holds 1023, so its positions wrap more than once while
    // each read leaves it empty.
    for (int round = 0; round < 3; ++round) {
        send(700);
        got += Take(*port, 700, 5000);
    }
    EXPECT_EQ(got, sent);

    // 1023 bytes fill the ring; the rest stays in the UART.
    send(1000);
    ASSERT_TRUE(WaitFifoLevel(1000));
    ASSERT_EQ(port->FillRing(1000, -1), 0);
    send(100);
    ASSERT_TRUE(WaitFifoLevel(100));
    // With 1000 bytes held only 23 more fit, so 77 remain in the UART. The -1 reports the full
    // ring, and the bytes already moved stay valid.
    EXPECT_EQ(port->FillRing(100, -1), -1);
    EXPECT_EQ(port->BytesInRing(), 1023);
    EXPECT_EQ(SimUartCountersOf(*board_).fifoLevel, 77u);
    got = Take(*port, 1023, 0);
    got += Take(*port, 77, 0);
    EXPECT_EQ(got, sent.substr(sent.size() - 1100));
}

TEST_F(CameraLinkTest, FlushDropsTheRingAndTheUart) {
    auto port = MakePort();
    CameraSends("old");
    ASSERT_TRUE(WaitFifoLevel(3));
    // Takes one byte into the ring and leaves two in the UART, so Flush has something to drop in
    // both places.
    ASSERT_EQ(port->FillRing(1, -1), 0);
    CameraSends("er");
    ASSERT_TRUE(WaitFifoLevel(4));
    port->Flush();
    EXPECT_EQ(port->BytesInRing(), 0);
    EXPECT_EQ(SimUartCountersOf(*board_).fifoLevel, 0u);
    CameraSends("new");
    EXPECT_EQ(Take(*port, 3, 2000), "new");
}

TEST_F(CameraLinkTest, BytesTheFifoCannotHoldAreLostAsOverrun) {
    auto port = MakePort(64);
    // With room for four, the first four of the ten bytes survive and the later six are dropped.
    // Nothing reads the port until all ten have been sent.
    SimUartSetFifoDepth(*board_, 4);
    CameraSends("0123456789");
    ASSERT_TRUE(WaitFor([&] { return SimUartCountersOf(*board_).bytesFromCamera == 10; }));
    EXPECT_EQ(SimUartCountersOf(*board_).overruns, 6u);
    EXPECT_EQ(Take(*port, 4, 0), "0123");
    uint32_t count = 1;
    char c = 0;
    EXPECT_EQ(RaisedCode([&] { port->Read(reinterpret_cast<uint8_t*>(&c), &count, 5); }), -99);
}

TEST_F(CameraLinkTest, AWindowThatStopsAnsweringGivesNoBytes) {
    auto port = MakePort();
    {
        // The lock guards state shared with the simulation. Its scope ends before the port is used
        // again, so it is not held during the register accesses below.
        SimStateLock lock(board_->Machine());
        board_->State().appConfigured = 0;  // the FPGA is being configured anew
    }
    // A window that does not answer looks like an empty UART: FillRing does not raise, and the
    // failure shows only as the time-out of the Read below.
    EXPECT_EQ(port->FillRing(16, -1), 0);
    EXPECT_EQ(port->BytesInRing(), 0);
    uint32_t count = 1;
    uint8_t byte = 0;
    EXPECT_EQ(RaisedCode([&] { port->Read(&byte, &count, 3); }), -99);
}

TEST_F(CameraLinkTest, AnUnconfiguredApplicationFpgaGivesNoPort) {
    // Undoes the configuration that SetUp marked. The constructor raises, so no half-made port
    // reaches the caller.
    board_->PowerUp();  // the FPGA loses its configuration
    EXPECT_EQ(RaisedCode([&] { MakePort(); }), -99);
}

}  // namespace
