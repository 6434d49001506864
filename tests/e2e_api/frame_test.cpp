// The call frame of the exported functions, seen through the public C API.
#include "kvvix716.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

// Checks what exported calls return and which error they leave behind, without opening a board. An
// error test provokes a known failure and then reads it back on the same thread, because the
// record belongs to the thread and outlives the call. The two functions declared here are compiled
// as C and report on the header from that side.
extern "C" int kv_test_header_record_sizes(void);
extern "C" int kv_test_header_links(void);

namespace {

TEST(Header, CompilesAsCWithRecordSizes) {
    // The three record sizes share one number, 88129040, with three decimal digits for each of the
    // last two, so a wrong size can be read from the failure message.
    EXPECT_EQ(kv_test_header_record_sizes(), 88 * 1000000 + 129 * 1000 + 40);
    EXPECT_EQ(kv_test_header_links(), 1);
}

TEST(ErrorRecord, FreshThreadHasDefaultRecord) {
    int code = 99;
    char text[256] = {};
    // Earlier tests may have left an error on the main thread, so only a new thread shows the
    // initial record. The join makes the captured results ready to read.
    std::thread([&] { code = kv_GetErrorCodeEx(text, sizeof text); }).join();
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(text,
                 "Errorcode: 0Line: -1 in File default error class: default error class");
}

struct BoardCall {
    const char* name;
    std::function<int(int)> call;
};

// The last two functions return pointers; their null is mapped to -1 so that one loop can check
// the whole table.
const BoardCall kBoardCalls[] = {
    {"kv_TestAcq", [](int b) { return kv_TestAcq(b); }},
    {"kv_Acquire", [](int b) { return kv_Acquire(b, 0); }},
    {"kv_SetOutputs", [](int b) { return kv_SetOutputs(b, 1); }},
    {"kv_GetSetting", [](int b) { return kv_GetSetting(b, 1, 0); }},
    {"kv__WaitAcqEnd", [](int b) { return kv__WaitAcqEnd(b); }},
    {"kv_SetExtTriggerInput", [](int b) { return kv_SetExtTriggerInput(b, 0, 1); }},
    {"kv_InitHW", [](int b) { return kv_InitHW(b, nullptr, 8, 8, 1, 0, nullptr) ? 0 : -1; }},
    {"kv_GetHWRevision", [](int b) { return kv_GetHWRevision(b, nullptr, nullptr) ? 0 : -1; }},
};

TEST(Frame, BadIndexGivesMinus1AndNoBoardGivesMinus13) {
    for (const auto& c : kBoardCalls) {
        for (int board : {-1, 16, 255}) {
            EXPECT_EQ(c.call(board), -1) << c.name << " " << board;
            EXPECT_EQ(kv_GetErrorCode(), -1) << c.name << " " << board;
        }
        // Index 3 is in range but no board is open there, so the return value is again -1 and only
        // the error code tells the cases apart.
        EXPECT_EQ(c.call(3), -1) << c.name;
        EXPECT_EQ(kv_GetErrorCode(), -13) << c.name;
    }
}

TEST(Frame, SetAcqMemPosGivesZeroEvenOnFailure) {
    EXPECT_EQ(kv_SetAcqMemPos(3, 0, 0), 0);
    EXPECT_EQ(kv_GetErrorCode(), -13);
}

TEST(Frame, ErrorsArePerThread) {
    EXPECT_EQ(kv_TestAcq(16), -1);
    int seen = 99;
    std::thread([&] {
        EXPECT_EQ(kv_TestAcq(5), -1);
        seen = kv_GetErrorCode();
    }).join();
    EXPECT_EQ(seen, -13);
    EXPECT_EQ(kv_GetErrorCode(), -1);
}

TEST(ErrorText, CutAndNullBuffers) {
    EXPECT_EQ(kv_GetCamFeatures(0, nullptr), -1);
    ASSERT_EQ(kv_GetErrorCode(), -22);
    char text[16];
    std::memset(text, 'x', sizeof text);
    // Size 5 holds four characters and the terminator. The return value is the error code, not a
    // length, and is unaffected by the cut.
    EXPECT_EQ(kv_GetErrorCodeEx(text, 5), -22);
    EXPECT_STREQ(text, "Erro");
    EXPECT_EQ(text[5], 'x');  // nothing written past the size

    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(kv_GetErrorCodeEx(text, 0), -22);
    EXPECT_EQ(kv_GetErrorCodeEx(text, -5), -22);
    EXPECT_EQ(kv_GetErrorCodeEx(nullptr, 100), -22);
    EXPECT_EQ(text[0], 'x');

    char full[256];
    kv_GetErrorCodeEx(full, sizeof full);
    const std::string s = full;
    // The source line number sits between these two parts and changes with edits, so only the text
    // around it is compared.
    EXPECT_EQ(s.rfind("Errorcode: -22Line: ", 0), 0u) << s;
    EXPECT_NE(s.find(".cpp: Function not implemented"), std::string::npos) << s;
}

// Errors raised without a message of their own carry what their code means.
TEST(ErrorRecord, TextsSayWhatTheCodeMeans) {
    const struct {
        int (*call)();
        int code;
        const char* meaning;
    } cases[] = {
        {[] { return kv_CloseHW(16); }, -1,
         "board handle outside 0..15, or no board with that board number"},
        {[] { return kv_CloseHW(3); }, -13, "the board handle names no open board"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1);
        char text[256];
        EXPECT_EQ(kv_GetErrorCodeEx(text, sizeof text), c.code);
        const std::string s = text, tail = std::string(": ") + c.meaning;
        ASSERT_GE(s.size(), tail.size()) << s;
        EXPECT_EQ(s.substr(s.size() - tail.size()), tail) << s;
    }
}

TEST(ErrorRecord, SecondEntriesAgree) {
    kv_TestAcq(-1);
    EXPECT_EQ(kv__GetErrorCode(), kv_GetErrorCode());
    char a[64], b[64];
    // Reading the record does not clear it, so both calls see the same error, and equal buffer
    // sizes cut the text at the same place.
    EXPECT_EQ(kv__GetErrorCodeEx(a, sizeof a), kv_GetErrorCodeEx(b, sizeof b));
    EXPECT_STREQ(a, b);
}

TEST(Frame, CamFeaturesAlwaysMinus22) {
    EXPECT_EQ(kv_GetCamFeaturesEx(0, nullptr, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -22);
    EXPECT_EQ(kv__GetCamFeatures(0, nullptr), -1);
    EXPECT_EQ(kv_GetErrorCode(), -22);
}

TEST(Frame, WriteRevisionInfoNeverWritesNorStoresAnError) {
    // Plants -1 as a marker: a different error stored by the calls below would replace it.
    kv_TestAcq(-1);
    ASSERT_EQ(kv_GetErrorCode(), -1);
    const unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(kv_WriteRevisionInfo(0, 0, data, 4), -1);
    EXPECT_EQ(kv__WriteRevisionInfo(0, 0, data, 4), -1);
    EXPECT_EQ(kv_GetErrorCode(), -1);
}

TEST(Revision, SoftwareRevisionText) {
    int major = -1, minor = -1;
    const char* text = kv_GetSWRevision(&major, &minor);
    ASSERT_NE(text, nullptr);
    const std::string expected = "DLL Version V. " + std::to_string(major) + "." +
                                 std::to_string(minor) + " (Build ";
    EXPECT_EQ(std::string(text).rfind(expected, 0), 0u) << text;
    EXPECT_GE(major, 1);
    // Two char pointers are compared here by address, not by text.
    EXPECT_EQ(kv__GetSWRevision(nullptr, nullptr), text);  // one process-wide buffer
}

}  // namespace
