// The main window's mends, closing and geometry, and Save Image; the library calls are the
// real ones except where a test wraps one to make the board behave otherwise.
#include <gtest/gtest.h>
#include <kvvix716.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/radiobox.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cfg_app.h"
#include "cfg_test_util.h"
#include "image_canvas.h"
#include "image_frame.h"
#include "main_frame.h"
#include "mainframe_panel.h"

using namespace cfgtest;

namespace {
// Read in binary so that the leading format bytes compare unchanged. A file that cannot be opened
// gives an empty string, not an error, so callers check the size.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Settings the wrapped library reports instead of the board's: {id, port, value}.
struct Override {
    // An override applies only when both id and port match; the first match in the list wins, and
    // every other query goes to the board.
    int id;
    int port;
    int value;
};
// These are globals because the lambdas in Wrapped() capture nothing. They outlive a single test,
// so SetUp puts them back.
std::vector<Override> overrides;
int createCalls = 0;
// Zero-based number of the CreateMemBuffer call to refuse, counted from the last reset of
// createCalls; -1 matches no call.
int failCreate = -1;
int selectCalls = 0;
bool failOpen = false;

// Starts from a default KvCalls and replaces four entries, each passing on to the real library
// unless a test asked otherwise. Only calls made through the table are affected: a test body that
// calls kv_GetSetting directly still reads the board's real value.
KvCalls Wrapped() {
    KvCalls calls;
    calls.GetSetting = [](int board, uint8_t id, int port) {
        for (const Override& o : overrides) {
            if (o.id == id && o.port == port) return o.value;
        }
        return kv_GetSetting(board, id, port);
    };
    calls.CreateMemBuffer = [](int board, uint64_t* a, int w, int h, const int* n, int pitch,
                               int code, int acqFormat, int* number) -> uint64_t* {
        // The counter goes up for refused calls too. With failCreate = 0 the first call returns
        // null, the second goes through, and createCalls ends at 2.
        if (createCalls++ == failCreate) return nullptr;
        return kv_CreateMemBuffer(board, a, w, h, n, pitch, code, acqFormat, number);
    };
    calls.OpenHWEx = [](int hex, int unused, const char* firmware, int sub, int last) {
        return failOpen ? -1 : kv_OpenHWEx(hex, unused, firmware, sub, last);
    };
    calls.SelectCamera = [](int board, const char* name) {
        ++selectCalls;
        return kv_SelectCamera(board, name);
    };
    return calls;
}

class WrappedFrameTest : public FrameTest {
protected:
    // The switches are reset before the base SetUp, so a wrapped call made during the base set-up
    // does not see values left by an earlier test.
    void SetUp() override {
        overrides.clear();
        createCalls = 0;
        failCreate = -1;
        selectCalls = 0;
        failOpen = false;
        FrameTest::SetUp();
    }
    // As a member of the fixture it is built before SetUp runs and destroyed after TearDown, so
    // the wrapped calls are in force for both.
    ScopedCalls scoped{Wrapped()};
};

// Counts from index 0 up to the first missing window, so a window behind a gap is not counted. The
// limit is tested before Image(n) is asked.
int ImageCount(MainFrame* frame) {
    int n = 0;
    while (n < MainFrame::kImages && frame->Image(n)) ++n;
    return n;
}
}  // namespace

// Ports 0 and 1 in one group: one buffer and one image window.
TEST_F(WrappedFrameTest, PortsOfOneGroupShareOneBufferAndWindow) {
    SelectBoard(0);
    ASSERT_EQ(ImageCount(frame), 1) << messages.All();
    const int group = kv_GetSetting(wxGetApp().Grabber()->Board(), KV_BUFFERSIZE, 0);
    ASSERT_GT(group, 0);
    // Port 1 now reports the same buffer size value as port 0, which puts both in one group. In
    // the next test group + 1 makes them two groups.
    overrides = {{KV_BUFFERSIZE, 1, group}};
    // SelectBoard has already made buffers; from here only those made by ID_NEW count.
    createCalls = 0;
    ASSERT_TRUE(Command(*frame, ID_NEW));
    EXPECT_EQ(createCalls, 1);
    EXPECT_EQ(ImageCount(frame), 1);
    EXPECT_EQ(wxGetApp().Grabber()->Buffer(1), nullptr);
    const int board = wxGetApp().Grabber()->Board();
    // This reads the library directly, past the override, so a non-zero size shows that port 1 is
    // really attached to the shared buffer.
    EXPECT_GT(kv_GetSetting(board, KV_BUFFERSIZE, 1), 0) << "port 1 shares the buffer";
    EXPECT_EQ(kv_GetSetting(board, KV_BUFFERSIZE, 2), 0);
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}

