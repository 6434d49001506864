// Our dependency table as the loader reads it: from the built-in container's "depend"
// entry (whole words only) through KvArchive, evaluated by the rules against boards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/kv_archive.h"
#include "hw/depend_rules.h"
#include "hw/firmware_container.h"
#include "hw/firmware_source.h"
#include "hw/revision.h"

namespace {

// Runs the dependency rules of the built-in container against made-up boards. SetUp loads the
// table and lists the container's bitstreams as candidates; a test then describes a board in the
// revision list, and either lets ChooseFirmwareEntry pick among the candidates or asks
// FirmwareEntryFits about one section and version. The list carries state from step to step, since
// a successful choice also writes the chosen revision into it, so it is emptied before each board.
class DependTable : public ::testing::Test {
protected:
    void SetUp() override {
        const FirmwareContainer c = BuiltinFirmwareContainer();
        const auto bytes = c.EntryData(c.RequireDependEntry());
        // Rounds the length down to a multiple of four, as the loader does: 10 bytes would be read
        // as 8, and up to three characters at the end of the table are not seen.
        table_ = KvArchive::FromMemory(bytes.data(), bytes.size() / 4 * 4);
        for (const FirmwareEntry& e : c.Entries()) {
            // The table is no candidate. As it is the last entry, leaving it out keeps candidate
            // indexes equal to container indexes, which the expected choices rely on.
            if (e.baseName == kFwDependEntry) continue;
            FirmwareCandidate candidate{e.baseName, {}};
            // Numbers a name does not carry stay -1 in the copy.
            std::memcpy(candidate.version, e.version, sizeof e.version);
            candidates_.push_back(candidate);
        }
    }

    // The library's own version stands in the "Dll" record, as on a real open.
    void Board(const char* identifier, bool soDimm, int coreMajor, int coreMinor,
               int dllMajor = KV_PROJECT_VERSION_MAJOR) {
        // Also clears the revision a former choice stored; otherwise the check that a refused
        // board has none would see the old one.
        list_.DeleteAll();
        list_.Set(kRevSlotDll, MakeDllRevision(dllMajor, KV_PROJECT_VERSION_MINOR));
        list_.Set(kRevSlotGrabber, std::make_unique<GrabberRevision>(identifier, '1', 'A'));
        list_.Set(kRevSlotCore, MakeCoreRevision(coreMajor, coreMinor));
        list_.Set(kRevSlotSoDimm, MakeSoDimmRevision(soDimm));
    }

    std::unique_ptr<KvArchive> table_;
    std::vector<FirmwareCandidate> candidates_;
    // Input and output of the rules: Board fills four slots, and the choice adds the Rev slot.
    RevisionList list_;
};

TEST_F(DependTable, BoardsGetTheirBitstream) {
    // The expected indexes run from 0 to 3 and are used to read candidates_ below, so a wrong
    // count ends the test here.
    ASSERT_EQ(candidates_.size(), 4u);
    struct Case {
        const char* identifier;
        bool soDimm;
        int core[2];
        int chosen;  // index into the container, -1: none fits
    } cases[] = {
        {"K-M4K2-100A", false, {2, 0}, 0},  // m4k2 0.1.3
        {"K-M4K2-100A", true, {2, 0}, 1},   // m4k2_so 0.1.6
        {"K-M4K2-110B", false, {3, 9}, 0},
        {"S-M4K2-110B", false, {3, 9}, -1},  // the 110 boards: K- only
        {"S-M4K2-100B", false, {3, 9}, 0},
        {"K-M4K2-200A", true, {2, 1}, 2},    // m4k2_cl 0.1.4
        {"K-ROLM-800A", true, {2, 1}, 3},    // m4k2_cl 1.3.1, the sibling family
        {"K-M4K2-200A", false, {2, 1}, -1},  // the Camera Link design needs the module
        {"K-ROLM-800A", false, {2, 1}, -1},
        {"K-M4K2-100A", false, {1, 9}, -1},  // core too old
        {"K-M4K2-100A", false, {4, 0}, -1},  // core too new
        {"K-M4K2-300A", false, {2, 0}, -1},  // unknown board
        {"K-M3K1-300A", false, {1, 2}, -1},  // older family: its bitstreams are not here
    };
    // For K-ROLM-800A with a module and core 2.1, version 0.1.4 is below the 1.1.0 that [m4k2_800]
    // asks for, while 1.3.1 lies in 1.1.0-1.*.* and the identifier matches ?-ROLM-*800*, so index
    // 3 is chosen. K-M4K2-200A gets index 2, the earlier of the two entries of that name.
    for (const Case& c : cases) {
        Board(c.identifier, c.soDimm, c.core[0], c.core[1]);
        const int chosen = ChooseFirmwareEntry(*table_, candidates_, list_);
        EXPECT_EQ(chosen, c.chosen) << c.identifier << " SO_DIMM " << c.soDimm;
        const ModuleRevision* rev = list_.At(kRevSlotRev);
        // A refusal must leave the Rev slot empty, so that no revision is reported for firmware
        // that was not chosen.
        if (chosen < 0) {
            EXPECT_EQ(rev, nullptr) << c.identifier;
        } else {
            ASSERT_NE(rev, nullptr);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rev->Number(k), candidates_[chosen].version[k]);
        }
    }
    // A library newer than the table knows gets no firmware.
    Board("K-M4K2-100A", false, 2, 0, 8);
    // The table allows library versions 0.0-2.*, and 8 is outside. The same board and core get
    // index 0 in the first case, so the version alone makes the difference.
    EXPECT_EQ(ChooseFirmwareEntry(*table_, candidates_, list_), -1);
}

