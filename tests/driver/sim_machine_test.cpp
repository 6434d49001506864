// The simulated machine: its description, the register engine, the register windows
// behind MmioRead32/MmioWrite32, the page map, and state shared between processes.
#include "sim/sim_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/drv_functions.h"
#include "driver/mmio.h"
#include "sim/machine_description.h"
#include "sim/pci_core_block.h"
#include "sim/sim_memory.h"
#include "sim/sim_windows.h"
#include "sim_fixture.h"
#include "test_util.h"

namespace {
// Lengths and offsets in the page map tests are built from the host's own page size.
uint64_t Page() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

// ---- description -----------------------------------------------------------------------

TEST(MachineDescription, DefaultIsOneCameraLinkBoard) {
    const MachineDescription m = DefaultMachineDescription();
    ASSERT_EQ(m.boards.size(), 1u);
    const SimBoardDescription& b = m.boards[0];
    EXPECT_EQ(b.identifier, "K-M4K2-200A");
    EXPECT_EQ(b.revisions, "1B");
    EXPECT_TRUE(b.memoryModule);
    EXPECT_EQ(b.hexSwitch, 0);
    EXPECT_EQ(b.camera.width, 1024u);
    EXPECT_EQ(b.camera.height, 1024u);
    EXPECT_EQ(b.camera.bitsPerPixel, 8u);
    EXPECT_EQ(b.camera.trigger, SimTriggerMode::FreeRun);
    // Identification memory, user ROM and presence-detect memory at three addresses.
    const uint8_t id = IdentificationMemoryAddress(b.vendorId, b.deviceId);
    EXPECT_EQ(id, 0xA8);
    // Flipping bit 1 turns 0xA8 into 0xAA, the second address. The vendor and device ids decide
    // both, which is why a description whose ids run into the presence-detect address 0xA0 is
    // refused in the table further down.
    EXPECT_EQ(id ^ 2, 0xAA);
}

TEST(MachineDescription, FullBoardSectionIsRead) {
    // Mixes what the parser has to accept: a comment line, CRLF and bare LF endings, spaces around
    // '=', and numbers in decimal and in hex.
    const std::string text =
        "; two boards\r\n"
        "[Machine]\r\n"
        "[Board0]\r\n"
        "HexSwitch=3\r\n"
        "Identifier = K-M4K2-100A\r\n"
        "Revisions=1A1B2A\r\n"
        "MemoryModule=0\r\n"
        "CoreVersion=2.5\r\n"
        "CameraModel=Line cam\r\n"
        "CameraWidth=2048\r\n"
        "CameraHeight=1\r\n"
        "CameraBits=12\r\n"
        "CameraTaps=2\r\n"
        "CameraTrigger=Triggered\r\n"
        "CameraFrameTime_us=500\r\n"
        "[Board1]\n"
        "VendorId=0x1FCB\n"
        "DeviceId=11\n"
        "DeviceNumber=7\n"
        "Bar0=0xE8000000\n"
        "Bar0Length=0x1000\n"
        "Bar1=0xE8100000\n"
        "Bar1Length=0x8000\n";
    MachineDescription m;
    std::string error;
    ASSERT_TRUE(ParseMachineDescription(text, "x", &m, &error)) << error;
    ASSERT_EQ(m.boards.size(), 2u);
    const SimBoardDescription& a = m.boards[0];
    EXPECT_EQ(a.hexSwitch, 3);
    EXPECT_EQ(a.identifier, "K-M4K2-100A");
    EXPECT_EQ(a.revisions, "1A1B2A");
    EXPECT_FALSE(a.memoryModule);
    EXPECT_EQ(a.coreVersionMajor, 2);
    // The single key "2.5" is split at the dot into two separate numbers.
    EXPECT_EQ(a.coreVersionMinor, 5);
    EXPECT_EQ(a.camera.model, "Line cam");
    EXPECT_EQ(a.camera.width, 2048u);
    EXPECT_EQ(a.camera.height, 1u);
    EXPECT_EQ(a.camera.bitsPerPixel, 12u);
    EXPECT_EQ(a.camera.taps, 2u);
    EXPECT_EQ(a.camera.trigger, SimTriggerMode::Triggered);
    EXPECT_EQ(a.camera.frameTime_us, 500u);
    const SimBoardDescription& b = m.boards[1];
    EXPECT_EQ(b.deviceId, 11);
    EXPECT_EQ(b.deviceNumber, 7);
    EXPECT_EQ(b.bar0Address, 0xE8000000u);
    EXPECT_EQ(b.bar1Length, 0x8000u);
    // Unset windows are placed per board so they never overlap.
    EXPECT_NE(a.bar0Address, b.bar0Address);
}

struct BadDescription {
    // A std::string and not a char pointer, because some rows carry an embedded NUL byte or are
    // built at run time.
    std::string text;
    const char* message;  // the error must contain this
};

// Many rows sit just past a limit: switch 16 where 15 is the highest, "1B2" with an odd number of
// characters, a window length of 0x1800 that is no power of two. The row with the long run of
// zeros ends in hex 16, which is 22 and above 15, so leading zeros must neither hide the value nor
// cut it short. Rows with a NUL check that the text after it is not silently dropped.
const BadDescription kBadDescriptions[] = {
    {"[Board0]\nColour=red\n", "line 2: [Board0] Colour: unknown key"},
    {"[Board0]\nHexSwitch=16\n", "line 2: [Board0] HexSwitch: expected a number from 0 to 15"},
    {"[Board0]\nHexSwitch=-1\n", "HexSwitch: expected a number"},
    {"[Board0]\nHexSwitch=3x\n", "HexSwitch: expected a number"},
    {"[Board0]\nIdentifier=K-M4K2-200A-EXTRALONG\n", "Identifier: expected 1 to 16 characters"},
    {"[Board0]\nRevisions=1B2\n", "Revisions: expected one to seven pairs"},
    {"[Board0]\nCameraBits=9\n", "CameraBits: expected 8, 10, 12, 14, 16 or 24"},
    {"[Board0]\nCameraWidth=0\n", "CameraWidth: must not be 0"},
    {"[Board0]\nCameraTrigger=Sometimes\n", "expected FreeRun or Triggered"},
    {"[Board0]\nHexSwitch=1\nHexSwitch=2\n", "line 3: [Board0] HexSwitch: appears twice"},
    {"[Board0]\n[Board0]\n", "line 2: section [Board0] appears twice"},
    {"[Camera]\n", "unknown section [Camera]"},
    {"HexSwitch=1\n", "line 1: entry before the first section"},
    {"[Board0\n", "line 1: malformed section header"},
    {"[Board0]\nno equals sign\n", "line 2: expected key=value"},
    {"[Board0]\nCameraModel=a=b\n", "line 2: a value cannot contain '='"},
    {"[Board0]\nVendorId=0x1234\nDeviceId=2\n", "presence-detect address 0xA0"},
    {"[Board0]\nBar1Length=0x1800\n", "Bar1Length must be a power of two"},
    {"[Board0]\nBar1=0xF0000800\n", "Bar1 must be a non-zero multiple of its length"},
    {"[Board0]\nBar0=0x50000000\n", "Bar0 lies in the simulated host memory range"},
    {"[Board0]\nBar0=0xF0000000\n", "Bar0 and Bar1 overlap"},
    {"[Board0]\n[Board1]\nBar0=0xF8000000\n", "[Board1] and [Board0]: register windows overlap"},
    // Exactly as documented: decimal or 0x, nothing cut, nothing after a NUL hidden.
    {"[Board0]\nHexSwitch=+3\n", "line 2: [Board0] HexSwitch: expected a number"},
    {"[Board0]\nHexSwitch=0x\n", "HexSwitch: expected a number"},
    {"[Board0]\nHexSwitch=3 4\n", "HexSwitch: expected a number"},
    {"[Board0]\nPciBus=0b1\n", "PciBus: expected a number"},
    {"[Board0]\nHexSwitch=99999999999999999999999\n", "HexSwitch: expected a number"},
    {"[Board0]\nVendorId=0x10000\n", "VendorId: expected a number from 0 to 65535"},
    // A single digit above a small maximum.
    {"[Board0]\nCameraTaps=9\n", "CameraTaps: expected a number from 0 to 8"},
    {"[Board0]\nCameraTaps=09\n", "CameraTaps: expected a number from 0 to 8"},
    {"[Board0]\nHexSwitch=0x0000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000016\n",
     "line 2: [Board0] HexSwitch: expected a number from 0 to 15"},
    {"[Board0]\nCameraModel=" + std::string(300, 'm') + "\n", "CameraModel: expected 1 to 63"},
    {std::string("[Board0]\nIdentifier=K-M4K2") + '\0' + "\x01\x02\n", "line 2: NUL byte"},
    {std::string("[Board0]\nHexSwitch=1") + '\0' + "9\n", "line 2: NUL byte"},
    {"[Board0]\nCoreVersion=2\n", "CoreVersion: expected major.minor"},
    {"[Board0]\nCoreVersion=-1.2\n", "CoreVersion: expected major.minor"},
    {"[Board0]\nCoreVersion=2.1.0\n", "CoreVersion: expected major.minor"},
    {"[Board0]\nCoreVersion=0x2.1\n", "CoreVersion: expected major.minor"},
    {"[Board0]\nCoreVersion=256.0\n", "CoreVersion: expected major.minor"},
    {"[Board0]\nCoreVersion= 2.1x\n", "CoreVersion: expected major.minor"},
};

TEST(MachineDescription, NumbersAreDecimalOrHexAsDocumented) {
    const struct {
        const char* text;
        // The expected values of a row include the defaults of keys it leaves out: switch 0 and
        // core version 2.1.
        int hexSwitch, coreMajor, coreMinor;
    } kCases[] = {
        {"[Board0]\nHexSwitch=010\n", 10, 2, 1},  // not octal 8
        {"[Board0]\nHexSwitch=0x0F\n", 15, 2, 1},
        {"[Board0]\nHexSwitch=0XA\n", 10, 2, 1},
        {"[Board0]\nHexSwitch=00000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000007\n",
         7, 2, 1},
        {"[Board0]\nCoreVersion=1.2\n", 0, 1, 2},
        {"[Board0]\nCoreVersion=03.07\n", 0, 3, 7},
        {"[Board0]\n", 0, 2, 1},  // the documented default
    };
    // Leading zeros are harmless at any length: the long row still gives 7, and "03.07" gives 3
    // and 7.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        MachineDescription m;
        std::string error;
        ASSERT_TRUE(ParseMachineDescription(c.text, "x", &m, &error)) << error;
        ASSERT_EQ(m.boards.size(), 1u);
        EXPECT_EQ(m.boards[0].hexSwitch, c.hexSwitch);
        EXPECT_EQ(m.boards[0].coreVersionMajor, c.coreMajor);
        EXPECT_EQ(m.boards[0].coreVersionMinor, c.coreMinor);
    }
}

