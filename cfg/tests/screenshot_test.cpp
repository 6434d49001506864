// Takes the README's picture of the main window with an image window after a snap, when
// CFG_SCREENSHOT names the file to write (run by hand; skipped otherwise).
#include <gtest/gtest.h>
#include <wx/filename.h>

#include <cstdlib>
#include <string>

#include "cfg_app.h"
#include "cfg_test_util.h"
#include "image_frame.h"
#include "main_frame.h"

using namespace cfgtest;

TEST_F(FrameTest, ScreenshotOfTheMainWindowAfterASnap) {
    const char* path = std::getenv("CFG_SCREENSHOT");
    if (!path || !*path) GTEST_SKIP() << "CFG_SCREENSHOT not set";
    SelectBoard(0);
    ASSERT_NE(frame->Image(0), nullptr) << messages.All();
    frame->Move(20, 20);
    frame->Image(0)->Move(frame->GetRect().GetRight() + 20, 20);
    frame->Image(0)->SetClientSize(512, 400);
    ASSERT_TRUE(Command(*frame, ID_SNAP));
    RunFor(1500);
    const std::string command = "import -window root -crop 1100x520+0+0 '" + std::string(path) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(wxFileExists(path));
}
