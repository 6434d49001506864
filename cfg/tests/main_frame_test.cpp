// The main window on the default simulated board, driven with the events a user's clicks
// send; results are checked through the library and the files on disk.
#include <gtest/gtest.h>
#include <kvvix716.h>
#include <unistd.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cfg_app.h"
#include "cfg_test_util.h"
#include "image_canvas.h"
#include "image_frame.h"
#include "main_frame.h"
#include "mainframe_panel.h"

using namespace cfgtest;

namespace {
// With no grabber open the name stays zero-filled, so the result is an empty string rather than a
// failure.
std::string SelectedCamera() {
    char name[255] = {};
    CGrabber* grabber = wxGetApp().Grabber();
    if (grabber) grabber->GetSelectedCamera(name, sizeof name);
    return name;
}

// Needs an open board: the grabber pointer is used without a check, so call it only after
// SelectBoard has succeeded.
int Setting(int id, int index = 0) {
    return kv_GetSetting(wxGetApp().Grabber()->Board(), static_cast<uint8_t>(id), index);
}

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as they are
// on disk.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string TestPath(const std::string& name) { return TempDir() + "/" + name; }

// Counts image windows from index 0 up to the first missing one, so windows at 0 and 2 would count
// as 1. The bound is tested before Image(n) is asked for.
int ImageCount(MainFrame* frame) {
    int n = 0;
    while (n < MainFrame::kImages && frame->Image(n)) ++n;
    return n;
}
}  // namespace

TEST_F(FrameTest, StartsWithTheBoardListedAndBoardCommandsDisabled) {
    ASSERT_NE(frame->Panel()->BoardList(), nullptr);
    ASSERT_EQ(frame->Panel()->BoardList()->GetCount(), 1u);
    // The label is the library's display name of the board with its switch number.
    KV_BOARD_IDENTIFIER record;
    int count = 0;
    ASSERT_GT(kv_GetBoardIdentifiers(&record, sizeof record, 1, &count), 0);
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
    // Whatever follows the prefix in the name is left open.
    ASSERT_EQ(std::string(record.name).rfind("K-M4K2-200A", 0), 0u) << record.name;
    EXPECT_EQ(frame->Panel()->BoardList()->GetString(0).ToStdString(),
              std::string(record.name) + " (Hex-Switch: 0)");
    EXPECT_TRUE(frame->Panel()->BoardList()->IsEnabled());
    EXPECT_FALSE(frame->Panel()->ChangeButton()->IsEnabled());
    EXPECT_EQ(frame->GetTitle(), "Grabber configuration");
    for (int id : {ID_NEW, ID_OPEN, ID_SAVE, ID_HARDWARE, ID_SETTINGS, ID_LIVE, ID_SNAP}) {
        EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(id)) << id;
        EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(id)) << id;
        // Menu and tool bar state show only the greying; the command itself must be refused as
        // well when its event is sent.
        EXPECT_FALSE(Command(*frame, id)) << id;
    }
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_ABOUT));
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}