TEST(MachineDescription, TheDocumentedDefaultsAreTheCodes) {
    // The table of keys in the documentation names each default; the parser's must agree.
    const std::string doc =
        kvtest::ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/docs/simulated_machine.md");
    const SimBoardDescription b = DefaultMachineDescription().boards[0];
    const std::string core =
        std::to_string(b.coreVersionMajor) + "." + std::to_string(b.coreVersionMinor);
    // The search is for an exact table cell, spaces and backquotes included, so reformatting that
    // table in the document breaks this test as surely as changing a default does.
    EXPECT_NE(doc.find("| `CoreVersion` | " + core + " |"), std::string::npos) << core;
    EXPECT_NE(doc.find("| `HexSwitch` | " + std::to_string(b.hexSwitch) + " |"), std::string::npos);
    EXPECT_NE(doc.find("| `Identifier` | " + b.identifier + " |"), std::string::npos);
    EXPECT_NE(doc.find("| `Revisions` | " + b.revisions + " |"), std::string::npos);
}

TEST(MachineDescription, ADescriptionWithoutEndIsRefused) {
    MachineDescription m;
    std::string error;
    // A device is no description, and is not read at all.
    EXPECT_FALSE(LoadMachineDescription("/dev/zero", &m, &error));
    EXPECT_NE(error.find("/dev/zero: not a regular file"), std::string::npos) << error;
    // A regular file past the limit is refused by its size.
    kvtest::TempDir dir;
    // Blank lines only, one byte over the limit, so the length is the one thing to object to.
    kvtest::WriteFile(dir.File("big.txt"), std::string(kMaxDescriptionBytes + 1, '\n'));
    EXPECT_FALSE(LoadMachineDescription(dir.File("big.txt"), &m, &error));
    EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

TEST(MachineDescription, MalformedTextsAreRefusedWithTheirLineAndKey) {
    for (const BadDescription& c : kBadDescriptions) {
        SCOPED_TRACE(c.text);
        MachineDescription m;
        std::string error;
        EXPECT_FALSE(ParseMachineDescription(c.text, "x", &m, &error));
        // A false result is not enough; the message must also name the right cause, or a row could
        // pass by failing for another reason.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(MachineDescription, SeventeenBoardsAreTooMany) {
    std::string text;
    // Empty sections take their defaults, which leaves the number of boards as the reason for the
    // refusal.
    for (int i = 0; i < 17; ++i) text += "[Board" + std::to_string(i) + "]\n";
    MachineDescription m;
    std::string error;
    EXPECT_FALSE(ParseMachineDescription(text, "x", &m, &error));
    EXPECT_NE(error.find("more than 16 boards"), std::string::npos) << error;
}

TEST(MachineDescription, UnreadableFileLeavesNoDriver) {
    // The variable names the description file and is looked at again by Restart, so it must be set
    // before that call.
    setenv("KVVIX716_SIM", "/nonexistent/machine.txt", 1);
    SimMachine& m = SimMachine::Restart();
    EXPECT_FALSE(m.Ok());
    EXPECT_NE(m.Error().find("cannot read /nonexistent/machine.txt"), std::string::npos);
    // The driver has to be reopened after the machine changes; the interface that was open before
    // belongs to the previous machine.
    ReopenDriver();
    EXPECT_EQ(DrvInterface(), nullptr);
    // Undone in this order: variable, machine, driver. Without it the tests that follow in this
    // process would find no driver interface.
    unsetenv("KVVIX716_SIM");
    SimMachine::Restart();
    ReopenDriver();
    EXPECT_NE(DrvInterface(), nullptr);
}

TEST(MachineDescription, NoBoardsIsAnEmptyMachine) {
    ScopedMachine machine("[Machine]\n");
    DrvBoardEntry entries[16];
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int count = -1;
    ASSERT_EQ(DrvEnumBoards(0, entries, 16, &count), 0);
    EXPECT_EQ(count, 0);
}

// ---- register windows ----------------------------------------------------------------

uintptr_t MapWindow(uint64_t physical, uint64_t length, DrvHandle* handle) {
    void* user = nullptr;
    // Failure becomes address 0, which callers test for. On success the caller owns the handle and
    // gives it back with DrvFreeMappedAddress.
    if (DrvGetMappedAddress(0, 5, 0, physical, length, &user, handle) != 0) return 0;
    return reinterpret_cast<uintptr_t>(user);
}

TEST(RegisterWindows, HexSwitchAndCoreVersionAreReadAt0x14) {
    ScopedMachine machine(
        "[Board0]\nHexSwitch=5\nCoreVersion=3.7\n"
        "[Board1]\nHexSwitch=9\n");
    DrvBoardEntry entries[16];
    int count = 0;
    ASSERT_EQ(DrvEnumBoards(0, entries, 16, &count), 0);
    ASSERT_EQ(count, 2);
    // The word holds the major version from bit 16, the minor version from bit 8 and the switch in
    // the low bits: version 3.7 with switch 5 gives 0x00030705.
    const uint32_t expected[2] = {0x00030705, 0x00020109};  // Board1: default core 2.1
    for (int i = 0; i < 2; ++i) {
        DrvHandle h = nullptr;
        const uintptr_t w = MapWindow(entries[i].bar0Address, entries[i].bar0Length, &h);
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(IsSimWindowAddress(w));
        EXPECT_EQ(MmioRead32(w + kSimPciIdentityOffset), expected[i]);
        // The switch and the version do not change by writes; bit 31 does.
        MmioWrite32(w + kSimPciIdentityOffset, 0x80FFFFFF);
        // For the first board this reads 0x80030705: of all the ones written, bit 31 alone was
        // taken.
        EXPECT_EQ(MmioRead32(w + kSimPciIdentityOffset), 0x80000000u | expected[i]);
        EXPECT_EQ(DrvFreeMappedAddress(h), 0);
    }
}

TEST(RegisterWindows, MappingInsideAWindowStartsAtItsOffset) {
    DrvHandle whole = nullptr, part = nullptr;
    const uintptr_t w = MapWindow(0xF8000000, 0x1000, &whole);
    const uintptr_t p = MapWindow(0xF8000010, 0x10, &part);
    ASSERT_NE(w, 0u);
    // A partial mapping is no separate copy but an address within the same window, so offset 4 in
    // it and offset 0x14 in the whole reach the same register.
    EXPECT_EQ(p, w + 0x10);
    EXPECT_EQ(MmioRead32(p + 4), MmioRead32(w + 0x14));
    DrvFreeMappedAddress(part);
    DrvFreeMappedAddress(whole);
}

TEST(RegisterWindows, AccessesOutsideTheWindowReadAllOnesAndAreDropped) {
    DrvHandle h = nullptr;
    const uintptr_t app = MapWindow(0xF0000000, 0x10000, &h);
    ASSERT_NE(app, 0u);
    // All ones is also what a PCI read returns when no device answers.
    EXPECT_EQ(MmioRead32(app + 0x10000), 0xFFFFFFFFu);  // past the window, inside its slot
    EXPECT_EQ(MmioRead32(app + 2), 0xFFFFFFFFu);        // unaligned
    MmioWrite32(app + 0x10000, 1);                      // dropped, no crash
    // A slot with no board behind it.
    const uintptr_t empty = SimWindowAddress(15, SimWindow::App, 0);
    EXPECT_EQ(MmioRead32(empty), 0xFFFFFFFFu);
    DrvFreeMappedAddress(h);
}

TEST(RegisterWindows, OrdinaryAddressesGetAVolatileAccess) {
    uint32_t word = 0x11223344;
    const auto a = reinterpret_cast<uintptr_t>(&word);
    // MmioRead32 and MmioWrite32 serve simulated windows and real memory alike. An address outside
    // the windows, here that of a local variable, must reach the memory itself.
    EXPECT_FALSE(IsSimWindowAddress(a));
    EXPECT_EQ(MmioRead32(a), 0x11223344u);
    MmioWrite32(a, 0xCAFEF00D);
    EXPECT_EQ(word, 0xCAFEF00Du);
}

// A block that exercises every rule of the engine, on registers high in window 1.
class RuleBlock : public RegBlock {
public:
    static constexpr uint32_t kBase = 0xFF00;
    RuleBlock() {
        // The values after the name are the reset value, then the masks of read-only,
        // write-one-to-clear, clear-on-read and reserved bits. Masks left out are 0, so this
        // register has none of these rules.
        rules_[0] = {kBase + 0x0, "Plain", 0x12345678};
        rules_[1] = {kBase + 0x4, "ReadOnlyLow", 0x0000ABCD, 0x0000FFFF};
        rules_[2] = {kBase + 0x8, "Status", 0x000000F0, 0, 0x000000FF};
        rules_[3] = {kBase + 0xC, "Latched", 0, 0, 0, 0x00000003};
        // Bits 0 and 1 clear on read while bit 2 is ordinary, so one write of 7 shows both
        // behaviours.
        rules_[4] = {kBase + 0x10, "Reserved", 0xFFFFFFFF, 0, 0, 0, 0xF0000000};
        // The reset value sets the reserved bits on purpose, to show that they are masked out even
        // when loaded at power-up.
        rules_[5] = {kBase + 0x14, "Computed", 0};
    }
    const char* Name() const override { return "test_rules"; }
    SimWindow Window() const override { return SimWindow::App; }
    // The span points into this object, so it is valid only as long as the block lives.
    std::span<const RegRule> Registers() const override { return rules_; }
    // Reads pass through this hook with the stored value. Only offset 0x14 ignores it and answers
    // with the plain register plus one, so its result follows that register without being written
    // itself.
    uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) override {
        if (offset == kBase + 0x14) return board.Reg(SimWindow::App, kBase) + 1;
        return stored;
    }
    // Called once the rules have been applied, so the raw value written and the value that ended
    // up in the register can be compared: writing 0xAAAA5555 over 0x0000ABCD with the low half
    // read-only leaves 0xAAAAABCD.
    void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) override {
        ++writes;
        lastOffset = offset;
        lastBefore = before;
        lastWritten = written;
        lastStored = board.Reg(SimWindow::App, offset);
    }
    int writes = 0;
    // These describe the latest write only. SetUp resets the counter but not these, so they mean
    // something only after a write in the same test.
    uint32_t lastOffset = 0, lastBefore = 0, lastWritten = 0, lastStored = 0;

private:
    RegRule rules_[6];
};

