#include "hw/depend_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/kv_archive.h"
#include "hw/revision.h"
#include "test_util.h"

namespace {

// A board: identifier, revision, library and core versions, memory module.
struct Board {
    // The defaults describe a plain board with library 1.0, core 2.1 and no memory module. Many
    // tables below are written against these values: "Core=+2.1" fits an unchanged Board and
    // "Core=+3.0" does not.
    const char* identifier = "K-M4K2-100A";
    char revDigit = '1';
    char revLetter = 'B';
    int dll[2] = {1, 0};
    int core[2] = {2, 1};
    bool soDimm = false;
};

// Writes the four records that describe the board. kRevSlotRev is left alone, because
// FirmwareEntryFits fills it with the entry's version.
void Fill(RevisionList& list, const Board& b) {
    list.Set(kRevSlotDll, MakeDllRevision(b.dll[0], b.dll[1]));
    list.Set(kRevSlotGrabber,
             std::make_unique<GrabberRevision>(b.identifier, b.revDigit, b.revLetter));
    list.Set(kRevSlotCore, MakeCoreRevision(b.core[0], b.core[1]));
    list.Set(kRevSlotSoDimm, MakeSoDimmRevision(b.soDimm));
}

// Whether entry "e.bin" of version `rev` fits `board` under the rules of `table`.
bool Fits(const std::string& table, const Board& board, std::vector<int32_t> rev = {0, 1, 0}) {
    auto archive = KvArchive::FromText(table);
    // A new list for each call, so a version found in slot 0 cannot come from an earlier check.
    RevisionList list;
    Fill(list, board);
    // rev must hold at least three numbers.
    const int32_t version[3] = {rev[0], rev[1], rev[2]};
    const bool fits = FirmwareEntryFits(*archive, "e.bin", version, list);
    // The loader relies on slot 0: the version when the entry fits, nothing when not.
    if (fits) {
        EXPECT_NE(list.At(kRevSlotRev), nullptr);
        // EXPECT_NE does not end the function, so the pointer is tested again before it is used.
        if (list.At(kRevSlotRev)) {
            EXPECT_EQ(list.At(kRevSlotRev)->Numbers(), rev);
        }
    } else {
        EXPECT_EQ(list.At(kRevSlotRev), nullptr);
    }
    return fits;
}

TEST(DependRules, ParseRuleVersion) {
    struct Case {
        const char* text;
        int32_t v[3];
    };
    // -2 stands for '*' and -1 for a component that was not given. Parsing stops at the first '*'
    // or the first component that is no number: "1.*.5" gives 1, -2, -1 and "3.x.1" gives 3, -1,
    // -1. A fourth component is dropped, and a number too large for 32 bits becomes INT32_MAX.
    const Case cases[] = {
        {"*.*", {-2, -1, -1}}, {"1.*.*", {1, -2, -1}}, {"2.0", {2, 0, -1}},
        {"0.0.0", {0, 0, 0}},  {"", {-1, -1, -1}},     {"1.2.3.4", {1, 2, 3}},
        {"x", {-1, -1, -1}},   {"12.", {12, -1, -1}},  {"3.x.1", {3, -1, -1}},
        {"*", {-2, -1, -1}},   {"1.*.5", {1, -2, -1}}, {"99999999999", {INT32_MAX, -1, -1}},
    };
    for (const auto& c : cases) {
        // Left unset on purpose for the check: the parser has to fill all three components, even
        // for an empty text.
        int32_t v[3];
        ParseRuleVersion(c.text, v);
        EXPECT_EQ(std::vector<int32_t>(v, v + 3), std::vector<int32_t>(c.v, c.v + 3)) << c.text;
    }
}

struct CoreCase {
    const char* value;
    int major;
    int minor;
    bool passes;
};

TEST(DependRules, CoreItems) {
    // A version without a range must match in every component it gives, so "+2.0" refuses 2.1
    // while "+2" takes 2.9. A '*' as upper end leaves that component open: "+2.0-3.*" takes 3.5
    // but neither 4.0 nor 1.9. Among items separated by commas the last one that matches decides,
    // so their order matters; ':' separates alternatives.
    const CoreCase cases[] = {
        {"+2.0", 2, 0, true},
        {"+2.0", 2, 1, false},
        {"+2.0-3.*", 2, 1, true},
        {"+2.0-3.*", 3, 5, true},
        {"+2.0-3.*", 4, 0, false},
        {"+2.0-3.*", 1, 9, false},
        {"+2.*", 2, 7, true},
        {"+2", 2, 9, true},              // components not given are not
                                         // compared
        {"+2.0-3.*,-2.5", 2, 5, false},  // the exclude is the last match
        {"-2.5,+2.0-3.*", 2, 5, true},   // the include is the last match
        {"+1.0:+2.1", 2, 1, true},       // alternatives
        {"+1.0:+2.2", 2, 1, false},
    };
    for (const auto& c : cases) {
        Board b;
        b.core[0] = c.major;
        b.core[1] = c.minor;
        EXPECT_EQ(Fits(std::string("[e.bin]\r\nCore=") + c.value, b), c.passes)
            << c.value << " on core " << c.major << "." << c.minor;
    }
}

TEST(DependRules, RevWithIncludeAndExclude) {
    // The include covers 0.2.3 and every later 0.2 version. 0.2.2 lies below it and is also
    // excluded by name, while 0.2.1 meets no item; both end in a refusal.
    const std::string table = "[e.bin]\r\nRev=+0.2.3-0.2.*,-0.2.2";
    EXPECT_TRUE(Fits(table, Board(), {0, 2, 5}));
    EXPECT_TRUE(Fits(table, Board(), {0, 2, 3}));
    EXPECT_FALSE(Fits(table, Board(), {0, 2, 2}));  // the exclude item is the last match
    EXPECT_FALSE(Fits(table, Board(), {0, 2, 1}));  // no item matches
    EXPECT_FALSE(Fits(table, Board(), {0, 3, 0}));
}

TEST(DependRules, AlternativeReferencesPassOnlyInFull) {
    // Each alternative brings along all the rules of its section: a wants version 1.0.0 on a 100
    // board, b wants 2.0.0 on a 200 board. A pass from a's Rev must not be combined with a pass
    // from b's Grabber.
    const std::string table =
        "[e.bin]\r\nRev=>a:>b\r\n"
        "[a]\r\nRev=+1.0.0\r\nGrabber=+?-M4K2-*100* 0.0.0-*.*.*\r\n"
        "[b]\r\nRev=+2.0.0\r\nGrabber=+?-M4K2-*200* 0.0.0-*.*.*";
    Board b100;
    Board b200;
    b200.identifier = "K-M4K2-200A";
    EXPECT_TRUE(Fits(table, b100, {1, 0, 0}));
    EXPECT_TRUE(Fits(table, b200, {2, 0, 0}));
    EXPECT_FALSE(Fits(table, b200, {1, 0, 0}));  // a's Rev passes, its Grabber does not
    EXPECT_FALSE(Fits(table, b100, {2, 0, 0}));
    EXPECT_FALSE(Fits(table, b100, {3, 0, 0}));
}

TEST(DependRules, SectionWithoutRulesNeverFits) {
    // Remarks, an unknown key and a Core without a value give no rules, and the rule in [x]
    // belongs to another section. With nothing to test, the entry is refused instead of fitting
    // every board.
    const std::string table =
        "[e.bin]\r\nREM=only remarks\r\nREM=here\r\nComment=+1.0\r\nCore=\r\n[x]\r\nCore=+2.1";
    auto archive = KvArchive::FromText(table);
    DependNode root("e.bin");
    // Null means that no node was added, and the root stays without children.
    EXPECT_EQ(BuildDependTree(&root, *archive, "e.bin"), nullptr);
    EXPECT_EQ(root.firstChild, nullptr);
    EXPECT_EQ(BuildDependTree(&root, *archive, "missing.bin"), nullptr);
    EXPECT_FALSE(Fits(table, Board()));
}

TEST(DependRules, SoDimm) {
    // The item is a name followed by a version: the record's name must be Y, and "*.*" accepts
    // whatever version it has.
    const std::string table = "[e.bin]\r\nSO_DIMM=+Y *.*";
    Board n;
    Board y;
    y.soDimm = true;
    EXPECT_FALSE(Fits(table, n));
    EXPECT_TRUE(Fits(table, y));
    // Naming both values as alternatives accepts boards with and without the module.
    EXPECT_TRUE(Fits("[e.bin]\r\nSO_DIMM=+N *.*:+Y *.*", n));
}

TEST(DependRules, NamesAreWildcardPatterns) {
    struct Case {
        const char* value;
        bool passes;
    };
    const Case cases[] = {
        {"+kvvix716.dll 0.0-2.*", true},
        {"+kvvix716.dll 1.0", true},
        {"+kvvix716.dll 1.1", false},
        {"+kvvix7??.dll", true},  // a name with nothing after it: any version
        {"+other.dll", false},
        {"+KVVIX716.DLL", false},  // case-sensitive
        {"+1.0", false},           // no name: only an empty text matches
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fits(std::string("[e.bin]\r\nDll=") + c.value, Board()), c.passes) << c.value;
    }
}

