// The simulated UART and camera on a plain state record with explicit times, and the
// camera's command protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "hw/uart_regs.h"
#include "sim/camera_serial.h"
#include "sim/machine_description.h"
#include "sim/uart_block.h"

namespace {
using namespace uart_regs;

// The baud rate and the byte times in these tests follow from this one divisor, so changing it
// also changes the literal total checked below.
constexpr uint32_t kDivisor115200 = 36;
// One bit lasts 36 × 16 × 15.15 = 8726.4 ns, so a byte of ten bits takes 87264 ns. The value is a
// whole number of nanoseconds, so tests can step to the exact edge of a byte.
const int64_t kByte_ns = static_cast<int64_t>(std::llround(10 * BitTime_ns(kDivisor115200)));

// Builds a line control word with the enable bit set and reset left clear. A divisor of 0 is
// passed on as it is, which one test uses to get a start refused.
uint32_t Running(uint32_t divisor) { return UartEnable.Put(BaudDivisor.Put(0, divisor), 1); }

// Time is an argument of each call, so no test sleeps and both sides of an edge can be checked to
// the nanosecond.
class SimUartTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_unique<SimUartState>();
        SimUart::PowerUp(*state_);
    }
    // Makes a new SimUart for each call. What must last between calls lives in the state record
    // and the camera description, both owned by the fixture.
    SimUart Uart() { return SimUart(*state_, camera_); }

    // Starts a chunk of up to 8 bytes at `now`; gives the ignore reason or null.
    const char* Start(const std::string& bytes, int64_t now,
                      uint32_t line = Running(kDivisor115200), uint32_t count = 0) {
        // The zero fill matters for chunks shorter than eight bytes, because all eight are packed
        // into the two data words below.
        uint8_t b[8] = {};
        std::memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), 8));
        uint32_t low = 0, high = 0;
        // The first byte sent sits in the lowest bits: "ABCD" becomes 0x44434241 in the low word,
        // and bytes five to eight go into the high word.
        for (int i = 0; i < 4; ++i) {
            low |= uint32_t{b[i]} << (8 * i);
            high |= uint32_t{b[4 + i]} << (8 * i);
        }
        // A count of 0 means the length of the text, so this helper cannot ask for a start with a
        // zero count. Any other count overrides the length, which lets a test claim 9 or 15 bytes.
        const uint32_t written =
            TxCount.Put(TxStartBusy.Put(0, 1), count ? count : static_cast<uint32_t>(bytes.size()));
        return Uart().TxControlWritten(written, low, high, line, now);
    }

    // Sends a whole text chunk by chunk, each chunk when the previous is out; gives the
    // time the last byte arrived.
    int64_t Send(const std::string& text, int64_t now) {
        for (size_t at = 0; at < text.size(); at += 8) {
            const std::string chunk = text.substr(at, 8);
            EXPECT_EQ(Start(chunk, now), nullptr);
            // The next start falls on the very nanosecond the transmitter becomes idle. "ID?\r"
            // moves the time on by 4 × 87264 = 349056 ns.
            now += static_cast<int64_t>(chunk.size()) * kByte_ns;
        }
        return now;
    }

    // Reads the receive register once at `now`: the byte, or -1.
    int ReadByte(int64_t now, uint32_t line = Running(kDivisor115200)) {
        // A read that returns a valid byte also takes it out of the FIFO, so the register is read
        // once here and the value is kept for both checks.
        const uint32_t v = Uart().LineControlRead(line, now);
        EXPECT_EQ(v & ~Receive.Mask(), line & ~Receive.Mask());
        return (v & kReceiveValid) ? static_cast<int>(v & 0xFF) : -1;
    }

    // Everything that has arrived by `now`.
    std::string Drain(int64_t now) {
        std::string text;
        // Reads at a fixed time until no byte is valid. A zero byte does not end the loop, since
        // an empty FIFO is reported as -1.
        for (int b = ReadByte(now); b >= 0; b = ReadByte(now)) text += static_cast<char>(b);
        return text;
    }

    SimCameraDescription camera_;
    std::unique_ptr<SimUartState> state_;
};

TEST_F(SimUartTest, BusyLastsTenBitTimesPerByteAtTheDivisor) {
    const int64_t t0 = 1000000000;
    ASSERT_EQ(Start("ABCDEFGH", t0), nullptr);
    // 36 × 16 clocks of 15.15 ns per bit, ten bits per byte, eight bytes.
    EXPECT_EQ(8 * kByte_ns, 698112);
    const uint32_t line = Running(kDivisor115200);
    EXPECT_EQ(TxStartBusy.Get(Uart().TxControlRead(0, line, t0)), 1u);
    // Busy holds up to the last nanosecond and is gone at exactly eight byte times, so the end of
    // the interval is exclusive.
    EXPECT_EQ(TxStartBusy.Get(Uart().TxControlRead(0, line, t0 + 8 * kByte_ns - 1)), 1u);
    EXPECT_EQ(TxStartBusy.Get(Uart().TxControlRead(0, line, t0 + 8 * kByte_ns)), 0u);
    EXPECT_EQ(state_->bytesToCamera, 8u);
    EXPECT_EQ(std::string(state_->camera.line, state_->camera.length), "ABCDEFGH");
}