// The first group's buffer cannot be made: the second group's buffer is buffer 0 and its
// window shows that port's buffer.
TEST_F(WrappedFrameTest, AFailedBufferLeavesNoGap) {
    SelectBoard(0);
    const int group = kv_GetSetting(wxGetApp().Grabber()->Board(), KV_BUFFERSIZE, 0);
    overrides = {{KV_BUFFERSIZE, 1, group + 1}};
    createCalls = 0;
    // Refuses the first creation after the reset above, which is the one for port 0's group.
    failCreate = 0;
    ASSERT_TRUE(Command(*frame, ID_NEW));
    EXPECT_EQ(createCalls, 2);
    CGrabber* grabber = wxGetApp().Grabber();
    ASSERT_NE(grabber->Buffer(0), nullptr);
    EXPECT_EQ(grabber->Buffer(1), nullptr);
    // Buffer index and port number part here: buffer 0 belongs to port 1. Code that takes one for
    // the other would show the wrong port.
    EXPECT_EQ(grabber->BufferPort(0), 1);
    ASSERT_EQ(ImageCount(frame), 1);
    EXPECT_EQ(frame->Image(0)->Canvas()->Source(), grabber->Buffer(0));
    EXPECT_EQ(kv_GetSetting(grabber->Board(), KV_BUFFERSIZE, 0), 0) << "port 0 is detached";
    EXPECT_GT(kv_GetSetting(grabber->Board(), KV_BUFFERSIZE, 1), 0);
}

// A 12-bit camera acquired into 8-bit memory is shown as the 8-bit bytes the buffer holds.
TEST_F(WrappedFrameTest, DisplayCodeComesFromTheMemoryPixelSize) {
    // Set before the board is opened, so that the image window is created with the 12-bit camera
    // setting already in view. Memory 8 and camera 12 must give code 8.
    overrides = {{KV_PIXELSIZE, 0, 12}};
    SelectBoard(0);
    ASSERT_EQ(ImageCount(frame), 1);
    KvImageCanvas* canvas = frame->Image(0)->Canvas();
    ASSERT_EQ(kv_GetSetting(wxGetApp().Grabber()->Board(), KV_MEMPIXELSIZE, 0), 8);
    EXPECT_EQ(canvas->Code(), 8);
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    const long paints = canvas->PaintCount();  // the snap's repaint comes after this
    ASSERT_TRUE(WaitFor([&] { return canvas->PaintCount() > paints; }));
    const auto* bytes = static_cast<const uint8_t*>(canvas->Source());
    const std::vector<uint8_t>& shown = canvas->DisplayBuffer();
    // The size is checked first because std::equal below reads as many bytes from the buffer as
    // the display holds.
    ASSERT_EQ(shown.size(), size_t(canvas->ImageWidth()) * canvas->ImageHeight());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), bytes));
}

// Without a remembered camera (the dialog was cancelled on a board that never had one)
// the board opens without selecting any; the camera list is not read at index -1.
TEST_F(WrappedFrameTest, OpenWithoutARememberedCameraSelectsNone) {
    {
        // The answerer has to exist before the click, since the modal dialog would otherwise wait
        // for an answer that nobody gives.
        ModalAnswerer cancel([](wxDialog& dialog) { ClickButton(dialog, wxID_CANCEL); });
        ClickBoard(*frame, 0);
        ASSERT_TRUE(cancel.Done());
    }
    EXPECT_EQ(frame->Panel()->LastSelected(), -1);
    EXPECT_EQ(ImageCount(frame), 0);
    ASSERT_EQ(frame->SelectedCamera(), -1);
    CGrabber* grabber = frame->OpenGrabber(0, 0, wxEmptyString, -1);
    ASSERT_NE(grabber, nullptr);
    EXPECT_TRUE(grabber->IsOpen());
    EXPECT_EQ(selectCalls, 0);
    // The board has no camera: the library says so, and there is nothing to show.
    EXPECT_EQ(ImageCount(frame), 0);
    // Messages are allowed here, but only those reporting a library error; their number and text
    // are left open.
    for (const auto& e : messages.Entries()) EXPECT_EQ(e.caption, "CGrabber Error");
}

