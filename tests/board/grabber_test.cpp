// The grabber class chain on a simulated board: set-up by board kind, the output lines
// and named registers of a camera, window alignment, and the service operations.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "acq/slave_chip.h"
#include "base/trace_log.h"
#include "board_fixture.h"
#include "camera/board_settings.h"
#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "hw/pci_chip.h"
#include "hw/revision.h"
#include "sim/app_fpga_block.h"
#include "sim/sim_board.h"

using namespace app_regs;
using boardtest::BoardTest;
using kvtest::RaisedCode;

namespace {

// Two cameras of the board's Camera Link design: one that may drive control line 0 and
// has a named register, one with a coarser window step.
const char kTestCameras[] =
    "[Lines Cam]\r\n"
    "Firmware=m4k2_cl\r\n"
    "PixelSize=8\r\n"
    "SizeX=1024\r\n"
    "LinesPerFrame=1024\r\n"
    "ModCtrOut=1\r\n"
    "ContrOut=2\r\n"
    "AlignX=4\r\n"
    "AlignY=1\r\n"
    "PixelClock=40\r\n"
    "URegName1=Gain\r\n"
    "URegNr1=0x3C4\r\n"
    "URegHBit1=7\r\n"
    "URegLBit1=4\r\n"
    "URegDefault1=9\r\n"
    "[Coarse Cam]\r\n"
    "Firmware=m4k2_cl\r\n"
    "PixelSize=8\r\n"
    "SizeX=2048\r\n"
    "LinesPerFrame=1000\r\n"
    "AlignX=16\r\n"
    "AlignY=8\r\n"
    "PixelClock=40\r\n";

// Keeps the grabber as a member so that the fixture, not the test body, decides when it is
// destroyed.
class GrabberTest : public BoardTest {
protected:
    void OpenWithTestCameras(const char* camera) {
        // The database has to exist before Open, since constructing the Grabber7 already checks
        // it: a wrong GrabberType makes Open itself raise -98.
        WriteDatabase({"Lines Cam", "Coarse Cam"}, kTestCameras);
        grabber_ = Open();
        ASSERT_EQ(grabber_->SelectCamera(camera), 0);
    }
    void TearDown() override {
        // gtest destroys fixture members only after TearDown has returned. Without this reset the
        // grabber would outlive the machine that the base class restarts.
        grabber_.reset();
        BoardTest::TearDown();
    }

