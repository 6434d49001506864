// Start-up without a board list (no driver) and on a machine without boards; each runs
// in a process of its own (see the scenarios in cfg/CMakeLists.txt).
#include <gtest/gtest.h>

#include "board_table.h"
#include "cfg_app.h"
#include "cfg_test_util.h"
#include "main_frame.h"
#include "mainframe_panel.h"

using namespace cfgtest;

namespace {
void ExpectCommandsDisabled(MainFrame* frame) {
    for (int id : {ID_NEW, ID_OPEN, ID_SAVE, ID_HARDWARE, ID_SETTINGS, ID_LIVE, ID_SNAP}) {
        EXPECT_FALSE(Command(*frame, id)) << id;
    }
}

void CloseFrame(MainFrame* frame) {
    frame->Close(true);
    WaitFor([] { return wxGetApp().Frame() == nullptr; });
}
}  // namespace

// The library's own message, and no "No grabber found"; the panel stays empty.
TEST(NoDriver, ShowsTheLibrarysMessageAndAnEmptyPanel) {
    MessageLog messages;
    MainFrame* frame = wxGetApp().CreateMainFrame();
    Yield();
    ASSERT_EQ(messages.Entries().size(), 1u) << messages.All();
    EXPECT_EQ(messages.Entries()[0].caption, "CGrabber Error");
    char text[255] = {};
    kv_GetErrorCodeEx(text, sizeof text);
    EXPECT_EQ(messages.Entries()[0].message, std::string("Error 'kv_GetBoardIdentifiers' ") + text);
    EXPECT_NE(std::string(text), "");
    EXPECT_FALSE(messages.Has("No grabber found"));
    EXPECT_LT(frame->BoardCount(), 0);
    EXPECT_EQ(frame->Panel()->BoardList(), nullptr);
    EXPECT_EQ(frame->Panel()->CameraText(), nullptr);
    EXPECT_EQ(frame->Panel()->ChangeButton(), nullptr);
    ExpectCommandsDisabled(frame);
    CloseFrame(frame);
    // A failure is not remembered: the next request asks the library again.
    MessageLog again;
    EXPECT_LT(boards::Count(), 0);
    EXPECT_EQ(again.Entries().size(), 1u);
}

TEST(NoBoards, SaysNoGrabberFound) {
    MessageLog messages;
    MainFrame* frame = wxGetApp().CreateMainFrame();
    Yield();
    ASSERT_EQ(messages.Entries().size(), 1u) << messages.All();
    EXPECT_EQ(messages.Entries()[0].message, "No grabber found");
    EXPECT_EQ(messages.Entries()[0].caption, "Error");
    EXPECT_TRUE(messages.Entries()[0].style & wxICON_ERROR);
    EXPECT_EQ(frame->BoardCount(), 0);
    EXPECT_EQ(frame->Panel()->BoardList(), nullptr);
    ExpectCommandsDisabled(frame);
    KV_BOARD_IDENTIFIER record;
    EXPECT_EQ(boards::GetBoardRecord(0, &record), -1);
    CloseFrame(frame);
}
