#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/board_settings.h"
#include "camera_test_support.h"

namespace {

using camtest::ErrorCode;
using camtest::FakeHardware;
using camtest::Text;

// The order of these cameras is part of the tests: the enumeration expects Rgb at index 6, refuses
// indexes 2 and 4, and counts eight in all, so a new entry belongs at the end, with Count raised
// and the expected lists adjusted. Keys left out of a section matter too, for example Wide has no
// LinesPerFrame so that the default of 4096 shows.
const std::string kDatabase = Text({
    "[General]",
    "GrabberType=7",
    "[Cameras]",
    "Count=8",
    "CameraName0=Mono8",
    "CameraName1=Mono10",
    "CameraName2=Other Firmware",
    "CameraName3=Bad XDiv",
    "CameraName4=Bayer",
    "CameraName5=Fast",
    "CameraName6=Rgb",
    "CameraName7=Wide",
    "[Mono8]",
    "Firmware=m4k2_cl",
    "PixelSize=8",
    "SizeX=1024",
    "LineLength=1024",
    "LinesPerFrame=1024",
    "AlignX=4",
    "AlignY=1",
    "PixelClock=40",
    "UserVar1=1024",
    "UserVar2=1024",
    "UserVar3=16",
    "UserMax1=1024",
    "UserMax2=1024",
    "UserMax3=255",
    "UserMin1=4",
    "UserMin2=1",
    "UserMin3=8",
    "UserDesc1=SizeX",
    "UserDesc2=SizeY",
    "UserDesc3=Line Pause",
    "[Mono10]",
    "Firmware=m4k2_cl",
    "PixelSize=10",
    "PixelClock=28.375",
    "AlignX=8",
    "AlignY=2",
    "UserVar1=5",
    "UserMin1=4",
    "UserMax1=8",
    "[Other Firmware]",
    "Firmware=m4k2_so",
    "PixelSize=8",
    "[Bad XDiv]",
    "Firmware=m4k2_cl",
    "XDiv=0",
    "[Bayer]",
    "Firmware=m4k2_cl",
    "BayerStartWith=1",
    "[Fast]",
    "Firmware=m4k2_cl",
    "PixelClock=80",
    "MinPixelClock=70",
    "MaxPixelClock=90",
    "[Rgb]",
    "Firmware=m4k2_cl",
    "PixelSize=24",
    "fSwapRGB=1",
    "PixelClock=40",
    "MinPixelClock=4",
    "MaxPixelClock=40.01",
    "fLineScan=1",
    "LineLength=2048",
    "[Wide]",
    "Firmware=m4k2_cl",
    "PixMultipl=2",
    "PixelSize=16",
    "LineLength=512",
});

class CameraSelection : public ::testing::Test {
protected:
    void SetUp() override {
        board = std::make_unique<BoardSettings>(camtest::DatabaseFromText(kDatabase), &hw, 0x1FCB);
        hw.board = board.get();
    }
    // Declared before the board, so it is destroyed after it: the board is constructed with a
    // pointer to this object.
    FakeHardware hw;
    std::unique_ptr<BoardSettings> board;
};

TEST_F(CameraSelection, NewBoardDefaults) {
    const SettingsBlock& r = board->Requested();
    EXPECT_EQ(r.channels[0].format.PackingMode, 0x40000808);
    EXPECT_EQ(r.channels[0].format.AcqFormat, 0);
    EXPECT_EQ(r.channels[1].format.AcqFormat, 1);
    EXPECT_EQ(r.SizeY, 480);
    EXPECT_EQ(r.SyncPort, 4);
    EXPECT_EQ(r.ExternalTrigger, 0x0101);
    EXPECT_EQ(board->Applied().ExternalTrigger, 0x0101);
    EXPECT_FALSE(board->CameraSelected());
}

// The first selection has to load the camera, set the clock and apply the timing, in that order.
// The values planted beforehand show what survives a change: channel 0's 800x600 does and becomes
// the window, while the 77 in unnamed[0] is reset to 0.
TEST_F(CameraSelection, SelectingACameraChangesTheRequestedSettings) {
    board->Requested().unnamed[0] = 77;
    board->Requested().channels[0].format.SizeX = 800;
    board->Requested().channels[0].format.SizeY = 600;
    // The lookup ignores case, and the names reported afterwards use the database's spelling.
    ASSERT_EQ(board->SelectCamera("mono10"), 0);
    EXPECT_EQ(hw.camerasLoaded, std::vector<std::string>{"Mono10"});
    EXPECT_EQ(hw.pixelClocks, std::vector<uint32_t>{28375000});
    const SettingsBlock& a = board->Applied();
    EXPECT_EQ(a.channels[0].format.MemPixelSize, 16);
    EXPECT_EQ(a.channels[0].format.PixelSize, 10);
    // The low byte is the pixel size and the next one the size in memory: 0x0A is 10 bits, 0x10 is
    // 16.
    EXPECT_EQ(a.channels[0].format.PackingMode, 0x4000100A);
    EXPECT_EQ(a.SizeX, 800) << "the window takes channel 0's size";
    EXPECT_EQ(a.SizeY, 600);
    EXPECT_EQ(a.unnamed[0], 0);
    EXPECT_EQ(a.ScrPara[0], 5);
    EXPECT_EQ(a.PixelClock, 28375000u);
    EXPECT_EQ(a.loaded, 0);
    EXPECT_EQ(board->Current().name, "Mono10");
    EXPECT_EQ(board->Selected().name, "Mono10");
    EXPECT_TRUE(board->CameraSelected());
    EXPECT_EQ(hw.calls, (std::vector<std::string>{"LoadCamera", "SetPixelClock", "ApplyTiming"}));

    // The same camera again: no camera change, only the timing.
    hw.calls.clear();
    ASSERT_EQ(board->SelectCamera("Mono10"), 0);
    EXPECT_EQ(hw.calls, std::vector<std::string>{"ApplyTiming"});
}

TEST_F(CameraSelection, FormatCodesFollowThePixelSize) {
    // 14 bits has no code of its own and falls back to the 8 bit one. 20 bits shows the two sizes
    // apart: 0x20 is 32 bits in memory and 0x14 is 20 used bits.
    const struct {
        int bits;
        int32_t code;
    } kCodes[] = {{8, 0x40000808},  {10, 0x4000100A}, {12, 0x4000100C}, {14, 0x40000808},
                  {16, 0x40001010}, {20, 0x40002014}, {24, 0x40001818}, {32, 0x40002020}};
    for (const auto& c : kCodes) {
        EXPECT_EQ(CameraFormatCode(c.bits), c.code) << c.bits;
        MemoryFormat f;
        ApplyFormatCode(f, c.code);
        // The unary plus yields a promoted copy, so the macro binds its reference to a temporary
        // and not to the member.
        EXPECT_EQ(+f.MemPixelSize, (c.code >> 8) & 0xFF);
        EXPECT_EQ(+f.PixelSize, c.code & 0xFF);
    }
    MemoryFormat f;
    // Small codes do not carry the sizes in their bytes: 7 stands for 15 bits in 16, and is stored
    // unchanged as the packing mode. 4 is not accepted and raises -24.
    ApplyFormatCode(f, 7);
    EXPECT_EQ(+f.MemPixelSize, 16);
    EXPECT_EQ(+f.PixelSize, 15);
    EXPECT_EQ(+f.PackingMode, 7);
    EXPECT_EQ(ErrorCode([&] { ApplyFormatCode(f, 4); }), -24);
}

// A refused selection rolls back in two steps: the requested settings are overwritten with the
// applied ones, which also drops the pending exposure of 2000, and the timing is applied once
// more. LoadCamera does not appear, since the camera never changed.
TEST_F(CameraSelection, ACameraForOtherFirmwareIsRefusedAndThePreviousStays) {
    ASSERT_EQ(board->SelectCamera("Mono8"), 0);
    board->Requested().ExposureTime = 2000;  // a change still pending
    hw.calls.clear();
    EXPECT_EQ(ErrorCode([&] { board->SelectCamera("Other Firmware"); }), -48);
    EXPECT_EQ(board->Current().name, "Mono8");
    EXPECT_EQ(board->Selected().name, "Mono8");
    EXPECT_EQ(board->Requested().ExposureTime, 1000u) << "the applied settings are restored";
    EXPECT_EQ(hw.calls, std::vector<std::string>{"ApplyTiming"}) << "and applied again";
    char name[32];
    EXPECT_EQ(board->GetSelectedCamera(name, sizeof name), 0);
    EXPECT_STREQ(name, "Mono8");

    // The refused camera does not haunt later changes.
    board->Requested().ExposureTime = 3000;
    // This would raise -48 again if the refused name were still the selected one.
    EXPECT_EQ(board->ApplySettings(), 0);
    EXPECT_EQ(board->Applied().ExposureTime, 3000u);
}

TEST_F(CameraSelection, RefusedCamerasCases) {
    // An unknown name, an empty name and a camera for other firmware all give -48. Bad XDiv is
    // found and its firmware fits, so it fails later, on its XDiv of 0, with -24.
    const struct {
        const char* name;
        int code;
    } kCases[] = {
        {"Other Firmware", -48},
        {"Not There", -48},
        {"Bad XDiv", -24},
        {"", -48},
    };
    for (const auto& c : kCases) {
        // Each case gets its own board, because a camera left from an earlier case would give the
        // refusal something to fall back to.
        FakeHardware hw2;
        BoardSettings b(camtest::DatabaseFromText(kDatabase), &hw2, 0x1FCB);
        EXPECT_EQ(ErrorCode([&] { b.SelectCamera(c.name); }), c.code) << c.name;
        EXPECT_FALSE(b.CameraSelected()) << c.name << ": nothing was selected before";
        EXPECT_TRUE(hw2.camerasLoaded.empty()) << c.name << ": the input stage is not touched";
        EXPECT_EQ(ErrorCode([&] { b.SelectCamera("Mono8"); }), camtest::kNoError) << c.name;
    }
    // The board already exists at this point, so the firmware name must be asked for at selection
    // time and not remembered from construction.
    hw.firmware = "m4k2_so";
    EXPECT_EQ(board->SelectCamera("Other Firmware"), 0);
}

TEST_F(CameraSelection, FailedApplyRestoresAndPassesTheFirstError) {
    ASSERT_EQ(board->SelectCamera("Mono8"), 0);
    board->Requested().PixelClock = 41000000;
    // One entry is used up per ApplyTiming call: the first attempt fails with -46, the recovery
    // with the old settings succeeds, and the caller still gets -46.
    hw.applyTimingFailures = {-46, 0};
    EXPECT_EQ(ErrorCode([&] { board->ApplySettings(); }), -46);
    EXPECT_EQ(board->Requested().PixelClock, 40000000u);
    EXPECT_EQ(board->Applied().PixelClock, 40000000u);

    // When the recovery fails too the result is code 0.
    board->Requested().PixelClock = 41000000;
    // An exception is still raised here, one that carries code 0; had nothing been raised,
    // ErrorCode would give kNoError.
    hw.applyTimingFailures = {-46, -46};
    EXPECT_EQ(ErrorCode([&] { board->ApplySettings(); }), 0);
}

// The refusal comes before the hardware is touched, so the call list stays empty.
TEST_F(CameraSelection, ApplyingWithoutCameraOrContext) {
    board->Requested().loaded = 0;
    EXPECT_EQ(ErrorCode([&] { board->ApplySettings(); }), -48);
    EXPECT_TRUE(hw.calls.empty());
}

// The timing goes first, then one format call for each of channels 0 to 3 that has a buffer, in
// channel order. Channels 1 and 3 have none and are skipped, and channel 5 is left out although a
// buffer is attached.
TEST_F(CameraSelection, BufferFormatsFollowTheTiming) {
    ASSERT_EQ(board->SelectCamera("Mono8"), 0);
    hw.calls.clear();
    board->Requested().channels[0].Attach(camtest::FakeBuffer(0), nullptr);
    board->Requested().channels[2].Attach(camtest::FakeBuffer(1), nullptr);
    board->Requested().channels[2].format.SizeX = 320;
    board->Requested().channels[2].format.SizeY = 200;
    board->Requested().channels[5].Attach(camtest::FakeBuffer(2),
                                          nullptr);  // not a context channel
    ASSERT_EQ(board->ApplySettings(), 0);
    EXPECT_EQ(hw.calls, (std::vector<std::string>{"ApplyTiming", "SetBufferFormat 640x480",
                                                  "SetBufferFormat 320x200"}));
}

TEST_F(CameraSelection, GetSelectedCameraCutsTheName) {
    ASSERT_EQ(board->SelectCamera("Mono10"), 0);
    char name[8];
    // Filling the array first makes sure that the terminating zero comes from the call.
    std::memset(name, 'x', sizeof name);
    // Seven bytes are just enough for six characters and the zero. With six the call raises -24
    // but has still written the shortened, terminated "Mono1".
    EXPECT_EQ(board->GetSelectedCamera(name, 7), 0);
    EXPECT_STREQ(name, "Mono10");
    EXPECT_EQ(ErrorCode([&] { board->GetSelectedCamera(name, 6); }), -24);
    EXPECT_STREQ(name, "Mono1");
    EXPECT_EQ(ErrorCode([&] { board->GetSelectedCamera(name, 0); }), -24);
    EXPECT_EQ(ErrorCode([&] { board->GetSelectedCamera(nullptr, 8); }), -24);
}

TEST_F(CameraSelection, Settings) {
    ASSERT_EQ(board->SelectCamera("Mono8"), 0);
    SettingsBlock& r = board->Requested();
    r.SizeX = 1000;
    r.SizeY = 480;
    r.StartX = 16;
    r.StartY = 8;
    r.CameraPort = 2;
    r.ExternalTrigger = 0x0201;
    r.SyncPort = 5;
    r.SyncGenInterlace = 3;
    r.channels[0].format.AcqFormat = 1;
    r.channels[1].format.AcqFormat = 3;  // bits 1 and 2 do not count: 3 is 1
    r.channels[2].format.AcqFormat = 16;
    r.channels[3].format.AcqFormat = 0;
    r.channels[1].format.StaticPitch = 300;  // below SizeX: the pitch is SizeX
    r.channels[2].format.StaticPitch = 700;
    // Channel 2 has a size but no buffer, so setting 52 gives 0 for it; channel 3 has both and
    // gives 8192.
    r.channels[2].MaxSize = 4096;
    r.channels[3].MaxSize = 8192;
    r.channels[3].Attach(camtest::FakeBuffer(3), nullptr);
    hw.state = 1;
    // Setting 2 shows the field formats at work: channels 0 to 2 report 960, twice the 480 lines,
    // and channel 3 with format 0 reports 480. Setting 30 compares the pitch with the channel's
    // own width, so 300 becomes 640 and not the window's 1000. Numbers without a meaning, such as
    // 99, return -1 and raise nothing.
    const struct {
        int setting, channel, value;
    } kCases[] = {
        {1, 0, 1000},    {2, 0, 960}, {2, 1, 960},  {2, 2, 960},  {2, 3, 480},         {3, 0, 16},
        {4, 0, 16},      {4, 3, 8},   {5, 0, 1024}, {6, 0, 1024}, {7, 0, 2},           {21, 0, 1},
        {24, 0, 0x0201}, {25, 1, 3},  {27, 0, 8},   {28, 0, 32},  {29, 0, 1},          {30, 1, 640},
        {30, 2, 700},    {37, 0, 5},  {44, 0, 3},   {48, 0, 8},   {49, 0, 0x40000808}, {52, 2, 0},
        {52, 3, 8192},   {64, 0, 2},  {65, 0, 1},   {66, 0, 0},   {99, 0, -1},         {8, 0, -1},
        {1, 9, 1000},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(board->GetSetting(c.setting, c.channel), c.value)
            << "setting " << c.setting << " channel " << c.channel;
    // A channel outside 0 to 3 raises -40 only where the setting depends on the channel; setting 1
    // accepted channel 9 above.
    EXPECT_EQ(ErrorCode([&] { board->GetSetting(25, 4); }), -40);
    EXPECT_EQ(ErrorCode([&] { board->GetSetting(2, -1); }), -40);

    // Camera values: lines per frame 4096 when not given; PixMultipl scales.
    ASSERT_EQ(board->SelectCamera("Wide"), 0);
    // PixMultipl is 2 for this camera, so widths are reported doubled: 500 gives 1000, and the
    // line length of 512 gives 1024.
    board->Requested().SizeX = 500;
    EXPECT_EQ(board->GetSetting(6, 0), 4096);
    EXPECT_EQ(board->GetSetting(1, 0), 1000);
    EXPECT_EQ(board->GetSetting(5, 0), 1024);
    EXPECT_EQ(board->GetSetting(27, 0), 8) << "16 bits / 2";
    EXPECT_EQ(board->GetSetting(48, 0), 8);
    ASSERT_EQ(board->SelectCamera("Rgb"), 0);
    EXPECT_EQ(board->GetSetting(66, 0), 1);
}

// The last argument selects rounding up. Before a camera is selected the steps are 4 and 2, so 7
// goes down to 4, 3 goes up to 4 and 1 goes up to 2; a multiple such as 0 stays in either
// direction.
TEST_F(CameraSelection, WindowAlignment) {
    int x = 7, y = 5;
    board->AlignWindowOrigin(&x, &y, false);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 4);
    x = 3;
    y = 1;
    board->AlignWindowOrigin(&x, &y, true);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 2);
    x = 0;
    y = 0;
    board->AlignWindowOrigin(&x, &y, true);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    ASSERT_EQ(board->SelectCamera("Mono10"), 0);  // steps 8 and 2
    x = 15;
    y = 3;
    board->AlignWindowOrigin(&x, &y, false);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 2);
    // Rounding to the next lower multiple would give -16 here.
    x = -9;
    y = 0;
    board->AlignWindowOrigin(&x, &y, false);
    EXPECT_EQ(x, -8) << "towards zero";
}

