// Configuring the application FPGA from firmware containers, against the simulated board:
// which entry the rules choose, where the table comes from, what the FPGA is sent, and
// every way a load fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "fpga_fixture.h"
#include "hw/bitstream_format.h"
#include "hw/firmware_container.h"
#include "hw/firmware_writer.h"
#include "hw/hardware_access.h"
#include "hw/pci_chip.h"
#include "hw/pci_fpga_regs.h"
#include "hw/revision.h"
#include "sim/i2c_master.h"
#include "sim/pci_fpga_block.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace fpgatest {
namespace {

// The loader sends one 32-bit word per write, so this is also the number of data writes a complete
// load makes.
constexpr uint32_t kWordsPerBitstream = kSyntheticBitstreamSize / 4;  // 41,745
constexpr uint32_t kAppPlain = 0xFF00;  // a register of window 1 no block claims
// Tables of the test containers are dated after the built-in one, which otherwise takes
// the place of a missing depend.bin with a newer table.
constexpr uint32_t kTableTime = 1800000000;

// An empty slot gives an empty list, so a missing revision fails a comparison instead of crashing
// the test.
std::vector<int32_t> Rev(const RevisionList& list) {
    const ModuleRevision* r = list.At(kRevSlotRev);
    return r ? r->Numbers() : std::vector<int32_t>{};
}

bool SlaveEnabled(const FpgaTest& t, uint32_t identity) {
    (void)t;
    // Takes the bit from a value the caller has already read, because the register access of
    // FpgaTest is protected.
    return pci_regs::SlaveEnable.Get(identity) != 0;
}

class LoadFirmware : public FpgaTest {
protected:
    // The FPGA holds no configuration: window 1 dead, SlaveEnable 0, nothing named.
    void ExpectUnconfigured(PciChip& chip) {
        // Asks the simulator first and then looks from the host's side, so the two views must
        // agree. All ones is what a read gives when nothing answers in window 1.
        EXPECT_FALSE(SimAppConfigured(*board_));
        EXPECT_EQ(App(kAppPlain), 0xFFFFFFFFu);
        EXPECT_FALSE(SlaveEnabled(*this, Pci(pci_regs::kIdentity)));
        EXPECT_STREQ(chip.LoadedFirmwareName(), "");
    }
};

// ---- the built-in container --------------------------------------------------------------

struct SelectionCase {
    // A board with or without memory module, and the entry the built-in rules must choose for it.
    // The loaded name comes from the entry and the design from the bitstream the FPGA is running;
    // they can differ.
    const char* what;
    const char* identifier;
    bool memoryModule;
    const char* loaded;  // null: no entry fits
    std::vector<int32_t> rev;
    const char* design;
};

TEST_F(LoadFirmware, BuiltinContainerChoosesByBoardAndMemoryModule) {
    // The second row shows why name and design are both checked: the entry is called m4k2 while
    // the FPGA runs m4k2_so. The two m4k2_cl rows differ only in the board, yet get 0.1.4 and
    // 1.3.1.
    const SelectionCase cases[] = {
        {"100 board without module: base design", "K-M4K2-100A", false, "m4k2", {0, 1, 3}, "m4k2"},
        {"100 board with module: m4k2_so, named m4k2",
         "K-M4K2-100A",
         true,
         "m4k2",
         {0, 1, 6},
         "m4k2_so"},
        {"200 board with module: the first m4k2_cl",
         "K-M4K2-200A",
         true,
         "m4k2_cl",
         {0, 1, 4},
         "m4k2_cl"},
        {"ROLM 800 board with module: the newer m4k2_cl",
         "K-ROLM-800A",
         true,
         "m4k2_cl",
         {1, 3, 1},
         "m4k2_cl"},
        {"unknown board", "K-TARN-550A", true, nullptr, {}, ""},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each row, so that no configuration or revision of the row before can
        // satisfy the checks.
        ASSERT_NO_FATAL_FAILURE(UseBoard({c.identifier, c.memoryModule}));
        auto chip = MakeChip();
        ASSERT_NE(revisions_.At(kRevSlotSoDimm), nullptr);
        // The rules see the module as this text, so it is checked before the load that depends on
        // it.
        EXPECT_EQ(revisions_.At(kRevSlotSoDimm)->Text(), c.memoryModule ? "Y" : "N");
        if (!c.loaded) {
            EXPECT_EQ(RaisedCode([&] { chip->LoadFirmware("m4k2.frw"); }), -101);
            // A load that finds no entry must not leave a revision behind for something that is
            // not running.
            EXPECT_EQ(revisions_.At(kRevSlotRev), nullptr);
            ExpectUnconfigured(*chip);
            continue;
        }
        chip->LoadFirmware("m4k2.frw");
        EXPECT_STREQ(chip->LoadedFirmwareName(), c.loaded);
        EXPECT_EQ(Rev(revisions_), c.rev);
        EXPECT_EQ(SimRunningDesign(*board_), c.design);
        EXPECT_TRUE(SlaveEnabled(*this, Pci(pci_regs::kIdentity)));
    }
}

TEST_F(LoadFirmware, NoFilesBesideTheLibraryUsesTheBuiltinImageForBoth) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({}));
    EXPECT_EQ(App(kAppPlain), 0xFFFFFFFFu) << "window 1 answers before configuration";
    // Written while window 1 is dead; once the FPGA is configured, the register must not show this
    // value.
    WriteApp(kAppPlain, 0x1234);
    auto chip = MakeChip();
    chip->LoadFirmware("m4k2.frw");
    EXPECT_STREQ(chip->LoadedFirmwareName(), "m4k2_cl");
    const SimPciFpgaState s = SimPciFpgaSnapshot(*board_);
    // Each word is one write followed by one read of the acknowledge bit, so both counts equal the
    // length of the bitstream, 41,745.
    EXPECT_EQ(s.config.dataWrites, kWordsPerBitstream);
    EXPECT_EQ(s.config.ackReads, kWordsPerBitstream);
    EXPECT_EQ(s.config.configurations, 1u);
    EXPECT_EQ(s.config.refusals, 0u);
    // Window 1 now answers: the write made before configuration was dropped.
    EXPECT_EQ(App(kAppPlain), 0u);
    // Shows that the register does store values, so the 0 read before means a dropped write and
    // not a register that always reads 0.
    WriteApp(kAppPlain, 0xCAFE);
    EXPECT_EQ(App(kAppPlain), 0xCAFEu);
    // Holding the FPGA in reset takes the configuration away again.
    chip->Registers().Write(pci_regs::kConfigControl / 4, pci_regs::ProgBusy.Mask(), 0, 0, 1);
    // The window goes dead again at once, although 0xCAFE was read from it just before.
    EXPECT_EQ(App(kAppPlain), 0xFFFFFFFFu);
}