// Sections and versions are given directly, because the container holds no bitstreams of this
// family to choose from.
TEST_F(DependTable, SecondFamilySections) {
    struct Case {
        const char* section;
        int32_t version[3];
        const char* identifier;
        char revisionDigit;
        bool soDimm;
        bool fits;
    } cases[] = {
        {"m3k1.bin", {0, 3, 2}, "K-M3K1-300A", '1', false, true},
        {"m3k1.bin", {0, 3, 2}, "K-M3K1-300A", '1', true, false},
        {"m3k1.bin", {0, 2, 9}, "K-M3K1-310A", '1', false, false},
        {"m3k1_dual.bin", {0, 4, 0}, "K-M3K1-310A", '0', true, true},
        {"m3k1_dual.bin", {0, 4, 0}, "K-M3K1-310A", '0', false, true},
        {"m3k1_dual.bin", {0, 4, 0}, "K-M3K1-300A", '1', false, true},
        {"m3k1_dual.bin", {0, 4, 0}, "K-M3K1-300A", '0', false, false},  // first revision
    };
    for (const Case& c : cases) {
        list_.DeleteAll();
        list_.Set(kRevSlotDll, MakeDllRevision(KV_PROJECT_VERSION_MAJOR, KV_PROJECT_VERSION_MINOR));
        // Board() is not used here since it fixes the revision digit at '1', and the digit decides
        // some cases: m3k1_dual.bin 0.4.0 fits K-M3K1-300A with '1' but not with '0'.
        list_.Set(kRevSlotGrabber,
                  std::make_unique<GrabberRevision>(c.identifier, c.revisionDigit, 'A'));
        list_.Set(kRevSlotCore, MakeCoreRevision(1, 5));
        list_.Set(kRevSlotSoDimm, MakeSoDimmRevision(c.soDimm));
        EXPECT_EQ(FirmwareEntryFits(*table_, c.section, c.version, list_), c.fits)
            << c.section << " " << c.identifier << " rev " << c.revisionDigit << " SO_DIMM "
            << c.soDimm;
    }
}

// Each section exercises one form of rule. In test_rev_alternatives a revision is tied to its
// core: 0.1.5 fits core 2.3 and 0.2.0 fits core 3.1, but 0.1.5 with core 3.1 fits neither. A
// section with only remarks, or one that does not exist, fits nothing and raises no error.
TEST_F(DependTable, TestSectionsBehaveAsTheirRemarksSay) {
    struct Case {
        const char* section;
        int32_t rev[3];
        int core[2];
        bool soDimm;
        bool fits;
    } cases[] = {
        {"test_core_exact", {0, 0, 0}, {2, 0}, false, true},
        {"test_core_exact", {0, 0, 0}, {2, 1}, false, false},
        {"test_core_range", {0, 0, 0}, {2, 1}, false, true},
        {"test_core_range", {0, 0, 0}, {3, 5}, false, true},
        {"test_core_range", {0, 0, 0}, {4, 0}, false, false},
        {"test_core_range", {0, 0, 0}, {1, 9}, false, false},
        {"test_rev_exclude", {0, 2, 5}, {2, 0}, false, true},
        {"test_rev_exclude", {0, 2, 2}, {2, 0}, false, false},
        {"test_rev_exclude", {0, 2, 1}, {2, 0}, false, false},
        {"test_rev_alternatives", {0, 1, 5}, {2, 3}, false, true},
        {"test_rev_alternatives", {0, 2, 0}, {3, 1}, false, true},
        {"test_rev_alternatives", {0, 1, 5}, {3, 1}, false, false},
        {"test_remarks_only", {0, 0, 0}, {2, 0}, true, false},
        {"test_sodimm", {0, 0, 0}, {2, 0}, false, false},
        {"test_sodimm", {0, 0, 0}, {2, 0}, true, true},
        {"no_such_section", {0, 0, 0}, {2, 0}, true, false},
    };
    for (const Case& c : cases) {
        // The identifier is the same in all cases, so only revision, core and module can change
        // the result.
        Board("K-M4K2-100A", c.soDimm, c.core[0], c.core[1]);
        EXPECT_EQ(FirmwareEntryFits(*table_, c.section, c.rev, list_), c.fits)
            << c.section << " rev " << c.rev[0] << "." << c.rev[1] << "." << c.rev[2] << " core "
            << c.core[0] << "." << c.core[1];
    }
}

}  // namespace