TEST_F(FrameTest, SnapShowsExactlyTheAcquiredFrame) {
    SelectBoard(0);
    // Setting and Buffer below go through this pointer, so the test has to end here if the board
    // did not open.
    ASSERT_NE(wxGetApp().Grabber(), nullptr) << messages.All();
    EXPECT_TRUE(frame->Panel()->CameraText()->IsEnabled());
    EXPECT_EQ(frame->Panel()->CameraText()->GetValue().ToStdString(), SelectedCamera());
    ASSERT_EQ(ImageCount(frame), 1) << messages.All();
    KvImageCanvas* canvas = frame->Image(0)->Canvas();
    const int width = Setting(KV_ACQSIZEX);
    const int height = Setting(KV_ACQSIZEY);
    // At 8 bits a pixel takes one byte, which makes width * height the byte count for the fill and
    // the comparison below.
    ASSERT_EQ(Setting(KV_MEMPIXELSIZE), 8);
    EXPECT_EQ(canvas->ImageWidth(), width);
    EXPECT_EQ(canvas->ImageHeight(), height);
    EXPECT_EQ(canvas->Source(), wxGetApp().Grabber()->Buffer(0));
    EXPECT_EQ(frame->Image(0)->GetTitle(), "Image 0");
    EXPECT_EQ(frame->Image(0)->GroupName(), "Image0_1");

    // A marked buffer shows that the snap wrote the frame the view then shows.
    auto* frameBytes = static_cast<uint8_t*>(wxGetApp().Grabber()->Buffer(0));
    // Fills exactly one frame with a value that the acquisition has to overwrite.
    std::memset(frameBytes, 0xA5, size_t(width) * height);
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    const long paints = canvas->PaintCount();  // the snap's repaint comes after this
    EXPECT_EQ(kv_TestFrameCount(wxGetApp().Grabber()->Board()), 1);
    ASSERT_TRUE(WaitFor([&] { return canvas->PaintCount() > paints; })) << messages.All();
    const std::vector<uint8_t>& shown = canvas->DisplayBuffer();
    ASSERT_EQ(shown.size(), size_t(width) * height);
    // Equality alone would also hold if the view had copied the marked buffer before any
    // acquisition; the count on the next line rules that out.
    EXPECT_EQ(std::memcmp(shown.data(), frameBytes, shown.size()), 0);
    // The simulated camera's ramp repeats every 256 values, so 0xA5 turns up in about 1 of 256
    // pixels. A limit of 1 in 16 leaves room for that, yet fails if a larger part of the frame
    // still holds the mark.
    EXPECT_LT(std::count(shown.begin(), shown.end(), 0xA5), long(shown.size()) / 16);
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}

TEST_F(FrameTest, LiveRepaintsFollowTheFrameCounterAndSnapEndsIt) {
    SelectBoard(0);
    ASSERT_EQ(ImageCount(frame), 1) << messages.All();
    KvImageCanvas* canvas = frame->Image(0)->Canvas();
    const int board = wxGetApp().Grabber()->Board();
    // Live display (mode 1) polls the frame counter; repeated snap (mode 0) snaps.
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        // A fatal assertion inside the helper returns only from the helper; this wrapper ends the
        // test too.
        ASSERT_NO_FATAL_FAILURE(ChooseAcquisitionMode(*frame, mode));
        ASSERT_EQ(frame->AcquisitionMode(), mode);
        ASSERT_TRUE(Command(*frame, ID_LIVE));
        EXPECT_TRUE(frame->IsLive());
        EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_LIVE));
        EXPECT_TRUE(frame->GetToolBar()->GetToolState(ID_LIVE));
        EXPECT_FALSE(frame->Panel()->BoardList()->IsEnabled());
        // Both baselines are taken after live has started, so the checks below compare growth from
        // here and not totals.
        const int firstCount = kv_TestFrameCount(board);
        const long firstPaints = canvas->PaintCount();
        ASSERT_TRUE(WaitFor([&] { return canvas->PaintCount() >= firstPaints + 5; }, 5000));
        if (mode == 1) {
            // Continuous acquisition; not more repaints than new frames (plus an exposure).
            RunFor(300);
            EXPECT_GE(kv_TestFrameCount(board), firstCount + 5);
            // With 10 new frames at most 12 repaints are accepted; a view repainting on every
            // timer tick regardless of new frames would exceed that.
            EXPECT_LE(canvas->PaintCount() - firstPaints, kv_TestFrameCount(board) - firstCount + 2);
        } else {
            // Every tick is one single acquisition.
            EXPECT_EQ(kv_TestFrameCount(board), 1);
        }

        // Snap has to end live by itself, without a second ID_LIVE. The next pass also relies on
        // it, as it chooses a mode and starts live from the stopped state.
        ASSERT_TRUE(Command(*frame, ID_SNAP));
        EXPECT_FALSE(frame->IsLive());
        EXPECT_FALSE(frame->GetMenuBar()->IsChecked(ID_LIVE));
        EXPECT_FALSE(frame->GetToolBar()->GetToolState(ID_LIVE));
        EXPECT_FALSE(frame->AcquisitionTimer().IsRunning());
        EXPECT_TRUE(frame->Panel()->BoardList()->IsEnabled());
    }
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}

