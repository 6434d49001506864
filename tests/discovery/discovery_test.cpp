// Discovery over simulated machines: board numbers, identifiers, revisions, the search
// for the identification memory and the identifier entries.
#include "board/discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "discovery_fixture.h"
#include "hw/i2c_master_regs.h"
#include "sim/i2c_master.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace {

// Outcome of one kv_GetBoardInfo call, with the error code read straight after it.
struct Discovered {
    int result;
    int count;
    int error;
    std::vector<KV_BOARD_INFO> records;
};

// The buffer holds 16 records whatever maxRecords says, so a small limit tests the argument
// without risking an overrun.
Discovered GetBoardInfo(int maxRecords = 16) {
    Discovered d{};
    d.records.resize(16);
    // The fill pattern exposes fields the call leaves alone: an untouched 32-bit field reads
    // 0x5A5A5A5A.
    std::memset(d.records.data(), 0x5A, d.records.size() * sizeof(KV_BOARD_INFO));
    // A negative start value cannot pass for a real count, so a call that fails to store one is
    // noticed.
    d.count = -7;
    d.result = kv_GetBoardInfo(d.records.data(), maxRecords, &d.count);
    d.error = kv_GetErrorCode();
    return d;
}

// The length is capped at 16 because an identifier that fills the field has no terminating zero.
std::string Field(const char (&field)[16]) { return std::string(field, strnlen(field, 16)); }

TEST(Discovery, NoBoardPresent) {
    ScopedMachine machine("[Machine]\n");
    const Discovered d = GetBoardInfo();
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(kv_GetNumOfBoards(), 0);
    // Room for two entries of 40 bytes, matching the stride and maximum passed below.
    char entries[80];
    int count = -1;
    // The result is the number of bytes per entry, not a count, so it is 40 even when no entry is
    // written.
    EXPECT_EQ(kv_GetBoardIdentifiers(entries, 40, 2, &count), 40);
    EXPECT_EQ(count, 0);
}

TEST(Discovery, DefaultBoardRecord) {
    ScopedMachine machine(BoardSection(0, "HexSwitch=5\nRevisions=1A1B2A\nDeviceNumber=9\n"));
    const Discovered d = GetBoardInfo();
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(d.count, 1);
    const KV_BOARD_INFO& b = d.records[0];
    EXPECT_EQ(b.reserved, 0x5A5A5A5A);  // not written
    EXPECT_EQ(b.boardNumber, 5);
    // The history 1A1B2A is read as the pairs 1A, 1B and 2A; the last one is the current revision.
    EXPECT_EQ(b.revision1, '2');
    EXPECT_EQ(b.revision2, 'A');
    EXPECT_EQ(Field(b.identifier), "K-M4K2-200A");
    EXPECT_EQ(b.zero, 0);
    EXPECT_EQ(b.deviceNumber, 9);
    EXPECT_EQ(b.vendorId, 0x1FCB);
    EXPECT_EQ(b.deviceId, 3);
    EXPECT_EQ(b.subVendorId, 0x1FCB);
    EXPECT_EQ(b.subSystemId, 3);
    // The addresses and lengths are compared with the simulated description, so the test does not
    // depend on their particular values.
    const SimBoardDescription& desc = SimMachine::Instance().Description().boards[0];
    EXPECT_EQ(b.bar0Address, desc.bar0Address);
    EXPECT_EQ(b.bar0Length, desc.bar0Length);
    EXPECT_EQ(b.bar1Address, desc.bar1Address);
    EXPECT_EQ(b.bar1Length, desc.bar1Length);
    EXPECT_EQ(b.bar0Mapped, 0u);
    EXPECT_EQ(b.bar1Mapped, 0u);
    EXPECT_EQ(b.reserved80, 255);
    EXPECT_EQ(kv_GetNumOfBoards(), 1);
}

TEST(Discovery, DuplicateBoardNumbersFail) {
    ScopedMachine machine(BoardSection(0, "HexSwitch=2\n") + BoardSection(1, "HexSwitch=2\n"));
    // A clash of numbers fails the plain count as well as the full listing, with the same code.
    EXPECT_EQ(kv_GetNumOfBoards(), -1);
    EXPECT_EQ(kv_GetErrorCode(), -45);
    const Discovered d = GetBoardInfo();
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.error, -45);
}

TEST(Discovery, DeviceSeventeenBoardsAreNumberedFromTheEnd) {
    // No HexSwitch is given: with three boards, the one at index i is expected to get number 3 -
    // i, that is 3, 2, 1.
    const std::string b = "DeviceId=17\nSubsystemId=17\n";
    ScopedMachine machine(BoardSection(0, b) + BoardSection(1, b) + BoardSection(2, b));
    const Discovered d = GetBoardInfo();
    ASSERT_EQ(d.count, 3);
    EXPECT_EQ(d.records[0].boardNumber, 3);
    EXPECT_EQ(d.records[1].boardNumber, 2);
    EXPECT_EQ(d.records[2].boardNumber, 1);
    EXPECT_EQ(kv_GetNumOfBoards(), 3);
}