// The board belongs to the machine and outlives each test, and so does a block attached to it.
// SetUp therefore attaches the block once, finds it again later, and relies on a power-up to give
// each test fresh registers.
class RegisterEngine : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = SimMachine::Instance().Board(0);
        ASSERT_NE(board_, nullptr);
        auto block = std::make_unique<RuleBlock>();
        // Taken before the move below, after which the unique_ptr no longer gives access to the
        // block.
        block_ = block.get();
        if (!board_->FindBlock("test_rules")) {
            ASSERT_TRUE(board_->Attach(std::move(block)));
        } else {
            // The new block was not handed over and dies at the end of SetUp, so the pointer must
            // be switched to the one the board already owns.
            block_ = board_->Block<RuleBlock>("test_rules");
        }
        // Reloads the reset values, so that writes of an earlier test do not leak into this one.
        board_->PowerUp();
        block_->writes = 0;
    }
    // Goes through the engine with its rules and hooks, unlike Reg, which the block uses to look
    // at the stored value.
    uint32_t R(uint32_t off) { return board_->Read32(SimWindow::App, off); }
    void W(uint32_t off, uint32_t v) { board_->Write32(SimWindow::App, off, v); }

    SimBoard* board_ = nullptr;
    RuleBlock* block_ = nullptr;
};

