// Board functions of an open board through the public API: the functions these boards do
// not have, camera features, the acquisition window, script parameters, settings and the
// revision and user-memory functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvvix716.h"
#include "open_support.h"
#include "test_util.h"

namespace {

// Opens board 0 afresh for each test and checks return values, error codes and the data the board
// functions hand back. The shipped camera database, read through opentest, serves as the
// reference: Supported predicts which cameras the board accepts, and SupportedCamera picks one
// with the properties a test needs. Window and script parameter tests first select a camera or
// load a context, since their values depend on it. Where a call should leave the last error alone,
// a failing kv_CloseHW on another index plants a known one beforehand.
constexpr int kFeatures = static_cast<int>(sizeof(KV_CAM_FEATURES));
// The default board's camera design.
constexpr const char* kLoadedFirmware = "m4k2_cl";

// Owns the board handle for the length of one test. A failed assertion in SetUp keeps the test
// body from running, but TearDown still runs, so it must cope with a board that did not open.
class BoardFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = kv_OpenHW(0, 0);
        ASSERT_GE(board_, 0) << kv_GetErrorCode();
    }
    void TearDown() override {
        if (board_ >= 0) {
            EXPECT_EQ(kv_CloseHW(board_), 0);
        }
    }

    // Error text of the last error.
    static std::string ErrorText() {
        char text[256];
        kv_GetErrorCodeEx(text, sizeof text);
        return text;
    }

    // The first supported camera whose database entry satisfies `want`.
    static opentest::ShippedCamera SupportedCamera(
        const std::function<bool(const opentest::ShippedCamera&)>& want) {
        // The first match in database order is returned as a copy. Without a match the test is
        // marked as failed but goes on with an empty entry, because the fatal FAIL macro cannot be
        // used in a function that returns a value.
        for (const auto& c : opentest::ShippedCameras())
            if (Supported(c) && want(c)) return c;
        ADD_FAILURE() << "the shipped database has no such camera";
        return {};
    }

    // A camera counts as supported when it uses the loaded design, has -1 in the three mode and
    // Bayer fields, and its lowest pixel clock is at most 66.0. The highest clock does not matter:
    // a range of 40 to 80 is accepted, one of 70 to 80 is not.
    static bool Supported(const opentest::ShippedCamera& c) {
        return c.firmware == kLoadedFirmware && c.dataModes600 == -1 && c.sortModes600 == -1 &&
               c.bayerStartWith == -1 && c.minPixelClock <= 66.0;
    }

    // Any negative value means that there is nothing to close.
    int board_ = -1;
};