TEST_F(SimUartTest, StartsTheTransmitterCannotTakeAreIgnored) {
    const int64_t t0 = 5000000;
    ASSERT_EQ(Start("1234", t0), nullptr);
    // Four bytes are on their way and just one byte time has passed. The later starts come at ten
    // byte times, when the transmitter is idle again, so each is refused for its own count or line
    // setting.
    EXPECT_NE(Start("5678", t0 + kByte_ns), nullptr);  // busy
    EXPECT_NE(Start("5678", t0 + 10 * kByte_ns, Running(kDivisor115200), 9), nullptr);
    EXPECT_NE(Start("5678", t0 + 10 * kByte_ns, Running(kDivisor115200), 0xF), nullptr);
    EXPECT_NE(Start("5678", t0 + 10 * kByte_ns, BaudDivisor.Put(0, 36)), nullptr);  // disabled
    EXPECT_NE(Start("5678", t0 + 10 * kByte_ns, UartReset.Put(Running(36), 1)), nullptr);
    EXPECT_NE(Start("5678", t0 + 10 * kByte_ns, Running(0)), nullptr);
    // Each refused start is counted, and none of its bytes reaches the camera: the total stays at
    // the four of the first chunk.
    EXPECT_EQ(state_->ignoredStarts, 6u);
    EXPECT_EQ(state_->bytesToCamera, 4u);
}

TEST_F(SimUartTest, AReplyArrivesAfterTheCameraDelayOneByteTimeApart) {
    const int64_t t0 = 2000000000;
    const int64_t last = Send("ID?\r", t0);
    const std::string reply = "ID=" + camera_.model + ",FW 1.00\r\n>";
    // The delay runs from the arrival of the carriage return, and the first reply byte then needs
    // a full byte time on the line before it can be read.
    const int64_t first = last + kSimCameraQueryDelay_ns + kByte_ns;
    EXPECT_EQ(Drain(first - 1), "");
    EXPECT_EQ(Drain(first), reply.substr(0, 1));
    // Bytes two to four arrive one, two and three byte times after the first. The fifth is still 1
    // ns away.
    EXPECT_EQ(Drain(first + 4 * kByte_ns - 1), reply.substr(1, 3));
    EXPECT_EQ(Drain(first + 100 * kByte_ns), reply.substr(4));
    EXPECT_EQ(state_->bytesRead, reply.size());
    EXPECT_EQ(state_->camera.commands, 1u);
}

TEST_F(SimUartTest, BytesArrivingAtAFullFifoAreOverrun) {
    state_->rxDepth = 3;
    const int64_t t0 = 1000;
    ASSERT_EQ(Uart().CameraSend({reinterpret_cast<const uint8_t*>("abcdef"), 6}, t0), 6u);
    // Reading 'a' before 'c' arrives frees a place, so a FIFO of three keeps four of the six bytes
    // in the end.
    EXPECT_EQ(ReadByte(t0 + 2 * kByte_ns), 'a');   // b is there too
    EXPECT_EQ(Drain(t0 + 100 * kByte_ns), "bcd");  // c, d filled it; e, f were lost
    EXPECT_EQ(state_->overruns, 2u);
    // Counts what the camera sent, including the two bytes that were overrun.
    EXPECT_EQ(state_->bytesFromCamera, 6u);
}

TEST_F(SimUartTest, NothingIsHandedOutOrReceivedWhileDisabledOrInReset) {
    const int64_t t0 = 1000;
    Uart().CameraSend({reinterpret_cast<const uint8_t*>("ok"), 2}, t0);
    const int64_t later = t0 + 10 * kByte_ns;
    // Brings both bytes into the FIFO while the receiver runs. Without this step the first read,
    // made in reset, would be the one to process their arrival, and they would be lost.
    Uart().Advance(later, Running(36));
    EXPECT_EQ(ReadByte(later, UartReset.Put(Running(36), 1)), -1);
    EXPECT_EQ(ReadByte(later, Running(36)), 'o');
    EXPECT_EQ(ReadByte(later, BaudDivisor.Put(0, 36)), -1);
    EXPECT_EQ(ReadByte(later, Running(36)), 'k');
    // Bytes that arrive while the receiver is held are gone.
    Uart().CameraSend({reinterpret_cast<const uint8_t*>("zz"), 2}, later);
    // The arrival times pass while reset is set, so the bytes are dropped at that point. Enabling
    // the receiver afterwards does not bring them back.
    Uart().Advance(later + 10 * kByte_ns, UartReset.Put(Running(36), 1));
    EXPECT_EQ(ReadByte(later + 10 * kByte_ns), -1);
    EXPECT_EQ(state_->lostWhileOff, 2u);
}