TEST(DependRules, TreeShape) {
    // Rev has two alternatives, and each becomes a node of its own. The remaining rules of the
    // section it refers to hang below that node, while the later rules of [e.bin] follow as
    // siblings.
    auto archive = KvArchive::FromText(
        "[e.bin]\r\nRev=>a:>b\r\nSO_DIMM=+Y *.*\r\nCamSpeed=+1\r\n"
        "[a]\r\nRev=+1.0.0\r\nCore=+2.0\r\n[b]\r\nRev=+2.0.0,+2.1.0\r\nCore=+3.0");
    DependNode root("e.bin");
    // The builder returns the node it added last on the top level, here the one for CamSpeed, not
    // the first child.
    const DependNode* last = BuildDependTree(&root, *archive, "e.bin");
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->name, "CamSpeed");
    // root -> Rev(a) -> Core, Rev(b) -> Core, SO_DIMM, CamSpeed
    const DependNode* revA = root.firstChild.get();
    ASSERT_NE(revA, nullptr);
    EXPECT_STREQ(revA->name, "Rev");
    EXPECT_EQ(revA->parent, &root);
    ASSERT_NE(revA->items, nullptr);
    EXPECT_EQ(std::vector<int32_t>(revA->items->minimum, revA->items->minimum + 3),
              (std::vector<int32_t>{1, 0, 0}));
    // A single version has no upper end, which shows as -1, the value for a component not given.
    EXPECT_EQ(revA->items->maximum[0], -1);
    EXPECT_EQ(revA->items->kind, RevSpan::Include);
    ASSERT_NE(revA->firstChild, nullptr);
    EXPECT_STREQ(revA->firstChild->name, "Core");
    // parent points back up to the node that holds this one as its child, so a walk can return
    // from a referenced section to the rules after it.
    EXPECT_EQ(revA->firstChild->parent, revA);
    const DependNode* revB = revA->nextSibling.get();
    ASSERT_NE(revB, nullptr);
    EXPECT_STREQ(revB->name, "Rev");
    EXPECT_EQ(revB->parent, &root);
    ASSERT_NE(revB->items, nullptr);
    // Items separated by commas form a list through next, in the order of the text: 2.0.0 first,
    // then 2.1.0.
    ASSERT_NE(revB->items->next, nullptr);
    EXPECT_EQ(revB->items->next->minimum[1], 1);
    ASSERT_NE(revB->firstChild, nullptr);
    EXPECT_STREQ(revB->firstChild->name, "Core");
    const DependNode* so = revB->nextSibling.get();
    ASSERT_NE(so, nullptr);
    EXPECT_STREQ(so->name, "SO_DIMM");
    ASSERT_NE(so->items, nullptr);
    EXPECT_STREQ(so->items->name, "Y");
    // "*.*" is stored as kVersionAny in the first component.
    EXPECT_EQ(so->items->minimum[0], kVersionAny);
    ASSERT_NE(so->nextSibling, nullptr);
    EXPECT_STREQ(so->nextSibling->name, "CamSpeed");
    EXPECT_EQ(so->nextSibling->nextSibling, nullptr);
}