TEST_F(BoardFunctions, OperationsTheseBoardsDoNotHave) {
    const int b = board_;
    // Passed wherever a pointer is wanted, so that -22 cannot be mistaken for a reaction to a null
    // argument.
    char data[512] = {};
    struct Row {
        const char* name;
        // The calls capture the board handle and the buffer, so a plain function pointer would not
        // do.
        std::function<int()> call;
    } rows[] = {
        {"kv_SetInputRefLevel", [&] { return kv_SetInputRefLevel(b, 0, 0, 0); }},
        {"kv_SetSyncInLevel", [&] { return kv_SetSyncInLevel(b, 0, 0); }},
        {"kv_SetVideoInPort", [&] { return kv_SetVideoInPort(b, 0); }},
        {"kv_SetSyncInPort", [&] { return kv_SetSyncInPort(b, 0); }},
        {"kv_SetInputMux", [&] { return kv_SetInputMux(b, 0, 0, 0); }},
        {"kv_SetVideoFormat", [&] { return kv_SetVideoFormat(b, 0, data); }},
        {"kv_EnableExtPixelClock", [&] { return kv_EnableExtPixelClock(b, 0, 0, 0); }},
        {"kv_EnableExternalTrigger", [&] { return kv_EnableExternalTrigger(b, 0, 0); }},
        {"kv_WriteInLut", [&] { return kv_WriteInLut(b, 0, 0, 0, data); }},
        {"kv_ReadInLut", [&] { return kv_ReadInLut(b, 0, 0, 0, data); }},
        {"kv_InitSyncGenerator", [&] { return kv_InitSyncGenerator(b, 0, 0, 0, 0); }},
        {"kv_EnableSyncGenerator", [&] { return kv_EnableSyncGenerator(b, 0, 0); }},
        {"kv_WaitFrameEnd", [&] { return kv_WaitFrameEnd(b); }},
        {"kv_WaitFrameStart", [&] { return kv_WaitFrameStart(b); }},
        {"kv_WaitFieldEnd", [&] { return kv_WaitFieldEnd(b); }},
        {"kv_TestFrame", [&] { return kv_TestFrame(b); }},
        {"kv_TestField", [&] { return kv_TestField(b); }},
        {"kv_TestVSync", [&] { return kv_TestVSync(b); }},
        {"kv_TestVideoLock", [&] { return kv_TestVideoLock(b, 0, data, 0); }},
        {"kv_GetVideoFormat", [&] { return kv_GetVideoFormat(b, 0, data, 0, data); }},
        {"kv_SetVideoPara", [&] { return kv_SetVideoPara(b, 0, data, 0, data); }},
        {"kv_GetVideoPara", [&] { return kv_GetVideoPara(b, 0, data, 0, data); }},
        {"kv_EnableTestGen", [&] { return kv_EnableTestGen(b, 0); }},
        {"kv_GetCamFeatures", [&] { return kv_GetCamFeatures(b, data); }},
        {"kv_GetCamFeaturesEx", [&] { return kv_GetCamFeaturesEx(b, data, 0); }},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.call(), -1) << r.name;
        EXPECT_EQ(kv_GetErrorCode(), -22) << r.name;
        EXPECT_NE(ErrorText().find("Function not implemented"), std::string::npos) << r.name;
    }

    // The functions with a pointer result give null, kv_SetAcqMemPos gives 0.
    EXPECT_EQ(kv_NewMemBufferEx(b, data, 0, 0, data, 0, data), nullptr);
    EXPECT_EQ(kv_GetErrorCode(), -22);
    // Without this, the -22 left by kv_NewMemBufferEx would satisfy the check below even if
    // kv_SetAcqMemPos stored no error.
    kv_CloseHW(16);  // another last error first
    EXPECT_EQ(kv_SetAcqMemPos(b, 0, 0), 0);
    EXPECT_EQ(kv_GetErrorCode(), -22);

    // Software triggers are accepted and do nothing.
    EXPECT_EQ(kv_SendSoftLineTrigger(b, 0), 0);
    EXPECT_EQ(kv_SendSoftFrameTrigger(b, 0), 0);
}

TEST_F(BoardFunctions, EnumerationListsExactlyTheSupportedCameras) {
    std::vector<std::string> expected;
    size_t all = 0;
    for (const auto& c : opentest::ShippedCameras()) {
        ++all;
        if (Supported(c)) expected.push_back(c.name);
    }
    ASSERT_FALSE(expected.empty());
    // If the board could take the whole database, an enumeration without any filter would pass the
    // comparison below.
    ASSERT_LT(expected.size(), all) << "the database must hold cameras the board cannot take";

    std::vector<std::string> listed;
    KV_CAM_FEATURES f;
    // Index -1 starts the enumeration and -2 moves on to the next camera. Success returns the
    // record size, and -1 marks the end.
    int result = kv_GetSupportedCamFeaturesEx(board_, -1, &f, kFeatures);
    // The size limit stops an enumeration that does not end: after one record more than the
    // database holds, the loop leaves with a result other than -1 and the check below fails.
    while (result == kFeatures && listed.size() <= all) {
        // strnlen keeps the read inside the field even when a name fills it without a terminator.
        listed.emplace_back(f.name, strnlen(f.name, sizeof f.name));
        result = kv_GetSupportedCamFeaturesEx(board_, -2, &f, kFeatures);
    }
    EXPECT_EQ(result, -1);
    // Comparing vectors also checks the order, which has to be that of the database.
    EXPECT_EQ(listed, expected);
}