// A reopen left pending by the hardware dialog when no board is open any more.
TEST_F(WrappedFrameTest, PendingReopenWithoutABoardDeletesTheFileAndKeepsTheWindow) {
    SelectBoard(0);
    const std::string pending = TempDir() + "/cwxpending.dat";
    ASSERT_GE(kv_WriteSetupFile(wxGetApp().Grabber()->Board(), pending.c_str(), 1), 0);
    // Cleared only after the setup file is written, because writing it needs the open board.
    wxGetApp().SetGrabber(nullptr);  // the last open failed
    frame->OnHardwareDialogClosed(false, true, pending);
    // The call only marks the reopen as pending. The work is done later from the event loop, which
    // is why the test has to wait for the flag to drop.
    EXPECT_TRUE(frame->ReopenPending());
    ASSERT_TRUE(WaitFor([&] { return !frame->ReopenPending(); }, 2000));
    RunFor(100);
    EXPECT_FALSE(wxFileExists(pending));
    EXPECT_EQ(wxGetApp().Grabber(), nullptr);
    // The user must still be able to pick another board, while commands that need an open one stay
    // disabled.
    EXPECT_TRUE(frame->Panel()->BoardList()->IsEnabled());
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_SNAP));
}

// A pending reopen with the board open reopens it from the file, then deletes the file.
TEST_F(WrappedFrameTest, PendingReopenRunsTheFileThenDeletesIt) {
    SelectBoard(0);
    const int board = wxGetApp().Grabber()->Board();
    const int width = kv_GetSetting(board, KV_ACQSIZEX, 0);
    ASSERT_GE(kv_SetAcqWindow(board, 0, 0, width / 2, 128), 0);
    const std::string pending = TempDir() + "/cwxreopen.dat";
    ASSERT_GE(kv_WriteSetupFile(board, pending.c_str(), 1), 0);
    // The file holds half the width by 128 lines; the board is then set back to full width by 256.
    // The smaller image seen after the reopen can therefore only come from the file.
    ASSERT_GE(kv_SetAcqWindow(board, 0, 0, width, 256), 0);
    frame->OnHardwareDialogClosed(false, true, pending);
    ASSERT_TRUE(WaitFor([&] { return !frame->ReopenPending(); }, 2000));
    EXPECT_FALSE(wxFileExists(pending));
    ASSERT_EQ(ImageCount(frame), 1);
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageWidth(), width / 2);
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageHeight(), 128);
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_SNAP));
    EXPECT_FALSE(frame->IsModified());
}

// The temporary setup file must go on both paths. The first reopen succeeds and shows that the
// path works; failOpen is set only afterwards, so that just the second one fails.
TEST_F(WrappedFrameTest, TemporaryFilesAreDeletedWhenTheReopenFails) {
    SelectBoard(0);
    ASSERT_NE(frame->ReopenFromTempFile(-1), nullptr);
    EXPECT_TRUE(TempFiles("cwx").empty());
    failOpen = true;
    EXPECT_EQ(frame->ReopenFromTempFile(-1), nullptr);
    EXPECT_TRUE(TempFiles("cwx").empty());
    EXPECT_TRUE(messages.Has("Couldn't open the grabber")) << messages.All();
}