TEST_F(FrameTest, SaveAsNewOpenRunTheSavedSettingAgain) {
    SelectBoard(0);
    // A second camera is needed later, to move away from the saved one before Open.
    ASSERT_GE(frame->CameraCount(), 2);
    const std::string saved = SelectedCamera();
    ASSERT_FALSE(saved.empty());
    // A window of its own, so the file carries more than the camera.
    ASSERT_GE(kv_SetAcqWindow(wxGetApp().Grabber()->Board(), 64, 32, 512, 256), 0);
    const std::string path = TestPath("saved.dat");
    // The answer must be in place before the command, because the file is asked for while the
    // command runs.
    files.Choose(path);
    ASSERT_TRUE(Command(*frame, ID_SAVE_AS));
    ASSERT_EQ(files.Asks().size(), 1u);
    EXPECT_EQ(files.Asks()[0].caption, "Save configuration file");
    EXPECT_EQ(files.Asks()[0].defaultFile, "default.dat");
    EXPECT_EQ(files.Asks()[0].wildcard, "Configuration files (*.dat)|*.dat");
    ASSERT_TRUE(wxFileExists(path));
    EXPECT_EQ(frame->GetTitle(), "Grabber configuration [saved.dat]");
    EXPECT_FALSE(frame->IsModified());

    ASSERT_TRUE(Command(*frame, ID_NEW));
    EXPECT_EQ(frame->GetTitle(), "Grabber configuration");
    // Shows that New dropped the window set above; otherwise the checks after Open could pass
    // without the file being read.
    EXPECT_NE(Setting(KV_ACQSIZEX), 512);  // the camera's own window again

    // Another camera, then Open brings back the saved camera and window.
    std::string other;
    // Stops at the first camera whose name differs from the saved one.
    for (int i = 0; i < frame->CameraCount() && other.empty(); ++i) {
        if (frame->Camera(i).name != saved) other = frame->Camera(i).name;
    }
    {
        // The camera dialog is modal, so ChangeCamera returns only once it is answered; the
        // answerer must exist before the call.
        ModalAnswerer answer(ChooseCamera(other));
        ASSERT_TRUE(frame->ChangeCamera());
    }
    // Without a real change here, finding the saved camera after Open would prove nothing.
    ASSERT_EQ(SelectedCamera(), other);
    files.Choose(path);
    ASSERT_TRUE(Command(*frame, ID_OPEN));
    EXPECT_EQ(files.Asks().back().caption, "Open configuration file");
    EXPECT_EQ(files.Asks().back().defaultFile, "*.dat");
    EXPECT_EQ(SelectedCamera(), saved);
    EXPECT_EQ(frame->Panel()->CameraText()->GetValue().ToStdString(), saved);
    // The four window values all differ, so an origin or size stored in the wrong order would
    // show.
    EXPECT_EQ(Setting(KV_ACQORGX), 64);
    EXPECT_EQ(Setting(KV_ACQORGY), 32);
    EXPECT_EQ(Setting(KV_ACQSIZEX), 512);
    EXPECT_EQ(Setting(KV_ACQSIZEY), 256);
    // The image window is looked up again after Open, not kept in a pointer from before.
    ASSERT_EQ(ImageCount(frame), 1);
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageWidth(), 512);
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageHeight(), 256);
    EXPECT_EQ(frame->GetTitle(), "Grabber configuration [saved.dat]");

    // Another process loads the file as an application does.
    wxGetApp().SetGrabber(nullptr);
    const std::string out = TestPath("context_check.txt");
    // Single quotes keep spaces in the temporary path from splitting the shell command.
    const std::string command = std::string(CFG_CONTEXT_CHECK) + " '" + path + "' > '" + out + "'";
    // The program's output goes to a file, which is printed here if it exits with an error.
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(out);
    // Expects the camera name on one line, then x origin, y origin, width and height on the next.
    // The comparison uses the stored name, since SelectedCamera returns an empty string once the
    // grabber is gone.
    EXPECT_EQ(ReadFile(out), saved + "\n64 32 512 256\n");
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}