TEST(Discovery, TooSmallAnArrayFails) {
    ScopedMachine machine(BoardSection(0, "HexSwitch=1\n") + BoardSection(1, "HexSwitch=2\n"));
    // Two boards against a limit of one is an error here, whereas kv_GetBoardIdentifiers fills
    // what fits and still succeeds.
    const Discovered d = GetBoardInfo(1);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.error, -24);
}

TEST(Discovery, DeviceSixteenReportsItsFixedIdentifier) {
    // The description names a different identifier on purpose, to show that it is not the one
    // reported for device 16.
    ScopedMachine machine(BoardSection(0, "DeviceId=16\nIdentifier=K-M4K2-200A\n"));
    const Discovered d = GetBoardInfo();
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(Field(d.records[0].identifier), "K-TARN-550A");
}

TEST(Discovery, SixteenCharacterIdentifierIsNotTerminated) {
    // 11 characters of the usual form plus 5 more fill the 16-byte field exactly.
    ScopedMachine machine(BoardSection(0, "Identifier=K-M4K2-200A-XYZW\n"));
    const Discovered d = GetBoardInfo();
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(std::memcmp(d.records[0].identifier, "K-M4K2-200A-XYZW", 16), 0);
    EXPECT_EQ(d.records[0].zero, 0);
    // Not of the form a display name is made from: the listing fails with code 0, and
    // nothing past the 16-byte field is read (AddressSanitizer builds check that).
    KV_BOARD_IDENTIFIER entries[2];
    int count = 0;
    // The error code is 0 although the call failed, so callers have to go by the return value.
    EXPECT_EQ(kv_GetBoardIdentifiers(entries, 40, 2, &count), -1);
    EXPECT_EQ(kv_GetErrorCode(), 0);
}

TEST(Discovery, IdentificationMemoryIsSearchedWhenNotWhereExpected) {
    ScopedMachine machine(BoardSection(0, "Revisions=3C\n"));
    SimBoard& board = machine.Board(0);
    {
        // The simulator's state is changed under its lock, and the block releases it before
        // discovery runs.
        SimStateLock lock(board.Machine());
        // 0xA8 is where discovery looks first for vendor 0x1FCB, device 3, the identity of the
        // default board.
        SimI2cDeviceState* ident = SimI2cBus(SimI2cStateOf(board).bus).Find(0xA8);
        ASSERT_NE(ident, nullptr);
        // At 0xA4 the first look misses, so the identifier can be read only if the search goes on
        // to other addresses.
        ident->address = 0xA4;
    }
    const Discovered d = GetBoardInfo();
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(Field(d.records[0].identifier), "K-M4K2-200A");
    EXPECT_EQ(d.records[0].revision1, '3');

    {
        SimStateLock lock(board.Machine());
        // The search does not find the memory at 0xB4, and the whole call fails instead of
        // returning a record without an identifier.
        SimI2cBus(SimI2cStateOf(board).bus).Find(0xA4)->address = 0xB4;
    }
    const Discovered none = GetBoardInfo();
    EXPECT_EQ(none.result, -1);
    EXPECT_EQ(none.error, -28);
}

TEST(Discovery, SecondSearchAfterTheMasterIsPutBackOnTheBoardsBus) {
    ScopedMachine machine(BoardSection(0, ""));
    SimBoard& board = machine.Board(0);
    {
        SimStateLock lock(board.Machine());
        uint32_t& control = board.Reg(SimWindow::Pci, i2c_regs::kControl);
        // Put replaces just the bus field. With bus 5 selected, the first search cannot reach the
        // memory, which answers on bus 0.
        control = i2c_regs::I2cBusSelect.Put(control, 5);
    }
    const Discovered d = GetBoardInfo();
    ASSERT_EQ(d.result, 0) << d.error;
    EXPECT_EQ(Field(d.records[0].identifier), "K-M4K2-200A");
    SimStateLock lock(board.Machine());
    // Nothing in the test resets the field, so reading 0 shows that discovery itself switched the
    // bus back.
    EXPECT_EQ(i2c_regs::I2cBusSelect.Get(board.Reg(SimWindow::Pci, i2c_regs::kControl)), 0u);
}