TEST_F(LoadFirmware, ARequestedFileBesideTheLibraryIsUsed) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({}));
    const char* table = "[custom.bin]\nRev=+0.7.0\n";
    // The stored name carries the version and the table names the entry without it:
    // custom.0.7.0.bin is matched by the section custom.bin and its revision 0.7.0.
    WriteBytes(LibFile("custom.frw"),
               MakeContainer({{"custom.0.7.0.bin", "m4k2_cl", {0, 7, 0}}}, table, kTableTime));
    // A name in the board's buffer goes before the default that LoadFirmware is given; no m4k2.frw
    // is written here.
    auto chip = MakeChip("custom.frw");
    chip->LoadFirmware("m4k2.frw");
    EXPECT_STREQ(chip->LoadedFirmwareName(), "custom");
    EXPECT_EQ(Rev(revisions_), (std::vector<int32_t>{0, 7, 0}));
    EXPECT_EQ(SimRunningDesign(*board_), "m4k2_cl");
}

// ---- where the table comes from ----------------------------------------------------------

// The container lets "first" fit, the depend.bin table only "second".
TEST_F(LoadFirmware, TheNewerDependTableWinsAndEqualTimesKeepTheContainers) {
    // The time of the container's own table; the cases put depend.bin 100 seconds before it, level
    // with it and 100 seconds after it.
    const uint32_t kContainerTable = kTableTime;
    struct Case {
        const char* what;
        uint32_t dependBinTime;
        const char* loaded;
    } cases[] = {
        {"older depend.bin is ignored", kContainerTable - 100, "first"},
        {"equal times: the container's own", kContainerTable, "first"},
        {"newer depend.bin is used", kContainerTable + 100, "second"},
    };
    // Both entries hold a design this board accepts, so the name loaded depends on the table
    // alone.
    const std::vector<EntryLayout> entries = {{"first.0.1.0.bin", "m4k2_cl", {0, 1, 0}},
                                              {"second.0.2.0.bin", "m4k2_cl", {0, 2, 0}}};
    // One board serves all three cases, so the second and third loads also replace a configuration
    // that is already running.
    ASSERT_NO_FATAL_FAILURE(UseBoard({}));
    WriteBytes(LibFile("m4k2.frw"),
               MakeContainer(entries, "[first.bin]\nRev=+0.1.0\n", kContainerTable));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds a table and no bitstreams. It is overwritten for each case, while m4k2.frw stays
        // as it is.
        WriteBytes(LibFile("depend.bin"),
                   MakeContainer({}, "[second.bin]\nRev=+0.2.0\n", c.dependBinTime));
        auto chip = MakeChip();
        chip->LoadFirmware("m4k2.frw");
        EXPECT_STREQ(chip->LoadedFirmwareName(), c.loaded);
    }
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(LoadFirmware, DamagedOrUnfittingContainersFailWithTheirCodes) {
    const char* table = "[m4k2_cl.bin]\nRev=+0.1.4\n";
    const std::vector<EntryLayout> good = {{"m4k2_cl.0.1.4.bin", "m4k2_cl", {0, 1, 4}}};
    // Entries and table are valid and only the checksum in the wrapper is wrong, so -102 cannot
    // come from the contents.
    auto badChecksum = [&] {
        std::vector<uint8_t> archive =
            FwBuildArchive({{"m4k2_cl.0.1.4.bin", MakeSyntheticBitstream("m4k2_cl", 0, 1, 4)},
                            {kFwDependEntry, FwMakeDependEntry(table, kTableTime), kTableTime}});
        return FwWrapMember(archive, kTableTime, "DEADBEEF");
    };
    struct Case {
        const char* what;
        const char* requested;
        const char* file;  // written beside the library
        std::vector<uint8_t> bytes;
        // The code LoadFirmware raises. The 0 of the container without a depend entry is a raised
        // code as well, not success: RaisedCode gives 1 when nothing is raised, and the FPGA stays
        // unconfigured in that case too.
        int code;
    } cases[] = {
        {"m4k2.frw fails its checksum", "", "m4k2.frw", badChecksum(), -102},
        {"depend.bin fails its checksum", "", "depend.bin", badChecksum(), -102},
        {"requested file is missing", "missing.frw", nullptr, {}, -102},
        {"container without depend entry", "", "m4k2.frw", MakeContainer(good, nullptr, 0), 0},
        {"container whose entries fit nothing", "", "m4k2.frw",
         MakeContainer(good, "[other.bin]\nRev=+0.1.4\n", kTableTime), -101},
        {"damaged member", "", "m4k2.frw", {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3, 8, 0}, -102},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(UseBoard({}));
        // UseBoard renews the machine but not the library directory, so files of the previous case
        // must go. A file that is not there does no harm.
        std::remove(LibFile("m4k2.frw").c_str());
        std::remove(LibFile("depend.bin").c_str());
        if (c.file) WriteBytes(LibFile(c.file), c.bytes);
        auto chip = MakeChip(c.requested);
        EXPECT_EQ(RaisedCode([&] { chip->LoadFirmware("m4k2.frw"); }), c.code);
        ExpectUnconfigured(*chip);
        // All of these failures are found in the files, before a single word is sent to the FPGA.
        EXPECT_EQ(SimPciFpgaSnapshot(*board_).config.dataWrites, 0u);
    }
}