TEST_F(CameraSelection, AcquisitionWindow) {
    ASSERT_EQ(board->SelectCamera("Mono8"), 0);  // steps 4 and 1
    // Only the size is aligned: 1001 drops to 1000, while the start of 10 is kept although it is
    // no multiple of 4. The size is also copied to the first four channels.
    ASSERT_EQ(board->SetAcqWindow(10, 7, 1001, 501), 0);
    const SettingsBlock& a = board->Applied();
    EXPECT_EQ(a.StartX, 10);
    EXPECT_EQ(a.StartY, 7);
    EXPECT_EQ(a.SizeX, 1000);
    EXPECT_EQ(a.SizeY, 501);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(a.channels[ch].format.SizeX, 1000) << ch;
        EXPECT_EQ(a.channels[ch].format.SizeY, 501) << ch;
    }
    // With a field format the vertical values are halved after alignment: start 8 gives 4 and 100
    // lines give 50. A height of 0 is first raised to one line, whose half is 0 in integers.
    board->Requested().channels[0].format.AcqFormat = 1;
    ASSERT_EQ(board->SetAcqWindow(0, 8, 0, 0), 0);
    EXPECT_EQ(board->Applied().SizeX, 4) << "at least one step";
    EXPECT_EQ(board->Applied().SizeY, 0) << "half of one line of a field format";
    ASSERT_EQ(board->SetAcqWindow(0, 8, 64, 100), 0);
    EXPECT_EQ(board->Applied().StartY, 4);
    EXPECT_EQ(board->Applied().SizeY, 50);

    ASSERT_EQ(board->SelectCamera("Wide"), 0);
    // The caller's horizontal values are divided by PixMultipl: 10 becomes 5 and 1000 becomes 500.
    ASSERT_EQ(board->SetAcqWindow(10, 0, 1000, 16), 0);
    EXPECT_EQ(board->Applied().StartX, 5);
    EXPECT_EQ(board->Applied().SizeX, 500);
}