TEST_F(FrameTest, AFailedSaveKeepsTheChangeMarked) {
    SelectBoard(0);
    frame->SetModified(true);
    files.Choose("/nonexistent-dir/x.dat");
    EXPECT_FALSE(frame->SaveConfiguration(true));
    EXPECT_TRUE(frame->IsModified());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_SAVE));
    ASSERT_FALSE(messages.Entries().empty());
    EXPECT_EQ(messages.Entries()[0].caption, "CGrabber Error");
    // rfind from position 0 tests for a prefix, leaving the rest of the library's message open.
    EXPECT_EQ(messages.Entries()[0].message.rfind("Error 'kv_WriteSetupFile' ", 0), 0u);
    // The title must not take up the name of a file that was never written.
    EXPECT_EQ(frame->GetTitle(), "Grabber configuration");
}

// Save asks for a name once and then reuses it, so two saves make one question. Save As asks again
// even with a known file and no changes, and counts as handled when its dialog is cancelled.
TEST_F(FrameTest, SaveOnlyWhenModifiedSaveAsAlwaysAsks) {
    SelectBoard(0);
    EXPECT_FALSE(Command(*frame, ID_SAVE));  // disabled while unchanged
    frame->SetModified(true);
    const std::string path = TempDir() + "/save_test.dat";
    files.Choose(path);
    ASSERT_TRUE(Command(*frame, ID_SAVE));
    EXPECT_TRUE(wxFileExists(path));
    EXPECT_FALSE(frame->IsModified());
    frame->SetModified(true);
    ASSERT_TRUE(Command(*frame, ID_SAVE));  // the file is known now: no question
    EXPECT_EQ(files.Asks().size(), 1u);
    files.Cancel();
    EXPECT_TRUE(Command(*frame, ID_SAVE_AS));
    EXPECT_EQ(files.Asks().size(), 2u);
}

// Closing the window and the Exit command must both ask, and Cancel must keep the same frame
// alive. No then closes it without saving.
TEST_F(FrameTest, ClosingAModifiedSettingAsksAndCanBeCancelled) {
    frame->SetModified(true);
    messages.Answer(wxCANCEL);
    frame->Close();
    // wxWidgets destroys top-level windows later, from the event loop, so pending deletions must
    // get their chance before the frame is checked for survival.
    Yield();
    ASSERT_EQ(wxGetApp().Frame(), frame);
    messages.Answer(wxCANCEL);
    EXPECT_TRUE(Command(*frame, ID_EXIT));
    Yield();
    ASSERT_EQ(wxGetApp().Frame(), frame);
    ASSERT_EQ(messages.Entries().size(), 2u);
    for (const auto& e : messages.Entries()) {
        EXPECT_EQ(e.message, "Save changes ?");
        EXPECT_EQ(e.caption, "Configuration changed !");
        EXPECT_TRUE(e.style & wxCANCEL);
    }
    messages.Answer(wxNO);
    frame->Close();
    EXPECT_TRUE(WaitFor([] { return wxGetApp().Frame() == nullptr; }));
    // The window has been destroyed; the fixture must not keep a pointer to it.
    frame = nullptr;
}

namespace {
// Closes the main frame, runs `between` (the program is not running then) and starts a
// new main frame.
void Restart(MainFrame*& frame, const std::function<void()>& between = [] {}) {
    // The forced close cannot be vetoed, so an unsaved change does not hold up the restart.
    frame->Close(true);
    ASSERT_TRUE(WaitFor([] { return wxGetApp().Frame() == nullptr; }));
    between();
    // The frame is passed by reference, so the fixture's own pointer moves on to the new window.
    frame = wxGetApp().CreateMainFrame();
    frame->SetTeardownWait(0);
    Yield();
}

}  // namespace