    std::unique_ptr<Grabber7> grabber_;
};

TEST_F(GrabberTest, SetUpOfTheDefaultBoard) {
    grabber_ = Open();
    EXPECT_TRUE(grabber_->Variant());
    EXPECT_STREQ(grabber_->Pci()->LoadedFirmwareName(), "m4k2_cl");
    ASSERT_NE(grabber_->SerialPort(), nullptr);

    const RevisionList& r = *grabber_->Revisions();
    // At() gives a pointer, so an ASSERT stops the test before an empty slot is dereferenced.
    ASSERT_NE(r.At(kRevSlotDll), nullptr);
    EXPECT_EQ(r.At(kRevSlotDll)->Text(), "kvvix716.dll");
    EXPECT_EQ(r.At(kRevSlotDll)->Number(0), KV_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(r.At(kRevSlotDll)->Number(1), KV_PROJECT_VERSION_MINOR);
    ASSERT_NE(r.At(kRevSlotGrabber), nullptr);
    EXPECT_EQ(r.At(kRevSlotGrabber)->Text(), "K-M4K2-200A");
    EXPECT_EQ(r.At(kRevSlotGrabber)->Number(1), 1);  // revision "1B"
    EXPECT_EQ(r.At(kRevSlotGrabber)->Number(2), 1);
    ASSERT_NE(r.At(kRevSlotSoDimm), nullptr);
    EXPECT_EQ(r.At(kRevSlotSoDimm)->Text(), "Y");
    ASSERT_NE(r.At(kRevSlotCore), nullptr);

    // Defaults of the settings and the board's channel mode.
    EXPECT_EQ(grabber_->GetSetting(37, 0), 4);
    EXPECT_EQ(grabber_->GetSetting(2, 0), 480);
    EXPECT_EQ(grabber_->GetSetting(64, 0), 1);
    EXPECT_EQ(grabber_->GetSetting(65, 0), 1);
    EXPECT_EQ(grabber_->GetSetting(48, 0), 8);
    EXPECT_EQ(grabber_->GetSetting(49, 0), 0x40000808);
    EXPECT_EQ(grabber_->GetSetting(25, 0), 0);
}

TEST_F(GrabberTest, ABoardOfTheOtherKindWithoutMemoryModule) {
    // SetUp has already made a default board; this replaces it, and must do so before Open. Each
    // key line ends in a newline because the text is appended as it is to the [Board0] section.
    UseBoard("Identifier=K-M4K2-100A\nMemoryModule=0\n");
    grabber_ = Open();
    EXPECT_FALSE(grabber_->Variant());
    EXPECT_EQ(grabber_->SerialPort(), nullptr);
    EXPECT_STREQ(grabber_->Pci()->LoadedFirmwareName(), "m4k2");
    EXPECT_EQ(grabber_->Revisions()->At(kRevSlotSoDimm)->Text(), "N");
    EXPECT_EQ(AppField(MemEnable), 0u);
    EXPECT_EQ(AppField(SignalStandard), 0u);
}

TEST_F(GrabberTest, FirmwareNamesOf260CharactersAreRefused) {
    const std::string longName(260, 'f');
    // Both refusals give -102, so the code does not tell the length check from the missing file.
    // The last step shows that a constructor that raised leaves nothing behind to block the next
    // Open.
    EXPECT_EQ(RaisedCode([&] { Open(longName.c_str()); }), -102);
    // One shorter is taken as a file name; there is no such file.
    EXPECT_EQ(RaisedCode([&] { Open(longName.substr(1).c_str()); }), -102);
    // The board is still usable afterwards.
    EXPECT_NO_THROW(grabber_ = Open());
}

TEST_F(GrabberTest, ACameraDatabaseOfAnotherBoardTypeIsRefused) {
    WriteDatabase({"Lines Cam"}, kTestCameras, 4);
    EXPECT_EQ(RaisedCode([&] { Open(); }), -98);
}

TEST_F(GrabberTest, OutputLinesOfGroupBMustBeTheCamerasOwn) {
    OpenWithTestCameras("Lines Cam");
    EXPECT_EQ(AppField(OutputsB), 2u);  // the camera's "ContrOut"

    // The low byte addresses group A and the next byte group B, and set bits are added to what is
    // there. 0x0103 turns A into 3, and B from 2 into 2 | 1 = 3.
    grabber_->SetOutputs(0x0103);
    EXPECT_EQ(AppField(OutputsA), 3u);
    EXPECT_EQ(AppField(OutputsB), 3u);

    EXPECT_EQ(RaisedCode([&] { grabber_->SetOutputs(0x0204); }), -24);
    EXPECT_EQ(AppField(OutputsA), 7u);  // group A was written before the refusal
    EXPECT_EQ(AppField(OutputsB), 3u);
    EXPECT_EQ(RaisedCode([&] { grabber_->SetOutputs(0x0200); }), -24);
    EXPECT_EQ(AppField(OutputsA), 7u);

    grabber_->ResetOutputs(0x0101);
    EXPECT_EQ(AppField(OutputsA), 6u);
    EXPECT_EQ(AppField(OutputsB), 2u);

    // A group-A value wider than its four lines leaves it as it is.
    grabber_->SetOutputs(0x10);
    EXPECT_EQ(AppField(OutputsA), 6u);
    EXPECT_EQ(SimInputStageSnapshot(*board_).state.outputsA, 6u);

    // -1 names every line. Group A is cleared first, then group B is refused because the request
    // includes lines the camera does not allow, so B keeps its 2.
    EXPECT_EQ(RaisedCode([&] { grabber_->ResetOutputs(-1); }), -24);
    EXPECT_EQ(AppField(OutputsA), 0u);
    EXPECT_EQ(AppField(OutputsB), 2u);
}

TEST_F(GrabberTest, NamedRegistersOfTheSelectedCamera) {
    OpenWithTestCameras("Lines Cam");
    // Selecting the camera already wrote URegDefault1. The field covers bits 7 to 4, so 9 appears
    // as 0x90.
    EXPECT_EQ(App(0x3C4), 9u << 4);
    EXPECT_EQ(grabber_->SetRegister("Gain", 5, 1), 0);
    EXPECT_EQ(App(0x3C4), 5u << 4);
    // Without the flush the value waits in the shadow.
    grabber_->SetRegister("Gain", 6, 0);
    EXPECT_EQ(App(0x3C4), 5u << 4);
    EXPECT_EQ(RaisedCode([&] { grabber_->SetRegister("gain", 1, 1); }), 0);
    EXPECT_EQ(RaisedCode([&] { grabber_->SetRegister(nullptr, 1, 1); }), 0);

    // Another camera brings its own list.
    ASSERT_EQ(grabber_->SelectCamera("Coarse Cam"), 0);
    // "Coarse Cam" has no URegName keys, so "Gain" must not survive from the camera selected
    // before.
    EXPECT_EQ(RaisedCode([&] { grabber_->SetRegister("Gain", 1, 1); }), 0);
}

// Needs no board. Values are cut towards zero to multiples of 4 in x and 2 in y, so 7 becomes 4
// and -7 becomes -4. With the step flag, a non-zero value that would be cut to 0 becomes one whole
// step instead: 3,1 gives 4,2, while 0,0 stays.
TEST(GrabberAlign, OriginRuleOfTheBaseClass) {
    struct Row {
        int x, y;
        bool step;
        int wantX, wantY;
    } rows[] = {
        {7, 5, false, 4, 4}, {3, 1, true, 4, 2},      {3, 1, false, 0, 0},
        {0, 0, true, 0, 0},  {-7, -5, false, -4, -4}, {8, 6, true, 8, 6},
    };
    Grabber g(0);
    for (const Row& r : rows) {
        // The call aligns in place, so it works on copies and the row keeps its input for the
        // failure message.
        int x = r.x, y = r.y;
        g.AlignWindowOrigin(&x, &y, r.step);
        EXPECT_EQ(x, r.wantX) << r.x << "," << r.y << " step " << r.step;
        EXPECT_EQ(y, r.wantY) << r.x << "," << r.y << " step " << r.step;
    }
    int x = 3, y = 1;
    // Sizes behave like an origin with the step flag set: 3,1 grows to 4,2 instead of vanishing.
    g.AlignWindowSize(&x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 2);
}

TEST_F(GrabberTest, WindowStepsFollowTheSelectedCamera) {
    WriteDatabase({"Lines Cam", "Coarse Cam"}, kTestCameras);
    grabber_ = Open();
    // With no camera selected yet, the steps of the base class apply. After the selection below
    // they are AlignX=16 and AlignY=8, so 37,13 is cut to 32,8.
    int x = 7, y = 5;
    grabber_->AlignWindowOrigin(&x, &y, false);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 4);

    ASSERT_EQ(grabber_->SelectCamera("Coarse Cam"), 0);
    x = 37;
    y = 13;
    grabber_->AlignWindowOrigin(&x, &y, false);
    EXPECT_EQ(x, 32);
    EXPECT_EQ(y, 8);
    x = 5;
    y = 3;
    grabber_->AlignWindowOrigin(&x, &y, true);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 8);