TEST(DependRules, CamSpeedIsReadButNeverTested) {
    // Fill sets no record for CamSpeed and the rule asks for 99.0, yet the entry fits, because
    // Core alone decides.
    EXPECT_TRUE(Fits("[e.bin]\r\nCamSpeed=+99.0\r\nCore=+2.1", Board()));
}

// A table that cannot be evaluated soundly makes the entry not fit instead of letting
// every board through (or recursing without end).
TEST(DependRules, BrokenTablesDoNotFit) {
    struct Case {
        const char* table;
        const char* why;
    };
    // One bad item spoils the whole rule even when another item would match: "+2.1" fits the
    // default board, but the "=2.1" after it makes the entry not fit.
    const Case cases[] = {
        {"[e.bin]\r\nRev=>e.bin", "a section that refers to itself"},
        {"[e.bin]\r\nRev=>a\r\n[a]\r\nCore=>b\r\n[b]\r\nGrabber=>a", "a longer cycle"},
        {"[e.bin]\r\nCore=>nowhere", "a reference to a missing section"},
        {"[e.bin]\r\nCore=>r\r\n[r]\r\nREM=nothing", "a reference to a section without rules"},
        {"[e.bin]\r\nCore=2.0-3.*", "an item without its sign"},
        {"[e.bin]\r\nCore=+2.1,=2.1", "an item of unknown kind"},
    };
    for (const auto& c : cases) EXPECT_FALSE(Fits(c.table, Board())) << c.why;

    // Fan-out: each level refers to the next one several times over.
    std::string fan = "[e.bin]\r\nCore=>l0";
    // Each of the twelve levels names the next one three times, so following every reference would
    // reach l12 3^12 = 531441 times.
    for (int i = 0; i < 12; ++i) {
        fan += "\r\n[l" + std::to_string(i) + "]\r\nCore=>l" + std::to_string(i + 1) + ",>l" +
               std::to_string(i + 1) + ",>l" + std::to_string(i + 1);
    }
    // This rule does fit the default board's core 2.1, so the refusal below comes from the size of
    // the expansion and not from a version.
    fan += "\r\n[l12]\r\nCore=+2.1";
    EXPECT_FALSE(Fits(fan, Board()));
    // A reference reached twice along different paths is no cycle.
    EXPECT_TRUE(Fits(
        "[e.bin]\r\nCore=>a,>b\r\n[a]\r\nCore=>c\r\n[b]\r\nCore=>c\r\n[c]\r\nCore=+2.1", Board()));
}