// Reads of InitReady allowed: the first and nine more.
TEST_F(LoadFirmware, InitReadyMustComeUpWithinTenReads) {
    struct Case {
        uint32_t readyAtRead;
        // Code 1 means that nothing was raised. Ready at the tenth read is just in time, at the
        // eleventh too late.
        int code;
    } cases[] = {{1, 1}, {10, 1}, {11, -99}, {1000, -99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readyAtRead);
        ASSERT_NO_FATAL_FAILURE(UseBoard({}));
        // Set after UseBoard, which makes a new board, and before the load that is to meet the
        // delay.
        SimFpgaSetInitReadyAtRead(*board_, c.readyAtRead);
        auto chip = MakeChip();
        EXPECT_EQ(RaisedCode([&] { chip->LoadFirmware("m4k2.frw"); }), c.code);
        const SimPciFpgaState s = SimPciFpgaSnapshot(*board_);
        if (c.code == 1) {
            // The loader stops reading as soon as the bit is up, so the count is the very read at
            // which it came.
            EXPECT_EQ(s.config.readsSinceRelease, c.readyAtRead);
            EXPECT_TRUE(SimAppConfigured(*board_));
        } else {
            // After ten reads the loader gives up, however much later the bit would come, and
            // sends no data.
            EXPECT_EQ(s.config.readsSinceRelease, 10u);
            EXPECT_EQ(s.config.dataWrites, 0u);
            ExpectUnconfigured(*chip);
        }
    }
}