TEST_F(FrameTest, GeometryAndAcquisitionModeSurviveARestart) {
    SelectBoard(0);
    // A fatal assertion inside a helper leaves only the helper; this macro makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ChooseAcquisitionMode(*frame, 1));
    EXPECT_EQ(frame->AcquisitionMode(), 1);
    frame->Move(320, 256);
    frame->SetSize(500, 400);
    // Moves arrive as events, so the position must have been recorded before the close stores it.
    // On the 1280-pixel-wide display 320 is stored as 320 / 1280 = 0.25.
    ASSERT_TRUE(WaitFor([&] { return frame->RecordedGeometry().x == 320; }));
    wxGetApp().SetGrabber(nullptr);
    Restart(frame);
    EXPECT_EQ(frame->AcquisitionMode(), 1);
    EXPECT_EQ(frame->GetPosition(), wxPoint(320, 256));
    EXPECT_EQ(frame->GetSize(), wxSize(500, 400));
    double x = 0;
    ASSERT_TRUE(wxConfigBase::Get()->Read("/MainFrame/x", &x));
    EXPECT_DOUBLE_EQ(x, 0.25);

    // Half the screen's width is pixel 640 of the 1280 of the test display.
    Restart(frame, [] {
        // Written between the two frames: the old one can no longer overwrite the values when it
        // closes, and the new one reads them as it starts.
        wxConfigBase::Get()->Write("/MainFrame/x", 0.5);
        wxConfigBase::Get()->Write("AcquisitionMode", 0L);
    });
    ASSERT_EQ(wxGetDisplaySize().x, 1280);
    EXPECT_EQ(frame->GetPosition().x, 640);
    EXPECT_EQ(frame->AcquisitionMode(), 0);
}

TEST_F(FrameTest, ImageWindowsCannotBeClosedByTheUser) {
    SelectBoard(0);
    ImageFrame* image = frame->Image(0);
    ASSERT_NE(image, nullptr);
    // An unforced Close can be vetoed and then returns false. The window also has no close box,
    // but a close request can still come by other ways, such as the window manager.
    EXPECT_FALSE(image->Close());  // the close box asks, and is refused
    Yield();
    EXPECT_EQ(frame->Image(0), image);
    EXPECT_TRUE(image->IsShown());
    EXPECT_FALSE(image->HasFlag(wxCLOSE_BOX));
}

// Each file name carries an extension that belongs to another format, so the leading bytes show
// that the filter index decides and not the name.
TEST_F(FrameTest, SaveImageWritesTheFormatOfTheChosenFilter) {
    SelectBoard(0);
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    ImageFrame* image = frame->Image(0);
    ASSERT_NE(image, nullptr);
    struct Case {
        int filter;
        const char* file;
        std::string magic;
    } cases[] = {
        {0, "as_bmp.png", "BM"},
        {1, "as_png.jpg", "\x89PNG"},
        {2, "as_jpeg.bmp", "\xFF\xD8\xFF"},
        {3, "as_pcx.png", "\x0A"},
    };
    for (const Case& c : cases) {
        const std::string path = TempDir() + "/" + c.file;
        files.Choose(path, c.filter);
        ASSERT_TRUE(Command(*image, ID_SAVE_IMAGE));
        const std::string data = ReadFile(path);
        ASSERT_GT(data.size(), c.magic.size()) << c.file;
        EXPECT_EQ(data.substr(0, c.magic.size()), c.magic) << c.file;
    }
    ASSERT_EQ(files.Asks().size(), 4u);
    EXPECT_EQ(files.Asks()[0].caption, "Select image filename");
    EXPECT_EQ(files.Asks()[0].wildcard,
              "BMP files (*.bmp)|*.bmp|PNG files (*.png)|*.png|JPEG files (*.jpg)|*.jpg|"
              "PCX files (*.pcx)|*.pcx");
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();

    // A failed write still counts as a handled command; the failure shows only as a message.
    files.Choose("/nonexistent-dir/x.png", 1);
    ASSERT_TRUE(Command(*image, ID_SAVE_IMAGE));
    ASSERT_EQ(messages.Entries().size(), 1u);
    EXPECT_EQ(messages.Entries()[0].message, "Error saving image file");
    EXPECT_EQ(messages.Entries()[0].caption, "Message");
}

// The menu command and the F1 key must each give the message, hence two entries. The key event is
// handed straight to the frame's handler, so the test does not depend on keyboard focus.
TEST_F(FrameTest, HelpWithoutABookSaysSo) {
    ASSERT_TRUE(Command(*frame, ID_HELP));
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    frame->GetEventHandler()->ProcessEvent(f1);
    ASSERT_EQ(messages.Entries().size(), 2u);
    for (const auto& e : messages.Entries()) {
        EXPECT_EQ(e.message, "Online help not available, please check installation !");
        EXPECT_EQ(e.caption, "Error");
    }
}