TEST(DependRules, EmptyItemsAddNothing) {
    // The empty and the blank item after the commas are skipped, and "+2.1" still decides.
    EXPECT_TRUE(Fits("[e.bin]\r\nCore=+2.1, ,", Board()));
    // A trailing ':' opens no alternative that would pass everything.
    EXPECT_FALSE(Fits("[e.bin]\r\nCore=+3.0:", Board()));
}

TEST(DependRules, MissingRecordDoesNotHideLaterCategories) {
    auto archive = KvArchive::FromText("[e.bin]\r\nCore=+2.1\r\nSO_DIMM=+Y *.*");
    RevisionList list;
    Board b;
    Fill(list, b);
    // Takes away the record that the first rule needs. The board has no memory module, so the
    // SO_DIMM rule must still be reached and refuse the entry.
    list.Clear(kRevSlotCore);
    const int32_t version[3] = {0, 1, 0};
    EXPECT_FALSE(FirmwareEntryFits(*archive, "e.bin", version, list));
}

// The family's own table and its entries in container order.
const char* kFamilyTable =
    "[m4k2.bin]\r\nRev=>m4k2\r\nSO_DIMM=+N *.*\r\n"
    "[m4k2_so.bin]\r\nRev=>m4k2\r\nSO_DIMM=+Y *.*\r\n"
    "[m4k2_cl.bin]\r\nREM=Camera Link\r\nRev=>m4k2_cl:>m4k2_800\r\nSO_DIMM=+Y *.*\r\n"
    "[m4k2]\r\nRev=+0.1.0-1.*.*\r\nDll=+kvvix716.dll 0.0-2.*\r\nGrabber=>M4K2A\r\nCore=+2.0-3.*\r\n"
    "[m4k2_cl]\r\nRev=+0.0.0-1.*.*\r\nDll=+kvvix716.dll 0.0-2.*\r\nGrabber=>M4K2_CL_A\r\n"
    "Core=+2.0-3.*\r\n"
    "[m4k2_800]\r\nRev=+1.1.0-1.*.*\r\nDll=+kvvix716.dll 0.0-2.*\r\nGrabber=>ROLM_800\r\n"
    "Core=+2.0-3.*\r\n"
    "[M4K2A]\r\nGrabber=+?-M4K2-*100* 0.0.0-*.*.*, +K-M4K2-*110* 0.0.0-*.*.*\r\n"
    "[M4K2_CL_A]\r\nGrabber=+?-M4K2-*200* 0.0.0-*.*.*\r\n"
    "[ROLM_800]\r\nGrabber=+?-ROLM-*800* 0.0.0-*.*.*";

