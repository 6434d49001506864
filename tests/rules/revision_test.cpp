/*
 * Checks the revision records of a board and its software: how a board identifier is split and
 * shown, how a list keeps records by slot and finds them by name, and which pair of a stored
 * history is current. RaisedCode turns a thrown GrabberErr into a comparable number, and Display
 * reads a text back. GrabberRevision reports a bad buffer by raising, ModuleRevision by returning
 * -1.
 */
#include "hw/revision.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/grabber_err.h"

namespace {

// Gives 99 when the body returns normally, a code no test here expects, so a missing error fails
// the comparison. Other exception types pass through.
template <typename F>
int RaisedCode(F body) {
    try {
        body();
    } catch (const GrabberErr& e) {
        return e.code;
    }
    return 99;
}

// The fill leaves no zero byte, so the end of the text has to come from GetModuleText, whose
// result counts the characters without the terminator. The size is only the limit it is told.
std::string Display(const GrabberRevision& r, int size) {
    char text[128];
    std::memset(text, 'x', sizeof text);
    const int n = r.GetModuleText(text, size);
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    return text;
}

TEST(GrabberRevision, DisplayText) {
    const GrabberRevision r("K-TARN-550A", '1', 'B');
    EXPECT_EQ(r.Name(), "Grabber");
    EXPECT_EQ(r.Numbers(), (std::vector<int32_t>{0, 1, 1}));
    EXPECT_EQ(r.Size(), 12);
    EXPECT_EQ(Display(r, 80), "K-TARN-550A 0.1.1");

    struct Case {
        const char* identifier;
        char digit;
        char letter;
        int size;
        const char* expected;
    };
    // Each number is added whole with its separator or not at all. The full text has 17 characters
    // and needs 18 bytes; at 17 the last ".1" goes. '@' is one below 'A' and a space 16 below '0',
    // so both give negative numbers, which are skipped without stopping a later one.
    const Case cases[] = {
        {"K-M4K2-A100", '2', 'A', 80, "K-M4K2-100A 0.2.0"},  // variant letter first
        {"K-TARN-550A", '1', 'B', 18, "K-TARN-550A 0.1.1"},  // exactly fits
        {"K-TARN-550A", '1', 'B', 17, "K-TARN-550A 0.1"},    // pieces only while they fit
        {"K-TARN-550A", '1', 'B', 14, "K-TARN-550A 0"},
        {"K-TARN-550A", '1', 'B', 12, "K-TARN-550A"},
        {"K-TARN-550A", '1', '@', 80, "K-TARN-550A 0.1"},  // a number below 0 adds nothing
        {"K-TARN-550A", ' ', 'C', 80, "K-TARN-550A 0.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Display(GrabberRevision(c.identifier, c.digit, c.letter), c.size), c.expected)
            << c.identifier << " size " << c.size;
    }
}

TEST(GrabberRevision, MalformedIdentifierOrSmallBufferRaisesCodeZero) {
    // Eleven characters with hyphens at index 1 and 6 are required. The entries have 10 and 12
    // characters, an X at index 6, nothing at all, and a single hyphen at index 5.
    const char* bad[] = {"K-TARN-550", "K-TARN-550AB", "K-TARNX550A", "", "KTARN-550AB"};
    for (const char* id : bad) {
        char text[80];
        EXPECT_EQ(RaisedCode([&] { GrabberRevision(id, '1', 'A').GetModuleText(text, 80); }), 0)
            << id;
        EXPECT_EQ(RaisedCode([&] { ParseBoardIdentifier(id); }), 0) << id;
    }
    // Eleven characters and their terminator need twelve bytes.
    char text[12];
    EXPECT_EQ(RaisedCode([&] { GrabberRevision("K-TARN-550A", '1', 'A').GetModuleText(text, 11); }),
              0);
    EXPECT_EQ(
        RaisedCode([&] { GrabberRevision("K-TARN-550A", '1', 'A').GetModuleText(nullptr, 80); }),
        0);
}

TEST(GrabberRevision, ParseBoardIdentifier) {
    BoardIdentifier a = ParseBoardIdentifier("K-TARN-550A");
    EXPECT_EQ(a.prefix, 'K');
    EXPECT_STREQ(a.number, "550");
    EXPECT_EQ(a.variant, 'A');
    BoardIdentifier b = ParseBoardIdentifier("X-M4K2-C200");
    EXPECT_EQ(b.prefix, 'X');
    EXPECT_STREQ(b.number, "200");
    EXPECT_EQ(b.variant, 'C');
}

TEST(ModuleRevision, GetModuleText) {
    const ModuleRevision r("Dll", "kvvix716.dll", {7, 16, -1});
    char text[8];
    // This text is cut to fit: 8 bytes hold 7 characters and the terminator. Size 1 holds the
    // terminator alone and gives 0, which keeps -1 for a buffer that cannot be used.
    EXPECT_EQ(r.GetModuleText(text, sizeof text), 7);
    EXPECT_STREQ(text, "kvvix71");
    EXPECT_EQ(r.GetModuleText(text, 1), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(r.GetModuleText(text, 0), -1);
    EXPECT_EQ(r.GetModuleText(nullptr, 8), -1);
    // The stored value is itself -1, so the result does not tell it from an index past the end.
    EXPECT_EQ(r.Number(2), -1);
    EXPECT_EQ(r.Number(3), -1);  // beyond the list
    EXPECT_EQ(r.Size(), 12);
}

TEST(RevisionList, SetFindAndDelete) {
    RevisionList list;
    EXPECT_EQ(list.Find("Dll"), nullptr);
    list.Set(kRevSlotDll, MakeDllRevision(7, 16));
    list.Set(kRevSlotGrabber, std::make_unique<GrabberRevision>("K-M4K2-200A", '1', 'B'));
    list.Set(kRevSlotSoDimm, MakeSoDimmRevision(true));
    list.Set(5, MakeCoreRevision(9, 9));   // outside: ignored
    list.Set(-1, MakeCoreRevision(9, 9));  // outside: ignored
    EXPECT_EQ(list.At(5), nullptr);

    ASSERT_NE(list.Find("Grabber"), nullptr);
    EXPECT_EQ(list.Find("Grabber")->Text(), "K-M4K2-200A");
    EXPECT_EQ(list.Find("SO_DIMM")->Text(), "Y");
    EXPECT_EQ(list.Find("Dll")->Numbers(), (std::vector<int32_t>{7, 16, -1}));
    // A name no record has gives slot 0, empty here.
    EXPECT_EQ(list.Find("Core"), nullptr);
    EXPECT_EQ(list.Find("grabber"), nullptr);
    const int32_t version[3] = {0, 1, 4};
    list.Set(kRevSlotRev, MakeRevRevision(version));
    // With slot 0 filled, a failed lookup returns that record instead of null. A caller that must
    // know whether the name matched has to compare Name() too.
    EXPECT_EQ(list.Find("Core"), list.At(kRevSlotRev));
    EXPECT_EQ(list.At(kRevSlotRev)->Name(), "Rev");

    list.Set(kRevSlotSoDimm, MakeSoDimmRevision(false));
    EXPECT_EQ(list.Find("SO_DIMM")->Text(), "N");
    list.Clear(kRevSlotSoDimm);
    EXPECT_EQ(list.At(kRevSlotSoDimm), nullptr);
    list.DeleteAll();
    for (int i = 0; i < kRevisionSlots; ++i) EXPECT_EQ(list.At(i), nullptr);
}

TEST(RevisionHistory, CurrentPair) {
    struct Case {
        const char* history;  // 14 bytes
        bool found;
        char digit;
        char letter;
    };
    // The bytes are seven pairs of digit and letter, and the last pair before the end wins. In the
    // final row 2A is never reached.
    const Case cases[] = {
        {"1A1B2A\0\0\0\0\0\0\0\0", true, '2', 'A'},
        {"1A\0\0\0\0\0\0\0\0\0\0\0\0", true, '1', 'A'},
        {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0", false, 0, 0},
        {"1A1B1C1D2A2B3C", true, '3', 'C'},           // all seven used
        {"1A\0B2A\0\0\0\0\0\0\0\0", true, '1', 'A'},  // the first pair with a zero byte ends it
    };
    for (const auto& c : cases) {
        char digit = 0;
        char letter = 0;
        EXPECT_EQ(CurrentRevisionPair(reinterpret_cast<const uint8_t*>(c.history),
                                      kIdMemHistoryLength, &digit, &letter),
                  c.found);
        EXPECT_EQ(digit, c.digit);
        EXPECT_EQ(letter, c.letter);
    }
}

}  // namespace