TEST_F(LoadFirmware, TheFpgaMustFinishWithinTenReadsAfterTheData) {
    struct Case {
        uint32_t busyReads;
        // With nine busy reads the tenth finds the FPGA finished; with ten the allowance is spent
        // and the load raises -99.
        int code;
    } cases[] = {{9, 1}, {10, -99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busyReads);
        ASSERT_NO_FATAL_FAILURE(UseBoard({}));
        SimFpgaSetDoneAfterReads(*board_, c.busyReads);
        auto chip = MakeChip();
        EXPECT_EQ(RaisedCode([&] { chip->LoadFirmware("m4k2.frw"); }), c.code);
        // Window 1 may be enabled only after the FPGA has reported that it is done, so the bit
        // must follow the result of the load.
        EXPECT_EQ(SlaveEnabled(*this, Pci(pci_regs::kIdentity)), c.code == 1);
    }
}

TEST_F(LoadFirmware, ACorruptedBitstreamIsRefusedWithAConfigurationError) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({}));
    // Damages the bitstream on its way into the FPGA. The container is intact, so its checksum
    // cannot reveal the fault.
    SimFpgaCorruptNextConfiguration(*board_);
    auto chip = MakeChip();
    EXPECT_EQ(RaisedCode([&] { chip->LoadFirmware("m4k2.frw"); }), -99);
    SimPciFpgaState s = SimPciFpgaSnapshot(*board_);
    EXPECT_EQ(s.config.phase, static_cast<uint32_t>(SimConfigPhase::Error));
    EXPECT_STREQ(s.config.refusal, "bitstream damaged");
    // The same refusal seen through the host's register, which is all that a driver has to go by.
    EXPECT_EQ(pci_regs::ConfigError.Get(Pci(pci_regs::kConfigControl)), 1u);
    ExpectUnconfigured(*chip);
    // The fault was one bitstream's; the next load goes through.
    chip->LoadFirmware("m4k2.frw");
    EXPECT_TRUE(SimAppConfigured(*board_));
    // The snapshot is a copy, so it has to be taken again. The counters run on over both loads:
    // one refusal, then one configuration.
    s = SimPciFpgaSnapshot(*board_);
    EXPECT_EQ(s.config.refusals, 1u);
    EXPECT_EQ(s.config.configurations, 1u);
}

