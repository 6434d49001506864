// Screenshots of every dialog for review: run with CFG_SCREENSHOT_DIR set (under Xvfb, with
// ImageMagick's import); without it the test is skipped.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/notebook.h>

#include <cstdlib>
#include <string>

#include "cfg_test_util.h"
#include "hardware_dialog.h"
#include "main_frame.h"
#include "mainframe_panel.h"

namespace {

// The directory stays empty until the test body has read the environment variable, so no picture
// can be taken before that.
class Screenshots : public cfgtest::FrameTest {
protected:
    // Captures the whole root window, not one dialog, so the window wanted must be on top. A
    // failed assertion returns from this helper alone: the calling test goes on and still closes
    // its dialog.
    void Shoot(const std::string& name) {
        cfgtest::RunFor(400);  // let the window map and paint
        const std::string file = dir + "/" + name + ".png";
        const std::string command = "import -window root '" + file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(wxFileExists(file)) << file;
    }
    std::string dir;
};

TEST_F(Screenshots, EveryDialog) {
    const char* target = std::getenv("CFG_SCREENSHOT_DIR");
    // An empty value counts as unset.
    if (!target || !*target) GTEST_SKIP() << "CFG_SCREENSHOT_DIR not set";
    dir = target;
    {
        // The answerer must exist before the command, because a modal dialog holds up the command
        // until the callback closes it. The block ends its life before the next one is made.
        cfgtest::ModalAnswerer answer([&](wxDialog& d) {
            Shoot("about_no_board");
            cfgtest::ClickButton(d, wxID_CANCEL);
        });
        cfgtest::Command(*frame, ID_ABOUT);
    }
    // The board is opened only now, so that the picture above shows the box without one.
    SelectBoard(0, "Orvane OC-1024-8 FreeRun");
    {
        cfgtest::ModalAnswerer answer([&](wxDialog& d) {
            Shoot("select_camera");
            cfgtest::ClickButton(d, wxID_CANCEL);
        });
        cfgtest::ClickButton(*frame->Panel(), frame->Panel()->ChangeButton()->GetId());
    }
    ASSERT_TRUE(cfgtest::Command(*frame, ID_SNAP));
    Shoot("main_window_after_snap");
    {
        cfgtest::ModalAnswerer answer([&](wxDialog& d) {
            Shoot("about");
            cfgtest::ClickButton(d, wxID_CANCEL);
        });
        cfgtest::Command(*frame, ID_ABOUT);
    }
    {
        cfgtest::ModalAnswerer answer([&](wxDialog& d) {
            Shoot("settings");
            cfgtest::ClickButton(d, wxID_CANCEL);
        });
        cfgtest::Command(*frame, ID_SETTINGS);
    }
    ASSERT_TRUE(cfgtest::Command(*frame, ID_HARDWARE));
    CHardwareDialog* dialog = frame->HardwareDialog();
    ASSERT_NE(dialog, nullptr);
    // This dialog is modeless: the command has returned, and the test drives it through the
    // pointer.
    dialog->Raise();
    Shoot("hardware_camera_settings");
    dialog->Notebook()->SetSelection(1);
    Shoot("hardware_image_size");
    cfgtest::ClickButton(*dialog, wxID_CANCEL);
    // Lets the close and a reopen it may cause finish before the fixture is torn down.
    cfgtest::WaitFor([&] { return !frame->HardwareDialog() && !frame->ReopenPending(); });
}

}  // namespace