    // SetWindow aligns the origin without the step and the size with it, twice.
    EXPECT_EQ(grabber_->SetWindow(37, 13, 1000, 3), 0);
    EXPECT_EQ(grabber_->GetSetting(3, 0), 32);
    EXPECT_EQ(grabber_->GetSetting(4, 0), 8);
    // 1000 is cut to 62 * 16 = 992, not rounded up. The height 3 is less than one step of 8 and is
    // therefore raised to 8.
    EXPECT_EQ(grabber_->GetSetting(1, 0), 992);
    EXPECT_EQ(grabber_->GetSetting(2, 0), 8);
    EXPECT_EQ(grabber_->Settings()->Applied().SizeX, 992);
}

TEST_F(GrabberTest, SetWindowHalvesForFieldFormats) {
    OpenWithTestCameras("Lines Cam");
    // Set before SetWindow, which consults the format of channel 0 to decide whether lines are
    // counted per field.
    grabber_->Settings()->Requested().channels[0].format.AcqFormat = 1;
    EXPECT_EQ(grabber_->SetWindow(8, 20, 640, 480), 0);
    const SettingsBlock& b = grabber_->Settings()->Requested();
    // The block holds lines of one field: 20 / 2 = 10 and 480 / 2 = 240. Code reading the block
    // directly must not expect the numbers passed to SetWindow.
    EXPECT_EQ(b.StartY, 10);
    EXPECT_EQ(b.SizeY, 240);
    // kv_GetSetting counts the lines of both fields again.
    EXPECT_EQ(grabber_->GetSetting(2, 0), 480);
    EXPECT_EQ(grabber_->GetSetting(4, 0), 20);
}