TEST_F(CameraSelection, ScriptParameters) {
    ASSERT_EQ(board->SelectCamera("Mono10"), 0);  // parameter 0: 4 .. 8
    const int32_t five[] = {5};
    EXPECT_EQ(board->SetScriptPara(five, 1), 1);
    EXPECT_EQ(board->Applied().ScrPara[0], 5);
    const int32_t nine[] = {9};
    // A refused value leaves the requested parameter as it was, so the earlier 5 is still there.
    EXPECT_EQ(ErrorCode([&] { board->SetScriptPara(nine, 1); }), -24);
    EXPECT_EQ(board->Requested().ScrPara[0], 5);
    // 4 lies on the lower limit and is accepted. The second and third parameters have no limits in
    // this camera's section, and 0 passes for them.
    const int32_t six[] = {4, 0, 0, 12345, -7, 99};
    EXPECT_EQ(board->SetScriptPara(six, 6), 6) << "parameters 3 to 5 take any value";
    EXPECT_EQ(board->Applied().ScrPara[3], 12345);
    const int32_t seven[7] = {};
    EXPECT_EQ(ErrorCode([&] { board->SetScriptPara(seven, 7); }), -24);
    const int32_t one[] = {1};
    EXPECT_EQ(ErrorCode([&] { board->SetScriptPara(one + 0, 1); }), -24) << "below the minimum";
    EXPECT_EQ(board->SetScriptPara(nullptr, 0), 0);

    ASSERT_EQ(board->SelectCamera("Mono8"), 0);
    unsigned char big[300];
    std::memset(big, 0xEE, sizeof big);
    // An entry size above 44 is cut to 44, so two entries take 88 bytes and not 200, and the
    // second begins at byte 44.
    EXPECT_EQ(board->GetScriptPara(big, 100, 2), 88);
    KV_SCRIPT_PARA e[2];
    std::memcpy(e, big, sizeof e);
    EXPECT_EQ(+e[0].value, 1024);
    EXPECT_EQ(+e[0].minimum, 4);
    EXPECT_EQ(+e[0].maximum, 1024);
    EXPECT_STREQ(e[0].description, "SizeX");
    EXPECT_EQ(+e[1].minimum, 1);
    EXPECT_STREQ(e[1].description, "SizeY");
    EXPECT_EQ(big[88], 0xEE) << "nothing beyond two entries";

    // Entries shorter than 44 bytes lie back to back: a caller's array of count entries of
    // that size is never overrun.
    unsigned char small[2 * 8 + 4];
    std::memset(small, 0xEE, sizeof small);
    // Eight bytes hold just the value and the minimum of each entry: 1024 and 4, then 1024 and 1.
    // The four spare bytes behind them act as a guard.
    EXPECT_EQ(board->GetScriptPara(small, 8, 2), 16);
    int32_t v[4];
    std::memcpy(v, small, 16);
    EXPECT_EQ(v[0], 1024);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(v[2], 1024);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(small[16], 0xEE);

    // All six entries are delivered even though the camera describes three; the last one, at byte
    // 220, has a minimum of 0 and an empty description.
    EXPECT_EQ(board->GetScriptPara(big, 44, 6), 264);
    std::memcpy(e, big + 5 * 44, 44);
    EXPECT_EQ(+e[0].minimum, 0);
    EXPECT_STREQ(e[0].description, "");
    EXPECT_EQ(ErrorCode([&] { board->GetScriptPara(big, 44, 0); }), -24);
    EXPECT_EQ(ErrorCode([&] { board->GetScriptPara(big, 44, 7); }), -24);
    EXPECT_EQ(ErrorCode([&] { board->GetScriptPara(big, 0, 1); }), -24);
}

