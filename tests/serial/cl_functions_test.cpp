// The standard serial functions of the grabber library: ports, identifiers, codes, the
// serial use of a board in the shared board table.
#include "api/cl_functions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board_table.h"
#include "board/cam_link_list.h"
#include "clser.h"
#include "hw/uart_regs.h"
#include "serial_fixture.h"
#include "sim/sim_board.h"
#include "sim/uart_block.h"

namespace {
using namespace serialtest;

// A port reference is a small number carried in a pointer and is not an address to follow. The
// first port opened here gets 1, and a null pointer stays invalid.
void* Ref(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Board number 2 and 1 carry a port, 3 does not, 0 is an older board with one.
const char* kFourBoards =
    "[Board0]\nHexSwitch=2\nIdentifier=K-M4K2-200B\n"
    "[Board1]\nHexSwitch=3\nIdentifier=K-M4K2-100A\n"
    "[Board2]\nHexSwitch=1\nIdentifier=K-M4K2-200A\n"
    "[Board3]\nHexSwitch=0\nIdentifier=K-ROLM-800C\n";

// Gives an empty string on failure; callers that care about the reason pass a status to receive
// the code.
std::string Identifier(uint32_t index, int32_t* status = nullptr) {
    char text[64] = {};
    uint32_t size = sizeof text;
    const int32_t s = SerialGetPortIdentifier(index, text, &size);
    if (status) *status = s;
    return s == 0 ? std::string(text) : std::string();
}

class ClFunctionsTest : public SerialTest {};

TEST(ClManufacturer, NameSizeAndVersion) {
    uint32_t size = 0, version = 0;
    // A null name works as a size query: the call fails as too small but still fills in the size,
    // 7 for "Korvel" and its terminator, and the version.
    EXPECT_EQ(SerialGetManufacturerInfo(nullptr, &size, &version), CL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(version, 3u);
    char name[8] = "xxxxxxx";
    size = 6;
    EXPECT_EQ(SerialGetManufacturerInfo(name, &size, &version), CL_ERR_BUFFER_TOO_SMALL);
    // A buffer that is too small is left untouched, not filled with a shortened name.
    EXPECT_STREQ(name, "xxxxxxx");
    size = 7;
    EXPECT_EQ(SerialGetManufacturerInfo(name, &size, &version), CL_ERR_NO_ERR);
    EXPECT_STREQ(name, "Korvel");
    EXPECT_EQ(SerialGetManufacturerInfo(name, nullptr, &version), CL_ERR_INVALID_PTR);
    EXPECT_EQ(SerialGetErrorText(-10004, name, &size), CL_ERR_ERROR_NOT_FOUND);
}

TEST(ClPorts, OnlyCameraLinkBoardsInBoardNumberOrder) {
    ScopedMachine machine(kFourBoards);
    uint32_t count = 99;
    EXPECT_EQ(SerialGetNumPorts(&count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 3u);
    // The index follows HexSwitch and not the order of the sections: the board with switch 0 comes
    // last in the text but is port 0. The K-M4K2-100A with switch 3 is left out, so index 3 does
    // not exist.
    EXPECT_EQ(Identifier(0), "K-ROLM-800C Hex: 0");
    EXPECT_EQ(Identifier(1), "K-M4K2-200A Hex: 1");
    EXPECT_EQ(Identifier(2), "K-M4K2-200B Hex: 2");
    int32_t status = 0;
    Identifier(3, &status);
    EXPECT_EQ(status, CL_ERR_INVALID_INDEX);

    char text[64] = "unchanged";
    uint32_t size = 18;  // one short of "K-M4K2-200A Hex: 1" and its NUL
    EXPECT_EQ(SerialGetPortIdentifier(1, text, &size), CL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 19u);
    EXPECT_STREQ(text, "unchanged");
    // The failed call left 19 in size, 18 characters and the terminator, so the same variable can
    // be passed straight back for the second attempt.
    EXPECT_EQ(SerialGetPortIdentifier(1, text, &size), CL_ERR_NO_ERR);
    EXPECT_STREQ(text, "K-M4K2-200A Hex: 1");
}

TEST(ClPorts, FailedDiscoveryReportsNoPortsWithTheFailure) {
    // Two boards with the same number: discovery refuses the machine.
    ScopedMachine machine("[Board0]\nHexSwitch=4\n[Board1]\nHexSwitch=4\n");
    uint32_t count = 99;
    // A discovery error is passed on as -1, yet the count is still written, so a caller that
    // ignores the status sees 0 ports and not its old value.
    EXPECT_EQ(SerialGetNumPorts(&count), -1);
    EXPECT_EQ(count, 0u);
    int32_t status = 0;
    Identifier(0, &status);
    EXPECT_EQ(status, -1);
    void* ref = Ref(77);
    EXPECT_EQ(SerialInit(0, &ref), -1);
    // A failed SerialInit leaves the caller's reference as it was.
    EXPECT_EQ(ref, Ref(77));
}

TEST_F(ClFunctionsTest, ReferencesOutsideOneToSixteenOrClosedAreInvalid) {
    char buffer[4] = {};
    uint32_t n = 4;
    // 0 and 17 lie just outside the range, the last value is the largest a pointer can carry, and
    // 2 is inside the range but not open.
    for (uintptr_t value : {uintptr_t{0}, uintptr_t{17}, uintptr_t{2}, ~uintptr_t{0}}) {
        SCOPED_TRACE(value);
        void* ref = Ref(value);
        EXPECT_EQ(SerialRead(ref, buffer, &n, 0), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(SerialWrite(ref, buffer, &n, 0), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(SerialGetSupportedBaudRates(ref, &n), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(SerialSetBaudRate(ref, 1), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(SerialFlushPort(ref), CL_ERR_INVALID_REFERENCE);
        EXPECT_EQ(SerialGetNumBytesAvail(ref, &n), CL_ERR_INVALID_REFERENCE);
        SerialClose(ref);  // nothing to release
    }
    // None of the refused writes reached the UART.
    EXPECT_EQ(SimUartCountersOf(*board_).bytesToCamera, 0u);
}

TEST_F(ClFunctionsTest, BaudRateCodes) {
    void* ref = nullptr;
    ASSERT_EQ(SerialInit(0, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(ref, Ref(1));
    uint32_t rates = 0;
    EXPECT_EQ(SerialGetSupportedBaudRates(ref, &rates), CL_ERR_NO_ERR);
    // 63 is the sum of the six codes 1, 2, 4, 8, 16 and 32. SerialSetBaudRate accepts more than
    // this mask lists: the code for 460800 and the plain rate 19200 both work below.
    EXPECT_EQ(rates, 63u);
    EXPECT_EQ(SerialSetBaudRate(ref, CL_BAUDRATE_460800), CL_ERR_NO_ERR);
    EXPECT_EQ(uart_regs::BaudDivisor.Get(LineControl()), 9u);
    EXPECT_EQ(SerialSetBaudRate(ref, 3), CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    // The refused code leaves the divisor of the last accepted rate, 460800, in place.
    EXPECT_EQ(uart_regs::BaudDivisor.Get(LineControl()), 9u);
    EXPECT_EQ(SerialSetBaudRate(ref, 19200), CL_ERR_NO_ERR);
    EXPECT_EQ(uart_regs::BaudDivisor.Get(LineControl()), 215u);
    EXPECT_EQ(SerialSetBaudRate(ref, CL_BAUDRATE_921600), CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    SerialClose(ref);
}

TEST_F(ClFunctionsTest, BytesAvailableStayForTheRead) {
    void* ref = nullptr;
    ASSERT_EQ(SerialInit(0, &ref), CL_ERR_NO_ERR);
    CameraSends("12345");
    ASSERT_TRUE(WaitFifoLevel(5));
    uint32_t count = 0;
    EXPECT_EQ(SerialGetNumBytesAvail(ref, &count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 5u);
    // A second query must not count the bytes again or use them up; a read with time-out 0 then
    // still gets all five.
    EXPECT_EQ(SerialGetNumBytesAvail(ref, &count), CL_ERR_NO_ERR);
    EXPECT_EQ(count, 5u);
    char buffer[8] = {};
    uint32_t size = 5;
    EXPECT_EQ(SerialRead(ref, buffer, &size, 0), CL_ERR_NO_ERR);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    SerialClose(ref);
}

TEST_F(ClFunctionsTest, ReadsAndWritesThatTimeOut) {
    void* ref = nullptr;
    ASSERT_EQ(SerialInit(0, &ref), CL_ERR_NO_ERR);
    CameraSends("abc");
    ASSERT_TRUE(WaitFifoLevel(3));
    // Drops the first "abc", so the reads below can find only the three bytes sent after it.
    ASSERT_EQ(SerialFlushPort(ref), CL_ERR_NO_ERR);
    CameraSends("abc");
    char buffer[16] = {};
    uint32_t size = 10;
    // Three of ten bytes arrive before the time-out. The size goes to 0 and the bytes are kept,
    // which is why the next read gets them with a time-out of 0.
    EXPECT_EQ(SerialRead(ref, buffer, &size, 30), CL_ERR_TIMEOUT);
    EXPECT_EQ(size, 0u);
    size = 3;
    EXPECT_EQ(SerialRead(ref, buffer, &size, 0), CL_ERR_NO_ERR);
    EXPECT_EQ(std::string(buffer, size), "abc");

    SimUartSetTransmitStuck(*board_, true);
    size = 9;
    EXPECT_EQ(SerialWrite(ref, "EXP=100\r\r", &size, 5), CL_ERR_TIMEOUT);
    EXPECT_EQ(size, 0u);
    SimUartSetTransmitStuck(*board_, false);

    // Null pointers are reported as such even on an open port, for the buffer as well as for the
    // size.
    size = 4;
    EXPECT_EQ(SerialRead(ref, nullptr, &size, 0), CL_ERR_INVALID_PTR);
    EXPECT_EQ(SerialWrite(ref, buffer, nullptr, 0), CL_ERR_INVALID_PTR);
    SerialClose(ref);
}

TEST_F(ClFunctionsTest, ACommandAndItsReply) {
    void* ref = nullptr;
    ASSERT_EQ(SerialInit(0, &ref), CL_ERR_NO_ERR);
    const std::string command = "PAT=3\r";
    uint32_t size = static_cast<uint32_t>(command.size());
    ASSERT_EQ(SerialWrite(ref, command.c_str(), &size, 1000), CL_ERR_NO_ERR);
    EXPECT_EQ(size, command.size());
    const std::string expected = "PAT=3\r\n>";
    char reply[16] = {};
    // The size must match the reply exactly, here 8 bytes up to the '>' prompt. A larger request
    // would time out and give nothing.
    size = static_cast<uint32_t>(expected.size());
    ASSERT_EQ(SerialRead(ref, reply, &size, 2000), CL_ERR_NO_ERR);
    EXPECT_EQ(std::string(reply, size), expected);
    EXPECT_EQ(SimCameraCurrentSettings(*board_).pattern, 3u);
    SerialClose(ref);
}

TEST_F(ClFunctionsTest, OneSerialUsePerPortHoweverOftenItIsOpened) {
    const int32_t location = static_cast<int32_t>(info_.bar0Address);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(SerialInit(0, &first), CL_ERR_NO_ERR);
    ASSERT_EQ(SerialInit(0, &second), CL_ERR_NO_ERR);
    // Opening an open port gives the same reference and adds no second use to the board table, so
    // the count below is 1.
    EXPECT_EQ(first, second);
    const int handle = CameraLinkPorts().TableHandle(0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(BoardTable()[handle].location, location);
    EXPECT_EQ(BoardTable()[handle].count[kHolderSerialLibrary], 1);
    EXPECT_TRUE(BoardTableIsHeld(location, kHolderSerialLibrary));
    EXPECT_FALSE(BoardTableIsHeld(location, kHolderGrabberApi));

    // One close ends the use for both callers, and the reference still held in second becomes
    // invalid. Opens and closes are not paired.
    SerialClose(first);
    EXPECT_EQ(BoardTable()[handle].count[kHolderSerialLibrary], 0);
    EXPECT_FALSE(BoardTableIsHeld(location, kHolderSerialLibrary));
    uint32_t rates = 0;
    EXPECT_EQ(SerialGetSupportedBaudRates(second, &rates), CL_ERR_INVALID_REFERENCE);
}

TEST_F(ClFunctionsTest, ABoardWithoutConfigurationGivesNoPortAndHoldsNothing) {
    board_->PowerUp();
    void* ref = Ref(55);
    // The port cannot be built on an unconfigured FPGA. The failure must leave no entry behind, or
    // the board would look in use by the serial library with no reference to close.
    EXPECT_EQ(SerialInit(0, &ref), -1);
    EXPECT_EQ(ref, Ref(55));
    EXPECT_EQ(CameraLinkPorts().Port(0), nullptr);
    EXPECT_FALSE(BoardTableIsHeld(static_cast<int32_t>(info_.bar0Address), kHolderSerialLibrary));
}

// ---- the serial use seen from another process ------------------------------------

TEST(ClBoardTableChild, SeesTheSerialUse) {
    // This variable is set only by the parent test. In an ordinary run it is absent and the test
    // is skipped, since it has no parent state to compare with.
    const char* expect = std::getenv("KV_SERIAL_EXPECT_HELD");
    if (!expect)
        GTEST_SKIP() << "runs as a child of ClFunctionsTest.SerialUseIsSeenByOtherProcesses";
    // The cast has to be the same as in the parent's own process. An address such as 4026531840
    // does not fit a signed 32-bit value and becomes -268435456, and the table is searched by that
    // number.
    const int32_t location =
        static_cast<int32_t>(std::strtoul(std::getenv("KV_SERIAL_LOCATION"), nullptr, 0));
    EXPECT_EQ(BoardTableIsHeld(location, kHolderSerialLibrary), std::string(expect) == "1");
    EXPECT_FALSE(BoardTableIsHeld(location, kHolderGrabberApi));
}

TEST_F(ClFunctionsTest, SerialUseIsSeenByOtherProcesses) {
    const std::string location = "KV_SERIAL_LOCATION=" + std::to_string(info_.bar0Address);
    void* ref = nullptr;
    ASSERT_EQ(SerialInit(0, &ref), CL_ERR_NO_ERR);
    // The port stays open while the child runs. The test name and variable names must match the
    // child's exactly: a skipped gtest run also exits with 0, so a misspelt name would go
    // unnoticed.
    EXPECT_EQ(kvtest::RunSelf("ClBoardTableChild.SeesTheSerialUse",
                              {"KV_SERIAL_EXPECT_HELD=1", location}),
              0);
    SerialClose(ref);
    // After the close a fresh child must find the board free.
    EXPECT_EQ(kvtest::RunSelf("ClBoardTableChild.SeesTheSerialUse",
                              {"KV_SERIAL_EXPECT_HELD=0", location}),
              0);
}

}  // namespace