constexpr uint32_t B = RuleBlock::kBase;

TEST_F(RegisterEngine, ResetValuesAreLoadedAtPowerUp) {
    EXPECT_EQ(R(B + 0x0), 0x12345678u);
    // The reset value also fills the read-only bits, which no later write can change.
    EXPECT_EQ(R(B + 0x4), 0x0000ABCDu);
    EXPECT_EQ(R(B + 0x8), 0x000000F0u);
    EXPECT_EQ(R(B + 0x10), 0x0FFFFFFFu) << "reserved bits read as 0";
}

TEST_F(RegisterEngine, RulesApplyToWrites) {
    struct Case {
        uint32_t offset, write, expect;
        // The rows run in order without a power-up between them, so the fourth starts from what
        // the third left. Clearing works as 0xF0 & ~0x30 = 0xC0; the read-only row keeps its low
        // half, so 0x11112222 ends up as 0x1111ABCD.
        const char* what;
    } cases[] = {
        {B + 0x0, 0xDEADBEEF, 0xDEADBEEF, "plain register takes the value"},
        {B + 0x4, 0x11112222, 0x1111ABCD, "read-only bits keep their value"},
        {B + 0x8, 0x00000030, 0x000000C0, "write-one-to-clear clears only the ones"},
        {B + 0x8, 0x00000000, 0x000000C0, "writing 0 keeps flags"},
        {B + 0x10, 0xFFFFFFFF, 0x0FFFFFFF, "reserved bits ignore writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W(c.offset, c.write);
        EXPECT_EQ(R(c.offset), c.expect);
    }
}

TEST_F(RegisterEngine, ClearOnReadBitsAreReturnedOnce) {
    board_->Write32(SimWindow::App, B + 0xC, 0x7);
    EXPECT_EQ(R(B + 0xC), 0x7u);
    // The first read returned 7 and cleared bits 0 and 1, which leaves bit 2, that is 4.
    EXPECT_EQ(R(B + 0xC), 0x4u);
}

TEST_F(RegisterEngine, HooksSeeTheWriteAndComputeReads) {
    W(B + 0x4, 0xAAAA5555);
    EXPECT_EQ(block_->writes, 1);
    EXPECT_EQ(block_->lastOffset, B + 0x4);
    EXPECT_EQ(block_->lastBefore, 0x0000ABCDu);
    EXPECT_EQ(block_->lastWritten, 0xAAAA5555u);
    EXPECT_EQ(block_->lastStored, 0xAAAAABCDu);
    W(B + 0x0, 41);
    // The computed register was never written; it reads 41 + 1 from the plain one.
    EXPECT_EQ(R(B + 0x14), 42u);
}

TEST_F(RegisterEngine, AClaimedRegisterCannotBeClaimedTwice) {
    // SetUp has already attached a block with these registers, so the second claim must be refused
    // and leave the first in place.
    EXPECT_FALSE(board_->Attach(std::make_unique<RuleBlock>()));
}

TEST_F(RegisterEngine, SnapshotIsAPlainCopyOfTheBoard) {
    W(B + 0x0, 0x0BADCAFE);
    auto snap = board_->Snapshot();
    // The array is indexed by 32-bit words, so the byte offset is divided by 4: 0xFF00 becomes
    // index 0x3FC0.
    EXPECT_EQ(snap->appRegs[B / 4], 0x0BADCAFEu);
    W(B + 0x0, 1);
    // A snapshot taken earlier must not follow later writes to the board.
    EXPECT_EQ(snap->appRegs[B / 4], 0x0BADCAFEu);
    auto again = board_->Snapshot();
    EXPECT_EQ(again->appRegs[B / 4], 1u);
    // Writing registers and taking snapshots do not count as power-ups.
    EXPECT_EQ(again->powerUps, snap->powerUps);
}

// ---- page map ------------------------------------------------------------------------

TEST(PageMap, AccessesOutsideKnownMemoryAreErrorsNotCrashes) {
    SimMemory& memory = SimMemory::Instance();
    uint8_t buffer[16] = {};
    EXPECT_EQ(memory.Read(0, buffer, 4), PageMapStatus::Unmapped);
    // This address lies in a board's register window, not in host memory, so the page map does not
    // know it.
    EXPECT_EQ(memory.Write(0xF8000000, buffer, 4), PageMapStatus::Unmapped);
    // The start is 2^64 - 3, so adding 8 wraps round to 5. A range check that simply added the
    // length would take this for a low address.
    EXPECT_EQ(memory.Read(~uint64_t{0} - 2, buffer, 8), PageMapStatus::Unmapped);

    void* user = nullptr;
    void* second = nullptr;
    DrvHandle h = nullptr;
    ASSERT_EQ(DrvGetContiguousMemPointer(2 * Page(), &user, &second, &h), 0);
    const uint64_t physical = h->physicalAddress;
    // Across the end of the allocation: refused as a whole, nothing written.
    std::memset(user, 0x11, 2 * Page());
    std::memset(buffer, 0x22, sizeof buffer);
    EXPECT_EQ(memory.Write(physical + 2 * Page() - 8, buffer, 16), PageMapStatus::Unmapped);
    // The first 8 of the 16 bytes would have fitted. The old fill in the last byte shows that the
    // write was refused before anything was copied.
    EXPECT_EQ(static_cast<uint8_t*>(user)[2 * Page() - 1], 0x11);
    // Across a page boundary inside it: fine.
    EXPECT_EQ(memory.Write(physical + Page() - 8, buffer, 16), PageMapStatus::Ok);
    // The 16 bytes run from Page() - 8 to Page() + 7, so this is the last one written. It gets
    // there because the physical pages of contiguous memory adjoin.
    EXPECT_EQ(static_cast<uint8_t*>(user)[Page() + 7], 0x22);
    DrvReleaseContiguousMemPointer(user, second, h);
    // The address was kept from before the release, and the page map must have forgotten it.
    EXPECT_EQ(memory.Read(physical, buffer, 1), PageMapStatus::Unmapped);
}

TEST(PageMap, StreamedBatchesWriteTheSameBytesAsCachedOnes) {
    // Every start alignment and a spread of lengths, several pieces per write: the bytes
    // written and the bytes around them are the same for both ways of copying.
    void* user = nullptr;
    void* second = nullptr;
    DrvHandle h = nullptr;
    ASSERT_EQ(DrvGetContiguousMemPointer(Page(), &user, &second, &h), 0);
    const uint64_t physical = h->physicalAddress;
    auto* host = static_cast<uint8_t*>(user);
    std::vector<uint8_t> source(600);
    // As 13 is odd, the pattern repeats only after 256 bytes, so data shifted by a few bytes does
    // not compare equal.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> want(Page());
    for (uint64_t start = 0; start < 32; ++start)
        for (size_t length : {size_t{1}, size_t{15}, size_t{16}, size_t{63}, size_t{64}, size_t{65},
                              size_t{200}, size_t{599}}) {
            // Integer halves split 599 into 299 and 300, and length 1 into 0 and 1, so an empty
            // first piece is covered too.
            const PageMapPiece pieces[2] = {{source.data(), length / 2},
                                            {source.data() + length / 2, length - length / 2}};
            const PageMapWrite write{physical + 100 + start, pieces, 2};
            for (PageMapCopy copy : {PageMapCopy::Cached, PageMapCopy::Streaming}) {
                std::memset(host, 0xEE, Page());
                // Preset to a value the call cannot return for one write. On success it becomes 1,
                // the number of writes in the batch, meaning that no index failed.
                size_t failed = 9;
                ASSERT_EQ(SimMemory::Instance().WriteBatch(&write, 1, &failed, copy),
                          PageMapStatus::Ok);
                EXPECT_EQ(failed, 1u);
                std::memset(want.data(), 0xEE, want.size());
                std::memcpy(want.data() + 100 + start, source.data(), length);
                // The whole page is compared, so a byte written before the start or past the end
                // shows up as well. The last byte touched is at most at 100 + 31 + 599 - 1 = 729.
                ASSERT_EQ(std::memcmp(host, want.data(), Page()), 0)
                    << "start " << start << " length " << length << " copy " << int(copy);
            }
        }
    DrvReleaseContiguousMemPointer(user, second, h);
}

TEST(PageMap, LockedPagesAreNotTakenForContiguous) {
    // Locked memory gets frames with gaps, so a DMA run over a page end that is not
    // backed by the next page of the buffer fails.
    const uint64_t pages = 9;
    // A page-aligned start makes the buffer cover exactly nine pages, one per table entry.
    void* mem = std::aligned_alloc(Page(), pages * Page());
    ASSERT_NE(mem, nullptr);
    DrvHandle h = nullptr;
    ASSERT_EQ(DrvLockMemory(mem, pages * Page(), &h), 0);
    uint64_t table[pages];
    ASSERT_EQ(DrvCopyPageTable(h, pages, table), 0);
    bool gap = false;
    for (uint64_t i = 1; i < pages; ++i) gap |= table[i] != table[i - 1] + Page();
    EXPECT_TRUE(gap);
    uint8_t b[2] = {};
    for (uint64_t i = 1; i < pages; ++i) {
        // Neighbouring frames that happen to adjoin are skipped, since a run across them is valid.
        if (table[i] == table[i - 1] + Page()) continue;
        // Two bytes from the last byte of a frame: the first is inside, the second falls into the
        // gap, so the read as a whole must fail.
        EXPECT_EQ(SimMemory::Instance().Read(table[i - 1] + Page() - 1, b, 2),
                  PageMapStatus::Unmapped);
    }
    // Unlock comes before free, because the lock still refers to these pages.
    EXPECT_EQ(DrvUnlockMemory(h), 0);
    std::free(mem);
}

// ---- sharing between processes -------------------------------------------------------

// A plain register of window 0 (window 1 stays dead until the application FPGA is
// configured).
constexpr uint32_t kSharedOffset = 0xFE0;

// Runs only as the child of the test below: checks the value the parent wrote, then
// writes its own.
TEST(SharedState, ChildSide) {
    // The parent passes the expected value through the environment. In an ordinary run the
    // variable is absent and the test skips itself instead of failing.
    const char* expect = std::getenv("KV_DRV_CHILD_EXPECT");
    if (!expect) GTEST_SKIP() << "runs as a child of SharedState.TwoProcessesSeeOneBoard";
    DrvHandle h = nullptr;
    const uintptr_t app = MapWindow(0xF8000000, 0x1000, &h);
    ASSERT_NE(app, 0u);
    ASSERT_EQ(MmioRead32(app + kSharedOffset), std::strtoul(expect, nullptr, 16));
    // The upper 20 bits are a fixed mark and the lower 12 come from the process id, so the value
    // differs from the parent's and the parent compares the upper bits only.
    MmioWrite32(app + kSharedOffset, 0x5EC0D000 | static_cast<uint32_t>(getpid() & 0xFFF));
    DrvFreeMappedAddress(h);
}

TEST(SharedState, TwoProcessesSeeOneBoard) {
    DrvHandle h = nullptr;
    const uintptr_t app = MapWindow(0xF8000000, 0x1000, &h);
    ASSERT_NE(app, 0u);
    // Must be written before the child starts, since the child checks it first.
    MmioWrite32(app + kSharedOffset, 0x600DF00D);
    // A fresh process (exec), which opens the machine's segment by its name.
    const int status = kvtest::RunSelf("SharedState.ChildSide", {"KV_DRV_CHILD_EXPECT=600DF00D"});
    // A zero status means that the child found the parent's value and ran to its end, so its own
    // write can be looked for next.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(MmioRead32(app + kSharedOffset) & 0xFFFFF000u, 0x5EC0D000u);
    DrvFreeMappedAddress(h);
}

TEST(SharedState, SegmentIsNamedAfterTheDescription) {
    const std::string defaultName = SimMachine::Instance().SegmentName();
    // rfind with position 0 can match at the start only, which makes this a test for the prefix.
    ASSERT_EQ(defaultName.rfind("KV_SIM_", 0), 0u) << defaultName;
    std::string other;
    {
        // The inner scope ends the temporary machine before the last checks, so those see the
        // default machine again.
        ScopedMachine machine("[Board0]\nHexSwitch=4\n");
        ASSERT_NE(SimMachine::Instance().Board(0), nullptr);
        other = SimMachine::Instance().SegmentName();
    }
    // Different descriptions must give different names; otherwise processes simulating different
    // machines would share one state.
    EXPECT_NE(other, defaultName);
    EXPECT_TRUE(SimMachine::Instance().SharedStateError().empty());
}
}  // namespace