TEST_F(BoardFunctions, FeatureRecordsOfTheSupportedCameras) {
    int fixed = 0, free = 0;
    for (const auto& c : opentest::ShippedCameras()) {
        if (!Supported(c)) continue;
        KV_CAM_FEATURES f;
        std::memset(&f, 0, sizeof f);
        std::strncpy(f.name, c.name.c_str(), sizeof f.name - 1);
        // Index -3 searches by name. The record is both input and output: its name field holds the
        // key, and the call fills in the rest.
        ASSERT_EQ(kv_GetSupportedCamFeaturesEx(board_, -3, &f, kFeatures), kFeatures) << c.name;
        // A clock is fixed when its range is narrower than five percent: 40 to 41 gives 1.025 and
        // is fixed, 20 to 40 gives 2 and is free. The zero test has to come first because it
        // guards the division.
        const bool wantFixed =
            std::fabs(c.minPixelClock) < 1e-6 || c.maxPixelClock / c.minPixelClock < 1.05;
        // Packed fields are read by value.
        EXPECT_EQ(uint32_t{f.fixedClock}, wantFixed ? 1u : 0u) << c.name;
        (wantFixed ? fixed : free)++;
        EXPECT_DOUBLE_EQ(f.pixelClock, c.pixelClock) << c.name;
        EXPECT_DOUBLE_EQ(f.minPixelClock, c.minPixelClock) << c.name;
        EXPECT_EQ(uint32_t{f.one}, 1u);
        EXPECT_EQ(uint32_t{f.alignX}, static_cast<uint32_t>(c.alignX)) << c.name;

        // The same record by index.
        KV_CAM_FEATURES byIndex;
        ASSERT_EQ(kv_GetSupportedCamFeaturesEx(board_, f.index, &byIndex, kFeatures), kFeatures);
        // The second record was not initialised, so a byte-for-byte match relies on the call
        // filling the whole record, not just the fields checked above.
        EXPECT_EQ(std::memcmp(&byIndex, &f, sizeof f), 0) << c.name;
    }
    // Both kinds occur, so the flag is really tested.
    EXPECT_GT(fixed, 0);
    EXPECT_GT(free, 0);
}

TEST_F(BoardFunctions, FeatureRequestsThatFail) {
    KV_CAM_FEATURES f;
    // A size one byte short is refused as a bad argument with -24, like a null pointer. A
    // well-formed request that finds no camera gives -48 instead.
    EXPECT_EQ(kv_GetSupportedCamFeaturesEx(board_, -1, &f, kFeatures - 1), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    EXPECT_EQ(kv_GetSupportedCamFeaturesEx(board_, -1, nullptr, kFeatures), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    EXPECT_EQ(kv_GetSupportedCamFeaturesEx(board_, 10000, &f, kFeatures), -1);
    EXPECT_EQ(kv_GetErrorCode(), -48);
    std::memset(&f, 0, sizeof f);
    std::strcpy(f.name, "No Such Camera");
    EXPECT_EQ(kv_GetSupportedCamFeaturesEx(board_, -3, &f, kFeatures), -1);
    EXPECT_EQ(kv_GetErrorCode(), -48);
    // Cameras of the database the board cannot take are not offered; one that needs
    // another design cannot even be selected.
    int refused = 0, otherDesign = 0;
    for (const auto& c : opentest::ShippedCameras()) {
        if (Supported(c)) continue;
        std::memset(&f, 0, sizeof f);
        std::strncpy(f.name, c.name.c_str(), sizeof f.name - 1);
        EXPECT_EQ(kv_GetSupportedCamFeaturesEx(board_, -3, &f, kFeatures), -1) << c.name;
        EXPECT_EQ(kv_GetErrorCode(), -48);
        ++refused;
        // Selection is checked only for cameras of another design. For those refused because of
        // their modes or clock, nothing is asserted about kv_SelectCamera.
        if (c.firmware != kLoadedFirmware) {
            EXPECT_EQ(kv_SelectCamera(board_, c.name.c_str()), -1) << c.name;
            EXPECT_EQ(kv_GetErrorCode(), -48);
            ++otherDesign;
        }
    }
    // Being strictly greater proves that some camera was refused although its design matches, so
    // the other conditions in Supported are exercised too.
    EXPECT_GT(refused, otherDesign);
    EXPECT_GT(otherDesign, 0);
}

TEST_F(BoardFunctions, AcquisitionWindowInCameraPixels) {
    // These properties make the expected numbers below exact: widths go in steps of 4 and heights
    // in steps of 1.
    const auto camera = SupportedCamera([](const opentest::ShippedCamera& c) {
        return c.pixMultipl == 1 && c.alignX == 4 && c.alignY == 1;
    });
    ASSERT_EQ(kv_SelectCamera(board_, camera.name.c_str()), 0);
    // The width 1001 is rounded down to 1000, the next multiple of 4, while the height 501 stays.
    // The origin 10 is kept although it is not a multiple of 4.
    ASSERT_EQ(kv_SetAcqWindow(board_, 10, 7, 1001, 501), 0);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQSIZEX, 0), 1000);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQSIZEY, 0), 501);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQORGX, 0), 10);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQORGY, 0), 7);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(kv_GetSetting(board_, KV_LINEPITCH, channel), 1000) << channel;
}