struct ProtocolCase {
    const char* line;
    const char* reply;  // without line end and prompt
};

// The rows run in order against one camera, so later rows depend on earlier ones: "GAIN?" near the
// end still gives 24 because the refused GAIN=25 changed nothing. Put new rows where the settings
// they expect hold.
const ProtocolCase kProtocol[] = {
    {"ID?", "ID=SimCam 1024x1024 8-bit,FW 1.00"},
    {"id?", "ID=SimCam 1024x1024 8-bit,FW 1.00"},
    {"EXP?", "EXP=10000"},
    {"EXP=2500", "EXP=2500"},
    {"exp?", "EXP=2500"},
    {"EXP=9", "ERR 2 value out of range"},
    {"EXP=1000001", "ERR 2 value out of range"},
    {"EXP=12a", "ERR 3 malformed value"},
    {"EXP=", "ERR 3 malformed value"},
    {"EXP=99999999999", "ERR 3 malformed value"},
    {"GAIN?", "GAIN=0"},
    {"GAIN=24", "GAIN=24"},
    {"GAIN=25", "ERR 2 value out of range"},
    {"PAT=5", "PAT=5"},
    {"PAT=6", "ERR 2 value out of range"},
    {"PAT?", "PAT=5"},
    {"ID=x", "ERR 5 read-only"},
    {"FOO?", "ERR 1 unknown command"},
    {"RESET", "ERR 1 unknown command"},
    {"  GAIN?  ", "GAIN=24"},
    {"HELP", "COMMANDS ID? EXP? EXP=<us> GAIN? GAIN=<dB> PAT? PAT=<n> HELP"},
};

TEST(SimCameraProtocol, CommandsAndReplies) {
    SimCameraSerialState state;
    SimCameraSerial::PowerUp(state);
    SimCameraDescription camera;
    SimCameraSerial serial(state, camera);
    uint32_t errors = 0;
    for (const ProtocolCase& c : kProtocol) {
        SCOPED_TRACE(c.line);
        std::string reply;
        int64_t delay = 0;
        bool done = false;
        for (const char* p = c.line; *p; ++p)
            ASSERT_FALSE(serial.Receive(static_cast<uint8_t>(*p), &reply, &delay));
        done = serial.Receive('\r', &reply, &delay);
        ASSERT_TRUE(done);
        EXPECT_EQ(reply, std::string(c.reply) + "\r\n>");
        const bool error = std::strncmp(c.reply, "ERR ", 4) == 0;
        errors += error ? 1 : 0;
        // Only an accepted set takes the longer path with the set delay. A refused one such as
        // EXP=9 is answered after the query delay.
        const bool set = !error && std::strchr(c.line, '=') != nullptr;
        EXPECT_EQ(delay, set ? kSimCameraSetDelay_ns : kSimCameraQueryDelay_ns);
    }
    // Refused and unknown commands count as commands too, so the total equals the number of rows.
    EXPECT_EQ(state.commands, std::size(kProtocol));
    EXPECT_EQ(state.errors, errors);
    EXPECT_EQ(state.settings.exposure_us, 2500u);
    EXPECT_EQ(state.settings.gain_dB, 24u);
    EXPECT_EQ(state.settings.pattern, kSimPatternCheckerboard);
    // The three changes are EXP=2500, GAIN=24 and PAT=5. Queries and refused values add none.
    EXPECT_EQ(state.settings.changes, 3u);
}

TEST(SimCameraProtocol, LineEndsEmptyLinesAndOverlongLines) {
    SimCameraSerialState state;
    SimCameraSerial::PowerUp(state);
    SimCameraDescription camera;
    SimCameraSerial serial(state, camera);
    std::string reply;
    int64_t delay = 0;
    auto send = [&](const std::string& text) {
        std::string replies;
        for (char c : text)
            if (serial.Receive(static_cast<uint8_t>(c), &reply, &delay)) replies += reply;
        return replies;
    };
    // An empty line gets a bare prompt and is not counted, which is why three commands are
    // expected at the end.
    EXPECT_EQ(send("\r"), ">");
    EXPECT_EQ(send("PAT=2\r\n"), "PAT=2\r\n>");  // CR LF from a terminal
    // The overlong line gives one error, at its carriage return, and the next command is read from
    // a clean start.
    EXPECT_EQ(send(std::string(70, 'X') + "\rPAT?\r"), "ERR 4 line too long\r\n>PAT=2\r\n>");
    EXPECT_EQ(state.commands, 3u);
    EXPECT_EQ(state.errors, 1u);
}

}  // namespace