TEST(DependRules, FamilyTableChoosesTheEntry) {
    // The position in this list is the result the cases expect. "m4k2_cl.bin" appears twice with
    // different versions, and both are judged by the same section of the table. "depend" has no
    // section there, so it cannot fit.
    const std::vector<FirmwareCandidate> entries = {
        {"m4k2.bin", {0, 1, 3}},    {"m4k2_so.bin", {0, 1, 6}}, {"m4k2_cl.bin", {0, 1, 4}},
        {"m4k2_cl.bin", {1, 3, 1}}, {"depend", {-1, -1, -1}},
    };
    struct Case {
        const char* identifier;
        bool soDimm;
        int core[2];
        int dll[2];
        int chosen;
    };
    // -1 means that no entry fits. For K-ROLM-800A only the alternative m4k2_800 matches the
    // identifier, and it wants at least version 1.1.0: entry 2 with 0.1.4 is too old, so entry 3
    // with 1.3.1 is chosen. K-M4K2-200A goes through m4k2_cl, which accepts both versions, and the
    // earlier entry 2 wins.
    const Case cases[] = {
        {"K-M4K2-100A", false, {2, 1}, {1, 0}, 0},
        {"X-M4K2-A100", false, {2, 1}, {1, 0}, 0},
        {"K-M4K2-100A", true, {2, 1}, {1, 0}, 1},
        {"K-M4K2-200A", true, {2, 1}, {1, 0}, 2},
        {"K-ROLM-800A", true, {3, 0}, {2, 9}, 3},
        {"K-M4K2-200A", false, {2, 1}, {1, 0}, -1},  // the Camera Link design needs the module
        {"K-ROLM-800A", false, {2, 1}, {1, 0}, -1},
        {"K-TARN-550A", true, {2, 1}, {1, 0}, -1},
        {"K-M4K2-100A", false, {1, 9}, {1, 0}, -1},  // core too old
        {"K-M4K2-100A", false, {4, 0}, {1, 0}, -1},  // core too new
        {"K-M4K2-100A", false, {2, 1}, {3, 0}, -1},  // library too new
    };
    for (const auto& c : cases) {
        auto table = KvArchive::FromText(kFamilyTable);
        RevisionList list;
        Board b;
        b.identifier = c.identifier;
        b.soDimm = c.soDimm;
        b.core[0] = c.core[0];
        b.core[1] = c.core[1];
        b.dll[0] = c.dll[0];
        b.dll[1] = c.dll[1];
        Fill(list, b);
        const int chosen = ChooseFirmwareEntry(*table, entries, list);
        EXPECT_EQ(chosen, c.chosen) << c.identifier << (c.soDimm ? " with" : " without")
                                    << " module, core " << c.core[0] << "." << c.core[1];
        if (chosen >= 0) {
            // Entries tried before the chosen one must not leave their version behind: slot 0
            // holds the chosen entry's version, or nothing when none fits.
            ASSERT_NE(list.At(kRevSlotRev), nullptr);
            const auto& v = entries[static_cast<size_t>(chosen)].version;
            EXPECT_EQ(list.At(kRevSlotRev)->Numbers(), std::vector<int32_t>(v, v + 3));
        } else {
            EXPECT_EQ(list.At(kRevSlotRev), nullptr);
        }
    }
}

TEST(DependRules, TableFromAStoredCompressedArchive) {
    // The loader hands the table over the way the container keeps it: a stored archive,
    // compressed, in memory.
    kvtest::TempDir dir;
    // Save writes to a path, so the archive takes a detour through a temporary file before its
    // bytes are loaded from memory.
    const std::string path = dir.File("depend.arc");
    KvArchive::FromText(kFamilyTable)
        ->Save(path.c_str(), KvArchive::InMemory | KvArchive::Compressed);
    const std::string bytes = kvtest::ReadFile(path);
    // 1f 8b are the first two bytes of gzip data. Without this check the test could pass on an
    // archive that was stored uncompressed.
    ASSERT_EQ(bytes.substr(0, 2), "\x1f\x8b");
    auto table = KvArchive::FromMemory(bytes.data(), bytes.size(), "depend");
    RevisionList list;
    Board b;
    b.identifier = "K-M4K2-200A";
    b.soDimm = true;
    Fill(list, b);
    const int32_t version[3] = {0, 1, 4};
    EXPECT_TRUE(FirmwareEntryFits(*table, "m4k2_cl.bin", version, list));
    // The board has the module that this entry asks for, but its 200 identifier matches neither
    // the 100 nor the 110 pattern in [M4K2A]. The list still holds the result of the fitting entry
    // before it, which must not affect this answer.
    EXPECT_FALSE(FirmwareEntryFits(*table, "m4k2_so.bin", version, list));
}

}  // namespace