TEST_F(BoardFunctions, ScriptParameterEntries) {
    const auto camera = SupportedCamera([](const opentest::ShippedCamera&) { return true; });
    ASSERT_EQ(kv_SelectCamera(board_, camera.name.c_str()), 0);

    unsigned char full[200];
    std::memset(full, 0xEE, sizeof full);
    // The entry size of 100 is larger than a record, yet the records lie 44 bytes apart. Two of
    // them take 88 bytes, and the fill value from byte 88 on must survive.
    EXPECT_EQ(kv_GetScriptPara(board_, full, 100, 2), 0);
    KV_SCRIPT_PARA entries[2];
    // Copied out because a byte array need not be aligned for the record type.
    std::memcpy(entries, full, sizeof entries);
    for (size_t i = 88; i < sizeof full; ++i) ASSERT_EQ(full[i], 0xEE) << i;
    EXPECT_LE(entries[0].minimum, entries[0].value);
    EXPECT_LE(entries[0].value, entries[0].maximum);
    EXPECT_EQ(entries[0].description[31], '\0');

    // Entries shorter than 44 bytes lie back to back: count × size bytes are written.
    unsigned char small[32];
    std::memset(small, 0xEE, sizeof small);
    // With 8 bytes per entry only the value and the minimum fit, so the four words are value and
    // minimum of the first parameter, then of the second.
    EXPECT_EQ(kv_GetScriptPara(board_, small, 8, 2), 0);
    int32_t words[4];
    std::memcpy(words, small, sizeof words);
    EXPECT_EQ(words[0], entries[0].value);
    EXPECT_EQ(words[1], entries[0].minimum);
    EXPECT_EQ(words[2], entries[1].value);
    EXPECT_EQ(words[3], entries[1].minimum);
    for (size_t i = 16; i < sizeof small; ++i) ASSERT_EQ(small[i], 0xEE) << i;

    struct Row {
        int entrySize;
        // The count must be from 1 to 6, and the entry size must be positive.
        int count;
    } bad[] = {{8, 0}, {8, 7}, {0, 1}, {-1, 1}};
    for (const Row& r : bad) {
        EXPECT_EQ(kv_GetScriptPara(board_, small, r.entrySize, r.count), -1);
        EXPECT_EQ(kv_GetErrorCode(), -24);
    }
}

TEST_F(BoardFunctions, ContextFilesKeepTheirScriptParameters) {
    const char* first = "Orvane OC-1024-8 FreeRun";
    const char* other = "Quilmar QA-1024-10 Trg.";
    kvtest::TempDir dir;
    const std::string path = dir.File("ctx.dat");
    const auto parameters = [&] {
        KV_SCRIPT_PARA p[3];
        EXPECT_EQ(kv_GetScriptPara(board_, p, sizeof p[0], 3), 0);
        return std::vector<int>{p[0].value, p[1].value, p[2].value};
    };
    ASSERT_EQ(kv_SelectCamera(board_, other), 0) << kv_GetErrorCode();
    const std::vector<int> otherDefaults = parameters();
    ASSERT_EQ(kv_SelectCamera(board_, first), 0) << kv_GetErrorCode();
    const std::vector<int> defaults = parameters();
    // These differ from the defaults so that a restored context can be recognised: defaults of
    // 100, 40 and 5 would give 50, 10 and 6. They must also lie within the camera's limits, or the
    // next call fails.
    const int32_t mine[3] = {defaults[0] / 2, defaults[1] / 4, defaults[2] + 1};
    ASSERT_EQ(kv_SetScriptPara(board_, mine, 3), 0) << kv_GetErrorCode();
    // The file now holds the first camera with the changed parameters; the three loads below all
    // start from this state.
    ASSERT_EQ(kv_WriteSetupFile(board_, path.c_str(), 1), 0) << kv_GetErrorCode();

    // Choosing another camera after loading starts from that camera's values.
    ASSERT_EQ(kv_InitContext(board_, path.c_str()), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_SelectCamera(board_, other), 0) << kv_GetErrorCode();
    EXPECT_EQ(parameters(), otherDefaults);

    // Parameters changed after loading are kept when the context is applied.
    ASSERT_EQ(kv_InitContext(board_, path.c_str()), 0) << kv_GetErrorCode();
    // A quarter of the default, where the file holds half, so the value shows whether the change
    // or the file won.
    const int32_t changed[1] = {defaults[0] / 4};
    ASSERT_EQ(kv_SetScriptPara(board_, changed, 1), 0) << kv_GetErrorCode();
    EXPECT_EQ(parameters()[0], changed[0]);

    // With another camera in between, the context brings back its camera and its
    // parameters, also once applied.
    ASSERT_EQ(kv_SelectCamera(board_, other), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_InitContext(board_, path.c_str()), 0) << kv_GetErrorCode();
    EXPECT_EQ(parameters(), std::vector<int>(mine, mine + 3));
    int number = 0;
    // This call applies the loaded context. The parameters are read both before and after it,
    // since applying could reset them to the camera's defaults.
    ASSERT_NE(kv_InitHW(board_, nullptr, 0, 0, 1, 0, &number), nullptr) << kv_GetErrorCode();
    EXPECT_EQ(parameters(), std::vector<int>(mine, mine + 3));
}