TEST_F(CameraSelection, SupportedCamerasAreEnumerated) {
    std::vector<std::string> names;
    KV_CAM_FEATURES f;
    // Index -1 starts the walk and -2 goes on from the last find; 129 means that a record was
    // filled in. Other Firmware, Bayer and Fast are passed over, for their firmware, Bayer start
    // and minimum clock of 70. Bad XDiv is listed although selecting it fails. The end is a quiet
    // -1 here because the last camera, Wide, is supported.
    int rc = board->GetSupportedCamFeatures(-1, &f, sizeof f);
    while (rc == 129) {
        names.push_back(f.name);
        rc = board->GetSupportedCamFeatures(-2, &f, sizeof f);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(names, (std::vector<std::string>{"Mono8", "Mono10", "Bad XDiv", "Rgb", "Wide"}));

    // Every camera when the supported test is left out (the digital-line enumeration).
    int all = board->GetSupportedCamFeatures(-1, &f, sizeof f, false) == 129;
    while (board->GetSupportedCamFeatures(-2, &f, sizeof f, false) == 129) ++all;
    EXPECT_EQ(all, 8);

    EXPECT_EQ(ErrorCode([&] { board->GetSupportedCamFeatures(-1, &f, 128); }), -24);
    // 2 and 4 are cameras that the supported test rejects, and 8 is one past the last index.
    EXPECT_EQ(ErrorCode([&] { board->GetSupportedCamFeatures(2, &f, sizeof f); }), -48);
    EXPECT_EQ(ErrorCode([&] { board->GetSupportedCamFeatures(4, &f, sizeof f); }), -48);
    EXPECT_EQ(ErrorCode([&] { board->GetSupportedCamFeatures(8, &f, sizeof f); }), -48);
    // The fill pattern shows that fields expected to be 0 are really written. Index -3 then looks
    // the camera up by the name in the record, ignoring case, and replaces it with the database's
    // spelling.
    std::memset(&f, 'x', sizeof f);
    std::strcpy(f.name, "rgb");
    ASSERT_EQ(board->GetSupportedCamFeatures(-3, &f, sizeof f), 129);
    EXPECT_EQ(+f.index, 6);
    EXPECT_STREQ(f.name, "Rgb");
    EXPECT_EQ(+f.pixelSize, 24u);
    EXPECT_EQ(+f.fixedClock, 0u) << "limits 4 and 40.01";
    EXPECT_EQ(+f.areaCamera, 0u);
    EXPECT_EQ(+f.one, 1u);
    EXPECT_EQ(+f.minPixelClock, 4.0);
    EXPECT_EQ(+f.zero89[0], 0u);
    std::strcpy(f.name, "Other Firmware");
    EXPECT_EQ(ErrorCode([&] { board->GetSupportedCamFeatures(-3, &f, sizeof f); }), -48);

    ASSERT_EQ(board->GetSupportedCamFeatures(0, &f, sizeof f), 129);
    EXPECT_EQ(+f.fixedClock, 1u) << "40 +- 1 %";
    EXPECT_EQ(+f.areaCamera, 1u);
    EXPECT_EQ(+f.sizeX, 1024u);
    EXPECT_EQ(+f.linesPerFrame, 1024u);
    EXPECT_EQ(+f.alignX, 4u);
    EXPECT_EQ(+f.pixelClock, 40.0);

    // A board whose firmware fits none: the very first -2 ends quietly, -1 fails.
    hw.firmware = "m4k2";
    EXPECT_EQ(ErrorCode([&] { board->GetSupportedCamFeatures(-1, &f, sizeof f); }), -48);
    EXPECT_EQ(board->GetSupportedCamFeatures(-2, &f, sizeof f), -1);
}

TEST(ShippedCameras, EachFirmwareListsItsSupportedCameras) {
    for (const char* fw : {"m4k2", "m4k2_so", "m4k2_cl"}) {
        FakeHardware hw;
        hw.firmware = fw;
        BoardSettings board(camtest::ShippedDatabase(), &hw, 0x1FCB);
        int listed = 0;
        KV_CAM_FEATURES f;
        // The exported function gives -1 both at the quiet end and when the cameras after
        // the last supported one run out (-48); either ends the list.
        auto next = [&](int index) {
            // Stays at -1 when the call raises, so both ways of ending stop the loop below.
            int rc = -1;
            const int code =
                ErrorCode([&] { rc = board.GetSupportedCamFeatures(index, &f, sizeof f); });
            EXPECT_TRUE(code == camtest::kNoError || code == -48) << code;
            return rc;
        };
        for (int rc = next(-1); rc == 129; rc = next(-2)) {
            CameraRecord c;
            ASSERT_EQ(board.Database().FindByIndex(f.index, c), 0);
            EXPECT_EQ(c.firmware, fw);
            // Selecting in the middle of the walk must not move the position that -2 continues
            // from, or the count at the end would differ.
            EXPECT_EQ(ErrorCode([&] { board.SelectCamera(c.name.c_str()); }), camtest::kNoError)
                << c.name;
            ++listed;
        }
        // Counts the supported cameras directly from the records, by firmware, by the absence of
        // special modes and by a minimum clock of at most 66, so the walk is checked against a
        // separate calculation.
        int expected = 0;
        for (const auto& c : board.Database().Records())
            expected += c.firmware == fw && c.DataModes600 == -1 && c.SortModes600 == -1 &&
                        c.BayerStartWith == -1 && c.MinPixelClock <= 66.0;
        EXPECT_EQ(listed, expected) << fw;
        // Keeps the comparison from passing with nothing listed and nothing expected.
        EXPECT_GE(listed, 4) << fw;
    }
}

}  // namespace