TEST_F(LoadFirmware, TheFpgaTakesOnlyCompleteBitstreamsMeantForTheBoard) {
    struct Case {
        const char* what;
        // In each case the table accepts the entry, so the loader sends it and the decision is
        // left to the FPGA.
        EntryLayout entry;
        const char* refusal;  // null: the FPGA waits for the rest and stays busy
    } cases[] = {
        {"base design sent to a Camera Link board",
         {"x.0.1.0.bin", "m4k2", {0, 1, 0}},
         "design m4k2 is not for this board"},
        {"design the FPGA does not know", {"x.0.1.0.bin", "tarn", {0, 1, 0}}, "bitstream damaged"},
        {"bitstream cut short", {"x.0.1.0.bin", "m4k2_cl", {0, 1, 0}, 100000}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(UseBoard({}));
        WriteBytes(LibFile("m4k2.frw"),
                   MakeContainer({c.entry}, "[x.bin]\nRev=+0.1.0\n", kTableTime));
        auto chip = MakeChip();
        // The loader raises -99 for a refusal and for an FPGA that never finishes; only the
        // simulator's state tells the two apart.
        EXPECT_EQ(RaisedCode([&] { chip->LoadFirmware("m4k2.frw"); }), -99);
        const SimPciFpgaState s = SimPciFpgaSnapshot(*board_);
        if (c.refusal) {
            EXPECT_STREQ(s.config.refusal, c.refusal);
        } else {
            // 100,000 of 166,980 bytes have arrived. That is no error to the FPGA, which goes on
            // waiting until the loader's reads run out.
            EXPECT_EQ(s.config.phase, static_cast<uint32_t>(SimConfigPhase::Receiving));
            EXPECT_EQ(s.config.bytesReceived, 100000u);
        }
        ExpectUnconfigured(*chip);
    }
}

// ---- KEEP_FIRMWARE -----------------------------------------------------------------------

TEST_F(LoadFirmware, KeepFirmwareNamesTheEntryWithoutTouchingTheFpga) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({"K-M4K2-100A", true}));
    {
        // This chip object is gone before the next is made, but the configuration stays in the
        // simulated FPGA, as when a program ends and another one starts.
        auto first = MakeChip();
        first->LoadFirmware("m4k2.frw");
    }
    const SimPciFpgaState before = SimPciFpgaSnapshot(*board_);
    // Emptied so that the revision found at the end must come from the second load.
    revisions_.Clear(kRevSlotRev);
    // A mark in the running design: a reset or a new configuration would lose it.
    WriteApp(kAppPlain, 0x5A5A);

    // The constructor runs with this request too, so the comparison below also covers what
    // construction does to the FPGA.
    auto chip = MakeChip(kKeepFirmware);
    chip->LoadFirmware("m4k2.frw");
    EXPECT_STREQ(chip->LoadedFirmwareName(), "m4k2");
    EXPECT_EQ(Rev(revisions_), (std::vector<int32_t>{0, 1, 6}));
    EXPECT_STREQ(firmwareName_, "") << "the request is used up";
    const SimPciFpgaState after = SimPciFpgaSnapshot(*board_);
    // Both figures count from power-up, so equal values mean that the second load sent nothing and
    // did not reset the FPGA.
    EXPECT_EQ(after.config.dataWrites, before.config.dataWrites);
    EXPECT_EQ(after.config.session, before.config.session) << "the FPGA was reset";
    EXPECT_EQ(App(kAppPlain), 0x5A5Au) << "the configuration did not survive";
    EXPECT_TRUE(SlaveEnabled(*this, Pci(pci_regs::kIdentity)));
}

// ---- construction ------------------------------------------------------------------------