TEST_F(BoardFunctions, ScriptParametersWithinTheCamerasLimits) {
    const auto camera = SupportedCamera([](const opentest::ShippedCamera&) { return true; });
    ASSERT_EQ(kv_SelectCamera(board_, camera.name.c_str()), 0);
    KV_SCRIPT_PARA p[3];
    ASSERT_EQ(kv_GetScriptPara(board_, p, sizeof p[0], 3), 0);
    // The end of this test tells a stored minimum from a refused maximum, which needs the two to
    // differ.
    ASSERT_LT(p[0].minimum, p[0].maximum);

    // Seven values for six parameters: the last one is there only for the call with a count that
    // is too large.
    int32_t values[7] = {p[0].minimum, p[1].value, p[2].value, 11, 12, 13, 14};
    EXPECT_EQ(kv_SetScriptPara(board_, values, 6), 0);
    KV_SCRIPT_PARA after[6];
    ASSERT_EQ(kv_GetScriptPara(board_, after, sizeof after[0], 6), 0);
    EXPECT_EQ(after[0].value, p[0].minimum);
    EXPECT_EQ(after[3].value, 11);
    EXPECT_EQ(after[5].value, 13);
    EXPECT_EQ(after[5].maximum, 0);  // parameters 3 to 5 have no limits in the database

    values[0] = p[0].minimum - 1;
    EXPECT_EQ(kv_SetScriptPara(board_, values, 1), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    values[0] = p[0].maximum + 1;
    EXPECT_EQ(kv_SetScriptPara(board_, values, 1), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    // The value is valid again, so the refusal below can come only from the count of 7. Had it
    // been stored anyway, the maximum would show up in the final read.
    values[0] = p[0].maximum;
    EXPECT_EQ(kv_SetScriptPara(board_, values, 7), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    // Nothing of the refused calls was stored.
    ASSERT_EQ(kv_GetScriptPara(board_, after, sizeof after[0], 1), 0);
    EXPECT_EQ(after[0].value, p[0].minimum);
    // A count of zero is accepted and is not an error, unlike in kv_GetScriptPara.
    EXPECT_EQ(kv_SetScriptPara(board_, values, 0), 0);
}

TEST_F(BoardFunctions, SettingsPerChannelAndUnknownSettings) {
    kvtest::TempDir dir;
    const std::string file = dir.File("field.dat");
    const auto camera =
        SupportedCamera([](const opentest::ShippedCamera& c) { return c.pixMultipl == 1; });
    kvtest::WriteFile(
        file, opentest::ContextFile(camera.name, "SizeY=480\r\nStartY=6\r\n", "AcqFormat=1\r\n"));
    ASSERT_EQ(kv_InitContext(board_, file.c_str()), 0);
    // Field formats count the lines of both fields.
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQSIZEY, 0), 960);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQORGY, 0), 12);
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQSIZEY, 1), 480);  // channel 2 keeps format 0
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQFORMAT, 0), 1);
    EXPECT_EQ(kv_GetSetting(board_, KV_ADDRESSWIDTH, 0), 32);

    // Channels run from 0 to 3, so both 4 and -1 are refused with -40.
    EXPECT_EQ(kv_GetSetting(board_, KV_ACQFORMAT, 4), -1);
    EXPECT_EQ(kv_GetErrorCode(), -40);
    EXPECT_EQ(kv__GetSetting(board_, KV_ACQSIZEY, -1), -1);
    EXPECT_EQ(kv_GetErrorCode(), -40);

    kv_CloseHW(12);  // a known last error
    ASSERT_EQ(kv_GetErrorCode(), -13);
    // An unknown setting returns -1 but stores no error, so the planted -13 remains. A caller
    // cannot learn the reason from the error code here.
    EXPECT_EQ(kv_GetSetting(board_, 99, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -13);
}