TEST_F(GrabberTest, AcquisitionWindowSetsEveryChannelsFormat) {
    OpenWithTestCameras("Lines Cam");
    // With AlignX=4 and AlignY=1 the width 1001 becomes 1000 and the height 501 stays. The origin
    // is kept as given, although 10 is no multiple of 4.
    EXPECT_EQ(grabber_->SetAcqWindow(10, 7, 1001, 501), 0);
    const SettingsBlock& b = grabber_->Settings()->Applied();
    EXPECT_EQ(b.StartX, 10);
    EXPECT_EQ(b.StartY, 7);
    EXPECT_EQ(b.SizeX, 1000);
    EXPECT_EQ(b.SizeY, 501);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(b.channels[c].format.SizeX, 1000) << c;
        EXPECT_EQ(b.channels[c].format.SizeY, 501) << c;
    }
}

TEST_F(GrabberTest, AcquisitionTheBoardEndedIsNotReportedRunningAndStartsAgain) {
    OpenWithTestCameras("Lines Cam");
    int number = 0;
    ASSERT_NE(grabber_->NewMemBuffer(nullptr, 64, 8, 2, 0, &number, 0), nullptr);
    ASSERT_EQ(grabber_->Acquire(1), 0);
    EXPECT_EQ(grabber_->GetSetting(21, 0), 1);
    constexpr uint32_t kRunChannel0 = 1;
    ASSERT_EQ(App(dma_regs::kStatus) & kRunChannel0, kRunChannel0);
    // The board stops the channel on its own (as a script fault does).
    WriteApp(dma_regs::kStatus, App(dma_regs::kStatus) & ~kRunChannel0);
    // Setting 21 has to follow the run bit on the board. A state merely remembered from Acquire(1)
    // would still say 1 here.
    EXPECT_EQ(grabber_->GetSetting(21, 0), 0);
    // A start now runs the channel again instead of only changing the continuous flag.
    ASSERT_EQ(grabber_->Acquire(1), 0);
    EXPECT_EQ(App(dma_regs::kStatus) & kRunChannel0, kRunChannel0);
    EXPECT_EQ(grabber_->GetSetting(21, 0), 1);
    ASSERT_EQ(grabber_->Acquire(3), 0);
    EXPECT_EQ(grabber_->GetSetting(21, 0), 0);
}

TEST_F(GrabberTest, ChannelRegisterAddressesLieInTheSecondWindow) {
    grabber_ = Open();
    const uint64_t window = grabber_->Window(1).mapped;
    ASSERT_NE(window, 0u);
    // Channel registers are 0x100 apart, so channel 2 lies at 0x4FC + 2 * 0x100 = 0x6FC from the
    // mapped start of the window.
    EXPECT_EQ(grabber_->ChannelRegisterAddress(0), window + 0x4FC);
    EXPECT_EQ(grabber_->ChannelRegisterAddress(2), window + 0x6FC);
}

TEST_F(GrabberTest, HardwareStateGoesToTheTraceLog) {
    grabber_ = Open();
    kvtest::TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The log is expected as LogFile.txt in the working directory, so the test moves into an empty
    // directory of its own. Avoid an ASSERT before the matching chdir below: its early return
    // would leave the whole process there.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    TraceLog& log = LibraryLog();
    // LibraryLog() is shared by the process, so the level is saved here and put back after the
    // trace.
    const int32_t level = log.Level();
    log.SetLevel(3);
    grabber_->TraceHardwareState(3);
    log.SetLevel(level);
    ASSERT_EQ(chdir(cwd), 0);

    const std::string text = kvtest::ReadFile(dir.File("LogFile.txt"));
    for (const char* line :
         {"IDs:", "Base0:", "Base1:", "PCI 0x00 I2C State:", "PCI 0x14 Command/Status :",
          "App 0x280 GlobalStat:", "App 0x30 NumRegs:"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Seven texts are looked for and seven lines expected, so the trace may add nothing beyond
    // them.
    EXPECT_EQ(kvtest::SplitLines(text).size(), 7u);
}

TEST_F(GrabberTest, ClosingDeletesTheChipsBeforeTheBoardIsDetached) {
    grabber_ = Open();
    grabber_.reset();
    // board_ belongs to the simulated machine, not to the grabber, and can still be examined after
    // the reset.
    EXPECT_EQ(SimInputStageSnapshot(*board_).state.chipClosed, 1u);
    // The board opens again at once.
    EXPECT_NO_THROW(grabber_ = Open());
}

}  // namespace