TEST_F(LoadFirmware, ConstructionSetsTheI2cMasterAndRecordsTheCoreVersion) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({"K-M4K2-200A", true, "3.7"}));
    auto chip = MakeChip();
    // The shift binds tighter than the mask, so this is the four-bit field in bits 20..23 of
    // register 0.
    EXPECT_EQ(Pci(0x00) >> 20 & 0xF, 10u);
    ASSERT_NE(revisions_.At(kRevSlotCore), nullptr);
    EXPECT_EQ(revisions_.At(kRevSlotCore)->Name(), "Core");
    // A core version has two numbers; the third place holds -1.
    EXPECT_EQ(revisions_.At(kRevSlotCore)->Numbers(), (std::vector<int32_t>{3, 7, -1}));
    EXPECT_EQ(chip->CoreMajor(), 3u);
    EXPECT_EQ(chip->CoreMinor(), 7u);
    // A core outside the rules' 2.0..3.x fits no entry.
    ASSERT_NO_FATAL_FAILURE(UseBoard({"K-M4K2-200A", true, "4.0"}));
    auto other = MakeChip();
    // Same board and module as above, so the core version alone turns a fitting container into one
    // without a usable entry.
    EXPECT_EQ(RaisedCode([&] { other->LoadFirmware("m4k2.frw"); }), -101);
}

TEST_F(LoadFirmware, SoDimmPresenceNeedsSdramAndTheRightChecksum) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({"K-M4K2-200A", true}));
    auto chip = MakeChip();
    // Checked first on the untouched module, so that the refusals below can be put down to the
    // changed byte.
    EXPECT_TRUE(IsSoDimmPresent(*chip));
    struct Change {
        const char* what;
        // Offset in the module's presence-detect memory: byte 2 names the memory type and byte 63
        // holds the checksum.
        int byte;
        uint8_t value;
    } changes[] = {{"checksum off by one", 63, 0}, {"not SDRAM", 2, 7}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // The new board brings back the original bytes, so the changes do not add up.
        ASSERT_NO_FATAL_FAILURE(UseBoard({"K-M4K2-200A", true}));
        {
            // The simulator's state is shared, so it is changed under its lock. The block ends
            // before MakeChip, which needs the bus itself.
            SimStateLock lock(board_->Machine());
            uint8_t* bytes = SimI2cBus(SimI2cStateOf(*board_).bus).Find(0xA0)->bytes;
            // For the checksum the old value is raised by one, wrapping from 255 to 0, and the
            // value in the table is not used. That way it is wrong whatever the right one is.
            bytes[c.byte] = c.byte == 63 ? static_cast<uint8_t>(bytes[63] + 1) : c.value;
        }
        auto again = MakeChip();
        EXPECT_FALSE(IsSoDimmPresent(*again));
    }
    ASSERT_NO_FATAL_FAILURE(UseBoard({"K-M4K2-100A", false}));
    auto bare = MakeChip();
    // Here the device is missing altogether; no answer must count as no module and not raise.
    EXPECT_FALSE(IsSoDimmPresent(*bare)) << "nothing answers at 0xA0";
}

TEST_F(LoadFirmware, SetAutoWriteKeepsTheListAndRefusesBadSlots) {
    ASSERT_NO_FATAL_FAILURE(UseBoard({}));
    auto chip = MakeChip();
    const uint8_t devices[2] = {0xD2, 0xA0};
    // 3 is the highest slot; 4 is refused below.
    EXPECT_EQ(chip->SetAutoWrite(3, devices, 2), 0);
    // The list must come back complete and in the order given.
    EXPECT_EQ(chip->AutoWriteDevices(3), (std::vector<uint8_t>{0xD2, 0xA0}));
    EXPECT_EQ(RaisedCode([&] { chip->SetAutoWrite(4, devices, 2); }), -24);
    // The slot is valid here, so the refusal is for a count of one without a list.
    EXPECT_EQ(RaisedCode([&] { chip->SetAutoWrite(0, nullptr, 1); }), -24);
}

}  // namespace
}  // namespace fpgatest