TEST_F(BoardFunctions, Revisions) {
    int major = -1, minor = -1;
    const char* text = kv_GetHWRevision(board_, &major, &minor);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Framegrabber");
    EXPECT_EQ(major, 1);  // revision "1B" of the default board
    EXPECT_EQ(minor, 1);
    EXPECT_STREQ(kv__GetHWRevision(board_, nullptr, nullptr), "Framegrabber");

    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(kv_GetFirmwareRevision(board_, &a, &b, &c, &d), 0);
    EXPECT_EQ(a, 2);  // core 2.1
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);  // the Camera Link design 0.1
    EXPECT_EQ(d, 1);

    char name[80];
    // The result is the text length without the terminator: 11 characters of board name, a space
    // and 5 of version make 17.
    EXPECT_EQ(kv_GetInfoString(board_, 0, name, sizeof name), 17);
    EXPECT_STREQ(name, "K-M4K2-200A 0.1.1");
    // Size 14 leaves room for 13 characters, which cuts the version after its first digit. Size 10
    // cannot hold even the 11-character board name, and the call fails with error code 0.
    EXPECT_EQ(kv_GetInfoString(board_, 0, name, 14), 13);
    EXPECT_STREQ(name, "K-M4K2-200A 0");
    EXPECT_EQ(kv_GetInfoString(board_, 0, name, 10), -1);
    EXPECT_EQ(kv_GetErrorCode(), 0);

    kv_CloseHW(12);
    // Selector 1 fails without touching the planted error, while selector 2 is rejected as a bad
    // argument and stores -24.
    EXPECT_EQ(kv_GetInfoString(board_, 1, name, sizeof name), -1);
    EXPECT_EQ(kv_GetErrorCode(), -13);  // no error stored
    EXPECT_EQ(kv_GetInfoString(board_, 2, name, sizeof name), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    EXPECT_EQ(kv_GetInfoString(board_, 0, nullptr, 80), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
}

TEST_F(BoardFunctions, IdentificationMemoryAndUserRom) {
    char head[16] = {};
    EXPECT_EQ(kv_ReadRevisionInfo(board_, 0, head, 16), 16);
    EXPECT_EQ(std::string(head, 6), "KORVEL");
    // The ten bytes between the six-character mark and the identifier at offset 16 hold 0xFF.
    EXPECT_EQ(std::string(head + 6, 10), std::string(10, '\xFF'));
    char identifier[16] = {};
    EXPECT_EQ(kv_ReadRevisionInfo(board_, 16, identifier, 16), 16);
    EXPECT_STREQ(identifier, "K-M4K2-200A");
    EXPECT_EQ(kv_WriteRevisionInfo(board_, 0, head, 16), -1);

    // The zero byte in second place would end a copy that treated the data as a string.
    const unsigned char pattern[] = {0x12, 0x00, 0xAB, 0xFF};
    EXPECT_EQ(kv_WriteUserRom(board_, 100, pattern, 4), 4);
    unsigned char back[6];
    std::memset(back, 0x55, sizeof back);
    // Reading starts one byte before the pattern, so the pattern appears from the second byte of
    // the buffer. Its neighbours are not compared, as their content is not known.
    EXPECT_EQ(kv_ReadUserRom(board_, 99, back, 6), 6);
    EXPECT_EQ(std::memcmp(back + 1, pattern, 4), 0);

    // The user ROM is a memory of its own.
    EXPECT_EQ(kv_ReadRevisionInfo(board_, 100, back, 4), 4);
    EXPECT_NE(std::memcmp(back, pattern, 4), 0);

    // The memory has 256 bytes: 250 plus 6 ends exactly at its end and is allowed, while 250 plus
    // 7 is the first refused row below.
    EXPECT_EQ(kv_ReadUserRom(board_, 250, back, 6), 6);
    struct Row {
        int offset, length;
    } bad[] = {{250, 7}, {-1, 1}, {0, -1}, {256, 1}, {0, 257}};
    for (const Row& r : bad) {
        // The range check has to come before any byte is moved: a length of 257 far exceeds the
        // 6-byte and 4-byte buffers passed here.
        EXPECT_EQ(kv_ReadUserRom(board_, r.offset, back, r.length), -1) << r.offset;
        EXPECT_EQ(kv_GetErrorCode(), -24);
        EXPECT_EQ(kv_WriteUserRom(board_, r.offset, pattern, r.length), -1) << r.offset;
        EXPECT_EQ(kv_GetErrorCode(), -24);
    }
    EXPECT_EQ(kv_ReadUserRom(board_, 0, nullptr, 4), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
}

}  // namespace