TEST(Discovery, MeasuresItsRegisterAccesses) {
    ScopedMachine machine(BoardSection(0, "HexSwitch=1\n") + BoardSection(1, "HexSwitch=2\n"));
    KV_BOARD_INFO records[16];
    int count = 0;
    DiscoveryStats stats;
    // Called directly rather than through kv_GetBoardInfo, which has no parameter for the
    // statistics.
    DiscoverBoards(records, 16, &count, &stats);
    // The bound below works out as 2 * 46 * 4 = 368, a floor for the accesses rather than an exact
    // number.
    EXPECT_EQ(stats.boards, 2);
    // 46 one-byte transfers per board, each several register accesses.
    EXPECT_GT(stats.registerAccesses, 2u * 46u * 4u);
}

// The address can depend on the vendor as well as the device: device 3 is expected at 0xA8 for
// 0x1FCB but at 0xA6 for 0x1234.
TEST(DiscoveryRules, ExpectedIdentificationAddress) {
    struct Row {
        uint16_t vendor, device;
        uint8_t address;
    } rows[] = {
        {0x1FCB, 2, 0xA6},  {0x1234, 2, 0xA2},  {0x1FCB, 3, 0xA8},  {0x1234, 3, 0xA6},
        {0x1234, 6, 0xA6},  {0x1234, 7, 0xAA},  {0x1234, 11, 0xA8}, {0x1234, 16, 0xA8},
        {0x1234, 17, 0xA8}, {0x1234, 22, 0xA8}, {0x1234, 23, 0xA8}, {0x1234, 25, 0xA8},
        {0x1FCB, 1, 0xA2},  {0x1FCB, 24, 0xA2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ExpectedIdentificationAddress(r.vendor, r.device), r.address)
            << std::hex << r.vendor << ":" << r.device;
}

TEST(DiscoveryRules, CurrentRevisionOfAHistory) {
    struct Row {
        const char* history;  // up to 14 characters, zero-filled
        char first, second;
    } rows[] = {
        {"1B", '1', 'B'},
        {"1A1B2A", '2', 'A'},
        {"1A1B1C1D2A2B2C", '2', 'C'},  // seven pairs: the last
        {"", 0, 0},
    };
    for (const Row& r : rows) {
        // 14 bytes hold seven pairs; a full history has no terminating zero, so the end of the
        // array must stop the scan.
        uint8_t history[14] = {};
        std::memcpy(history, r.history, std::strlen(r.history));
        // Preset to something other than zero, so the empty history passes only if both outputs
        // are really written.
        char a = 'x', b = 'x';
        CurrentRevision(history, &a, &b);
        EXPECT_EQ(a, r.first) << r.history;
        EXPECT_EQ(b, r.second) << r.history;
    }
}

// Instance 1 is the telling case: K-ROLM-500A has named suffixes, the other multi-instance boards
// numbered ones, and single-instance boards an empty string.
TEST(DiscoveryRules, InstancesOfAnIdentifier) {
    struct Row {
        const char* identifier;
        int instances;
        const char* secondSuffix;
    } rows[] = {
        {"K-ROLM-500A", 2, "CVBS"},   {"K-M4K6-110A", 4, "Inst 1"}, {"K-M4K6-120A", 4, "Inst 1"},
        {"K-M4K6-130B", 4, "Inst 1"}, {"K-M4K6-200A", 2, "Inst 1"}, {"K-TARN-600A", 2, "Inst 1"},
        {"K-TARN-550A", 1, ""},       {"K-M4K2-200A", 1, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(InstanceCount(r.identifier), r.instances) << r.identifier;
        EXPECT_STREQ(InstanceSuffix(r.identifier, 1), r.secondSuffix) << r.identifier;
    }
    EXPECT_STREQ(InstanceSuffix("K-ROLM-500A", 0), "BW");
}

TEST(BoardIdentifiers, OneEntryPerSimpleBoard) {
    ScopedMachine machine(BoardSection(0, "HexSwitch=4\n"));
    KV_BOARD_IDENTIFIER entries[4];
    // The pattern shows that entries beyond the one board are left alone, although the limit
    // allows four.
    std::memset(entries, 0x77, sizeof entries);
    int count = 0;
    EXPECT_EQ(kv_GetBoardIdentifiers(entries, sizeof entries[0], 4, &count), 40);
    EXPECT_EQ(count, 1);
    // A board with a single instance gets no suffix after the 0.1.1 part.
    EXPECT_STREQ(entries[0].name, "K-M4K2-200A 0.1.1");
    EXPECT_EQ(entries[0].boardNumber, 4);
    EXPECT_EQ(entries[0].instance, 0);
    EXPECT_EQ(entries[1].boardNumber, 0x77777777);  // untouched
}

TEST(BoardIdentifiers, FourInstanceBoard) {
    ScopedMachine machine(BoardSection(0, "HexSwitch=1\n") +
                          BoardSection(1, "HexSwitch=2\nIdentifier=K-M4K6-120A\n"));
    KV_BOARD_IDENTIFIER entries[8];
    int count = 0;
    EXPECT_EQ(kv_GetBoardIdentifiers(entries, sizeof entries[0], 8, &count), 40);
    // One entry for the simple board and four for the K-M4K6-120A.
    EXPECT_EQ(count, 2 + 3);
    for (int i = 0; i < 4; ++i) {
        // Entry 0 belongs to the simple board, so instance i of the second board is found at 1 +
        // i.
        const KV_BOARD_IDENTIFIER& e = entries[1 + i];
        EXPECT_EQ(std::string(e.name), "K-M4K6-120A 0.1.1 Inst " + std::to_string(i));
        EXPECT_EQ(e.boardNumber, 2);
        EXPECT_EQ(e.instance, i);
    }
    // No room for every instance: the entries stop, the count still tells them all.
    std::memset(entries, 0x11, sizeof entries);
    EXPECT_EQ(kv_GetBoardIdentifiers(entries, sizeof entries[0], 3, &count), 40);
    EXPECT_EQ(count, 5);
    // With room for three, entry 0 is the simple board and entries 1 and 2 are instances 0 and 1;
    // entry 3 keeps its fill.
    EXPECT_EQ(entries[2].instance, 1);
    EXPECT_EQ(entries[3].instance, 0x11111111);
    // A null count is allowed.
    EXPECT_EQ(kv_GetBoardIdentifiers(entries, sizeof entries[0], 8, nullptr), 40);
}

// The stride is both the distance between entries and a cap on their size: the result is the
// smaller of stride and 40, so 64 gives 40 and 20 gives 20.
TEST(BoardIdentifiers, StrideDecidesHowManyBytesAnEntryGets) {
    ScopedMachine machine(BoardSection(0, ""));
    struct Row {
        int stride;
        int result;
    } rows[] = {{20, 20}, {40, 40}, {64, 40}, {1, 1}};
    for (const Row& r : rows) {
        // Larger than two entries at the widest stride, 2 * 64 = 128 bytes, so stray writes past
        // them land in checked memory.
        std::vector<uint8_t> buffer(256, 0xEE);
        int count = 0;
        EXPECT_EQ(kv_GetBoardIdentifiers(buffer.data(), r.stride, 2, &count), r.result) << r.stride;
        KV_BOARD_IDENTIFIER full;
        // Zeroed first because the comparison covers the bytes after the name too, where the board
        // number and instance are both 0.
        std::memset(&full, 0, sizeof full);
        std::strcpy(full.name, "K-M4K2-200A 0.1.1");
        // For a short stride this compares a cut-off entry: at 20 the name and its terminator
        // still fit, at 1 just the letter K.
        EXPECT_EQ(std::memcmp(buffer.data(), &full, static_cast<size_t>(r.result)), 0) << r.stride;
        // At stride 64 this includes bytes 40 to 63, the gap between entries, which must keep
        // their fill.
        for (size_t i = static_cast<size_t>(r.result); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << "stride " << r.stride << " byte " << i;
    }
}

TEST(BoardIdentifiers, BadArgumentsFail) {
    ScopedMachine machine(BoardSection(0, ""));
    KV_BOARD_IDENTIFIER entries[2];
    int count = 0;
    struct Row {
        void* entries;
        // Each row spoils one argument: a null array, a zero stride, a zero maximum and a negative
        // stride.
        int stride, max;
    } rows[] = {{nullptr, 40, 2}, {entries, 0, 2}, {entries, 40, 0}, {entries, -1, 2}};
    for (const Row& r : rows) {
        EXPECT_EQ(kv_GetBoardIdentifiers(r.entries, r.stride, r.max, &count), -1);
        EXPECT_EQ(kv_GetErrorCode(), -24);
    }
}

TEST(OpenAndClose, BoardSelectionErrors) {
    {
        // The inner block removes the empty machine before the next one is set up.
        ScopedMachine machine("[Machine]\n");
        EXPECT_EQ(kv_OpenHW(0, 0), -1);
        EXPECT_EQ(kv_GetErrorCode(), -4);
    }
    ScopedMachine machine(BoardSection(0, "HexSwitch=1\n") + BoardSection(1, "HexSwitch=2\n"));
    // Boards exist but none has number 5, which gives -1 instead of the -4 for a machine without
    // boards.
    EXPECT_EQ(kv_OpenHW(5, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -1);
    // Nothing was opened, so handle 3 is refused with the same code the grabber list raises for a
    // closed handle.
    EXPECT_EQ(kv_CloseHW(3), -1);
    EXPECT_EQ(kv_GetErrorCode(), -13);
}

}  // namespace
