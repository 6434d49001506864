/*
 * Checks how an error record is built, thrown, turned into text and remembered per thread, and how
 * a Grabber constructed with 0 aligns a window origin and refuses an unsupported call. A source
 * path is cut to its file name on the way into the record, and FormatErrorText then joins code,
 * line, file and message into one string of at most 255 characters. StoreLastError copies a record
 * into storage of the calling thread. That copy outlives its test, so a later test on the same
 * thread can't count on a code of 0.
 */
#include "base/error_text.h"
#include "base/grabber_err.h"
#include "base/last_error.h"
#include "board/grabber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

struct CutCase {
    const char* path;
    const char* expected;
};

TEST(GrabberErr, CutsSourcePathAfterLastSeparator) {
    // 300 characters put the only separator at index 300, past the searched part.
    const std::string longDir(300, 'd');
    const std::string longPath = longDir + "/x.cpp";
    const CutCase cases[] = {
        {"src/api/interface.cpp", "interface.cpp"},
        {"C:\\build\\src_dll\\grabber.cpp", "grabber.cpp"},
        {"mixed\\dir/file.cpp", "file.cpp"},
        {"\\leading.cpp", "\\leading.cpp"},  // a separator at index 0 keeps the path
        {"plain.cpp", "plain.cpp"},
        {"dir/", ""},
    };
    for (const auto& c : cases) {
        char field[256];
        CutSourceFileName(c.path, field);
        EXPECT_STREQ(field, c.expected) << c.path;
    }
    // Only the first 255 characters are searched; a separator beyond them is not seen.
    char field[256];
    CutSourceFileName(longPath.c_str(), field);
    EXPECT_EQ(std::strlen(field), 255u);
    EXPECT_EQ(field[0], 'd');
}

TEST(GrabberErr, DefaultRecord) {
    GrabberErr e;
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.line, -1);
    EXPECT_STREQ(e.file, "default error class");
    EXPECT_STREQ(e.message, "default error class");
}

TEST(GrabberErr, RaiseCarriesCodeLineFileAndCutMessage) {
    const std::string longMessage(200, 'm');
    try {
        RaiseGrabberErr(-22, "a/b/grabber.cpp", 693, longMessage.c_str());
        FAIL() << "no throw";
    } catch (const GrabberErr& e) {
        EXPECT_EQ(e.code, -22);
        EXPECT_EQ(e.line, 693);
        EXPECT_STREQ(e.file, "grabber.cpp");
        // Of the 200 characters 79 survive; a long message is cut, not refused.
        EXPECT_EQ(std::strlen(e.message), 79u);
    }
    try {
        RaiseGrabberErr(-6, "f.cpp", 1, nullptr);
    } catch (const GrabberErr& e) {
        // A null message is stored as an empty string, so readers can use the field without a null
        // check.
        EXPECT_STREQ(e.message, "");
    }
}

TEST(GrabberErr, ErrorTextJoinsBothFormatsAndCutsAt255) {
    GrabberErr e(-22, "src/board/grabber.cpp", 693, "Function not implemented");
    char text[256];
    FormatErrorText(e, text);
    // The code and "Line:" meet without a blank, because the two formats are joined as they are.
    EXPECT_STREQ(text, "Errorcode: -22Line: 693 in File grabber.cpp: Function not implemented");

    // The text before the name takes 29 characters, so 29 + 250 = 279 already passes 255 and the
    // message is lost.
    std::string longName(250, 'f');
    GrabberErr big(-1, longName.c_str(), 5, "msg");
    FormatErrorText(big, text);
    EXPECT_EQ(std::strlen(text), 255u);
    EXPECT_EQ(std::string(text).rfind("Errorcode: -1Line: 5 in File fff", 0), 0u);
}

// Every code the library raises has a text, one that fits the record's message field.
TEST(GrabberErr, EveryCodeHasItsText) {
    // A code added to ErrorCodes must be added here too, or the count check below fails.
    const int32_t raised[] = {4,   3,   2,   1,   0,   -1,  -4,   -6,   -7,   -10,  -12,  -13,
                              -15, -16, -18, -19, -21, -22, -23,  -24,  -25,  -28,  -29,  -37,
                              -38, -40, -41, -44, -45, -46, -48,  -97,  -98,  -99,  -101, -102,
                              -126, -300, -301, -302, -303, -304, -305, -306, -307};
    for (const int32_t code : raised) {
        const char* text = ErrorCodeText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 5u) << code;
        // Strictly less, which leaves room for the terminating zero.
        EXPECT_LT(std::strlen(text), sizeof GrabberErr{}.message) << code;
    }
    int count = 0;
    const int32_t* codes = ErrorCodes(&count);
    EXPECT_EQ(count, static_cast<int>(sizeof raised / sizeof raised[0]));
    for (int i = 0; i < count; ++i) EXPECT_NE(ErrorCodeText(codes[i]), nullptr);
    // A code outside the table gives null, so callers must test the result.
    EXPECT_EQ(ErrorCodeText(-5), nullptr);
}

TEST(GrabberErr, AnErrorWithoutMessageShowsWhatItsCodeMeans) {
    char text[256];
    // The code's own text fills in for the null message when the record is formatted.
    FormatErrorText(GrabberErr(-13, "src/api/interface.cpp", 59, nullptr), text);
    EXPECT_STREQ(text, "Errorcode: -13Line: 59 in File interface.cpp: the board handle names no "
                       "open board");
    // A message of its own stays.
    FormatErrorText(GrabberErr(-97, "t.cpp", 1, "channel has no script"), text);
    EXPECT_STREQ(text, "Errorcode: -97Line: 1 in File t.cpp: channel has no script");
}

TEST(LastError, StoreCopiesIntoThisThreadsRecordOnly) {
    StoreLastError(GrabberErr(-45, "x/discovery.cpp", 12, "dup"));
    EXPECT_EQ(LastErrorRecord().code, -45);
    EXPECT_STREQ(LastErrorRecord().file, "discovery.cpp");
    // Starts at 1 so that the 0 expected below proves the new thread read a fresh record.
    int other = 1;
    std::thread([&] { other = LastErrorRecord().code; }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(LastErrorRecord().code, -45);
}

struct AlignCase {
    int x, y;
    bool step;
    int ex, ey;
};

TEST(Grabber, AlignWindowOrigin) {
    Grabber g(0);
    // Without step, x drops to a multiple of 4 and y to an even number, both toward zero: -7
    // becomes -4, not -8. With step, an origin off the grid moves up instead, 3,1 to 4,2, while
    // 1024,768 stays.
    const AlignCase cases[] = {
        {7, 5, false, 4, 4}, {3, 1, true, 4, 2}, {3, 1, false, 0, 0},
        {0, 0, true, 0, 0},  {-7, -5, false, -4, -4}, {1024, 768, true, 1024, 768},
    };
    for (const auto& c : cases) {
        // The call changes its arguments in place; the copies keep the inputs for the failure
        // text.
        int x = c.x, y = c.y;
        g.AlignWindowOrigin(&x, &y, c.step);
        EXPECT_EQ(x, c.ex) << c.x << "," << c.y << " step " << c.step;
        EXPECT_EQ(y, c.ey) << c.x << "," << c.y << " step " << c.step;
    }
}

TEST(Grabber, UnsupportedOperationRaisesMinus22WithText) {
    Grabber g(0);
    try {
        g.SetInputRefLevel(1, 2, 3);
        FAIL() << "no throw";
    } catch (const GrabberErr& e) {
        EXPECT_EQ(e.code, -22);
        EXPECT_STREQ(e.message, "Function not implemented");
    }
}

}  // namespace
