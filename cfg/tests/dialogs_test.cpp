// The camera, hardware, settings and about dialogs driven as a user drives them: the real
// main frame on the simulated board, the events that clicks, typing and slider moves send,
// and the board read back through the library.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/helpdata.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "about_box.h"
#include "cfg_app.h"
#include "cfg_test_util.h"
#include "dialog_rules.h"
#include "double_text_ctrl.h"
#include "hardware_dialog.h"
#include "image_canvas.h"
#include "image_frame.h"
#include "main_frame.h"
#include "mainframe_panel.h"
#include "property_camera_settings.h"
#include "property_image_size.h"
#include "select_camera.h"
#include "settings_dialog.h"

using cfgtest::ClickButton;
using cfgtest::ModalAnswerer;
using cfgtest::RunFor;
using cfgtest::WaitFor;
using cfgtest::Yield;

namespace {

// The sensor of this camera is 1024 by 1024 as the slider test below sees it: a width of 1000
// leaves room for an X start of 24, and an X start of 100 leaves a width of 924.
constexpr const char* kAreaCamera = "Orvane OC-1024-8 FreeRun";
constexpr const char* kLineCamera = "Quilmar QL-2048 Line";
constexpr const char* kOtherCamera = "Tessaly TX-640-12";

using Page = CPropertyCameraSettings_3p;
using SizePage = CPropertyPageImageSize;

// Looks through all descendants of `parent`, so a control is found from its page or from the whole
// dialog. T may be a base class: the clock field is fetched both as wxTextCtrl and as
// CDoubleTextCtrl. An unknown id is recorded as a failure and gives null; a window of another
// class gives null too.
template <typename T>
T* Find(wxWindow* parent, int id) {
    wxWindow* window = parent->FindWindow(id);
    EXPECT_NE(window, nullptr) << "no window " << id;
    return wxDynamicCast(window, T);
}

// Typing into a field: SetValue sends the text event that typing sends.
void Type(wxWindow* parent, int id, const std::string& text) {
    // ChangeValue would set the text silently, and the page would not notice the edit. No focus
    // change is involved either, so a range check that waits for the focus to leave is not started
    // by this.
    Find<wxTextCtrl>(parent, id)->SetValue(wxString::FromUTF8(text));
}

std::string Text(wxWindow* parent, int id) {
    return Find<wxTextCtrl>(parent, id)->GetValue().utf8_string();
}

void ClickRadio(wxWindow* parent, int id, int item) {
    auto* box = Find<wxRadioBox>(parent, id);
    // SetSelection moves the mark but sends no event, so the event of a click is built and sent by
    // hand. ProcessEvent runs the handlers before it returns, so callers can check the page at
    // once.
    box->SetSelection(item);
    wxCommandEvent event(wxEVT_RADIOBOX, id);
    event.SetEventObject(box);
    event.SetInt(item);
    box->GetEventHandler()->ProcessEvent(event);
}

// Dragging a slider to `value`, as GTK reports it: the thumb position, then the change.
void DragSlider(wxWindow* parent, int id, int value) {
    auto* slider = Find<wxSlider>(parent, id);
    // The thumb is put in place first because a handler may read the control instead of the event.
    // Both events carry the requested value, even if the handler of the first has already
    // corrected the slider; a clamp therefore has to hold when it is applied twice.
    slider->SetValue(value);
    for (auto type : {wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_CHANGED}) {
        wxScrollEvent event(type, id, value, wxHORIZONTAL);
        event.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(event);
    }
}

std::string SelectedCamera(int board) {
    // Zeroed, so a call that writes nothing gives an empty name, which matches none of the cameras
    // used here.
    char name[255] = {};
    kv_GetSelectedCamera(board, name, sizeof name);
    return name;
}

// What the dialogs change on the board, read through the library.
struct BoardState {
    // ReadBoard fills these by position, so a new field needs its reading at the same place there.
    // The defaulted comparison picks it up by itself; the printing below does not.
    int clock, exposure, cycle, lineMode, frameMode, source, x, y, width, height;
    bool operator==(const BoardState&) const = default;
};

// GoogleTest prints a failed comparison through this operator. It has to stay in the namespace of
// BoardState to be found; without it the failure shows only raw bytes.
std::ostream& operator<<(std::ostream& out, const BoardState& s) {
    return out << "clock " << s.clock << " exposure " << s.exposure << " cycle " << s.cycle
               << " modes " << s.lineMode << "/" << s.frameMode << " source " << s.source
               << " window " << s.x << "," << s.y << " " << s.width << "x" << s.height;
}

BoardState ReadBoard(int board) {
    // The middle argument 1 asks for the requested value, 0 for the one that really runs.
    // Requested values are compared because they are what a dialog sets and what a cancel has to
    // bring back.
    return {kv_GetPixelClock(board, 1, 0),       kv_GetExposureTime(board, 1, 0),
            kv_GetCycleTime(board, 1, 0),        kv_GetSetting(board, KV_LINETRIGGERMODE, 0),
            kv_GetSetting(board, KV_FRAMETRIGGERMODE, 0), kv_GetSetting(board, KV_SYNCPORT, 0),
            kv_GetSetting(board, KV_ACQORGX, 0), kv_GetSetting(board, KV_ACQORGY, 0),
            kv_GetSetting(board, KV_ACQSIZEX, 0), kv_GetSetting(board, KV_ACQSIZEY, 0)};
}

// The usual order in a test is OpenBoard, OpenHardware, edits, a click that closes the dialog,
// then WaitClosed before the board, the frame or the files are looked at again.
class DialogsTest : public cfgtest::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Taken after the base class has built the frame, so files that exist by then do not count
        // as left behind. The empty prefix matches every name.
        tempBefore = cfgtest::TempFiles("");
    }

    void OpenBoard(const std::string& camera = kAreaCamera) {
        // The asserts below leave only this helper, not the test that called it. The last one asks
        // the library for the camera, so a choice that changed only the window would not pass.
        SelectBoard(0, camera);
        ASSERT_NE(frame->Grabber(), nullptr);
        ASSERT_TRUE(frame->Grabber()->IsOpen());
        ASSERT_EQ(SelectedCamera(Board()), camera);
    }

    // Gives -1 while there is no grabber. After a dialog has closed the tests ask again instead of
    // keeping an old number, because the close may have reopened the board.
    int Board() const { return frame->Grabber() ? frame->Grabber()->Board() : -1; }

    CHardwareDialog* OpenHardware() {
        // The hardware dialog is not modal: the command returns and the test goes on working with
        // the open dialog. Only EXPECT is possible here, since ASSERT needs a function without a
        // result, so callers assert the pointer themselves. The pointer is good only until the
        // dialog closes.
        EXPECT_TRUE(cfgtest::Command(*frame, ID_HARDWARE));
        Yield();
        CHardwareDialog* dialog = frame->HardwareDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // The dialog has gone and a reopen it left behind has run.
    void WaitClosed() {
        // Both conditions are needed. The dialog can be gone while the reopen it asked for is
        // still waiting, and a board read in between would show a state that does not last.
        ASSERT_TRUE(WaitFor([&] { return !frame->HardwareDialog() && !frame->ReopenPending(); }))
            << messages.All();
        // Gives work queued at the end of the close, such as pending deletes, a turn of the event
        // loop before the test goes on.
        RunFor(60);
    }

    std::vector<std::string> tempBefore;
};

// ---- camera dialog ---------------------------------------------------------------------

TEST_F(DialogsTest, CameraDialogPreselectsTheBoardsCameraOrTheFirst) {
    CSelectCamera dialog(frame, "Select a camera");
    EXPECT_EQ(dialog.GetTitle(), "Select a camera");
    // The dialog is filled without being shown, which is enough to check the preselection. A name
    // that is in the list selects its index, here 1 for "Beta".
    dialog.Fill({"Alpha", "Beta", "Gamma"}, "Beta");
    EXPECT_EQ(dialog.Combo()->GetStringSelection(), "Beta");
    EXPECT_EQ(dialog.SelectedCameraIndex(), 1);
    dialog.Fill({"Alpha", "Beta", "Gamma"}, "Not in the list");
    // Still three entries after the second Fill, not six: the list is replaced, not extended. An
    // unknown name falls back to index 0.
    EXPECT_EQ(dialog.Combo()->GetCount(), 3u);
    EXPECT_EQ(dialog.Combo()->GetStringSelection(), "Alpha");
    EXPECT_EQ(dialog.SelectedCameraIndex(), 0);

    // Through the main window: the camera the board runs comes up selected.
    OpenBoard(kOtherCamera);
    std::string shown;
    // The answerer must exist before the click. The click opens a modal dialog and does not return
    // until that dialog ends, so nothing written after it could answer. What the dialog showed is
    // kept in `shown`, to be compared once it has closed.
    ModalAnswerer answer([&](wxDialog& d) {
        shown = Find<wxComboBox>(&d, CSelectCamera::kComboId)->GetStringSelection().utf8_string();
        ClickButton(d, wxID_CANCEL);
    });
    ClickButton(*frame->Panel(), frame->Panel()->ChangeButton()->GetId());
    EXPECT_TRUE(answer.Done());
    EXPECT_EQ(shown, kOtherCamera);
}

TEST_F(DialogsTest, CameraDialogCancelKeepsTheCameraAndOkReopensWithTheNewOne) {
    OpenBoard(kAreaCamera);
    const int boardBefore = Board();
    {
        // Each answerer acts on one dialog, so the two rounds have their own blocks and the first
        // is destroyed before the second is made.
        ModalAnswerer answer([](wxDialog& d) {
            auto* combo = Find<wxComboBox>(&d, CSelectCamera::kComboId);
            // The other camera is really selected before Cancel, so the test shows that a changed
            // choice is dropped and not merely that an untouched one stays. The `true` makes the
            // search case sensitive.
            combo->SetSelection(combo->FindString(kOtherCamera, true));
            ClickButton(d, wxID_CANCEL);
        });
        ClickButton(*frame->Panel(), frame->Panel()->ChangeButton()->GetId());
        ASSERT_TRUE(answer.Done());
    }
    EXPECT_EQ(Board(), boardBefore);
    EXPECT_EQ(SelectedCamera(Board()), kAreaCamera);

    {
        ModalAnswerer answer(cfgtest::ChooseCamera(kOtherCamera));
        ClickButton(*frame->Panel(), frame->Panel()->ChangeButton()->GetId());
        ASSERT_TRUE(answer.Done());
    }
    // Checked straight after the click without running the event loop, so the reopen with the new
    // camera has to be complete when the button's handler returns.
    ASSERT_TRUE(frame->Grabber() && frame->Grabber()->IsOpen()) << messages.All();
    EXPECT_EQ(SelectedCamera(Board()), kOtherCamera);
    ASSERT_NE(frame->Image(0), nullptr);
    // The first check shows that the image window and the board agree, the second that they agree
    // on the width of the new camera.
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageWidth(), kv_GetSetting(Board(), KV_ACQSIZEX, 0));
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageWidth(), 640);
}

// ---- hardware dialog: camera settings page -------------------------------------------------

TEST_F(DialogsTest, HardwareDialogShowsTheBoardsValuesAndKeepsABackup) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitle(), "Hardware Settings");
    auto* book = Find<wxNotebook>(dialog, CHardwareDialog::kNotebookId);
    ASSERT_EQ(book->GetPageCount(), 2u);
    EXPECT_EQ(book->GetPageText(0), "Cam. settings");
    EXPECT_EQ(book->GetPageText(1), "Size");
    EXPECT_FALSE(Find<wxButton>(dialog, CHardwareDialog::kApplyId)->IsEnabled());
    EXPECT_EQ(Find<wxButton>(dialog, CHardwareDialog::kOkId)->GetLabel(), "&Ok");
    EXPECT_EQ(Find<wxButton>(dialog, CHardwareDialog::kHelpId)->GetLabel(), "&Help");

    // The backup is a file of the board's setting in the temporary directory.
    ASSERT_FALSE(dialog->BackupFile().empty());
    // Exactly one file with this prefix exists while the dialog is open, so opening it makes one
    // backup and not one for each page.
    EXPECT_EQ(cfgtest::TempFiles("cwx").size(), 1u);
    EXPECT_EQ(wxFileName(dialog->BackupFile()).GetPath(), wxString(cfgtest::TempDir()));

    const int board = Board();
    auto* page = dialog->Page(0);
    // The library counts in Hz and the page in MHz: 40000000 is shown as 40. The argument 1
    // belongs to the editable field, 0 to the field beside it that shows what really runs.
    EXPECT_EQ(Text(page, Page::kClockId), FormatClockMHz(kv_GetPixelClock(board, 1, 0) / 1e6));
    EXPECT_EQ(Text(page, Page::kClockNowId), FormatClockMHz(kv_GetPixelClock(board, 0, 0) / 1e6));
    EXPECT_EQ(Text(page, Page::kExposureId), std::to_string(kv_GetExposureTime(board, 1, 0)));
    EXPECT_EQ(Text(page, Page::kExposureNowId), std::to_string(kv_GetExposureTime(board, 0, 0)));
    EXPECT_EQ(Text(page, Page::kCycleId), std::to_string(kv_GetCycleTime(board, 1, 0)));
    EXPECT_EQ(Text(page, Page::kCycleNowId), std::to_string(kv_GetCycleTime(board, 0, 0)));
    // Radio items count from 0 and the library's modes from 1, so External is item 1 on the page
    // and mode 2 on the board.
    EXPECT_EQ(Find<wxRadioBox>(page, Page::kFrameTriggerId)->GetSelection(),
              kv_GetSetting(board, KV_FRAMETRIGGERMODE, 0) - 1);
    // The trigger sources have no such fixed offset; their order comes from a table, in which
    // input 1 for example stands at position 4.
    EXPECT_EQ(Find<wxRadioBox>(page, Page::kSourceId)->GetSelection(),
              TriggerSourceTable::PositionOf(kv_GetSetting(board, KV_SYNCPORT, 0)));
    // The clock range of the selected camera's record.
    auto* clock = Find<CDoubleTextCtrl>(page, Page::kClockId);
    // These limits lie one percent on either side of 40 MHz. They must come from the camera's
    // record, because the range messages checked further down quote them.
    EXPECT_DOUBLE_EQ(clock->Minimum(), 39.6);
    EXPECT_DOUBLE_EQ(clock->Maximum(), 40.4);
    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
}

TEST_F(DialogsTest, ClockWithinAHundredthIsNoChangeARealChangeEnablesApplyAndApplySetsTheBoard) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    auto* page = dialog->Page(0);
    auto* apply = Find<wxButton>(dialog, CHardwareDialog::kApplyId);

    // First 40.00 applied, then 40.004 typed: no change, the board is not touched.
    Type(page, Page::kClockId, "40.00");
    ClickButton(*dialog, CHardwareDialog::kApplyId);
    ASSERT_EQ(kv_GetPixelClock(Board(), 1, 0), 40000000);
    // 40.004 lies 0.004 from the applied value, less than the hundredth that counts as a change.
    // The page stays unmodified, and the click on Apply must leave the board at 40000000.
    Type(page, Page::kClockId, "40.004");
    EXPECT_FALSE(page->IsModified());
    ClickButton(*dialog, CHardwareDialog::kApplyId);
    EXPECT_EQ(kv_GetPixelClock(Board(), 1, 0), 40000000);

    // A real change of every value of the page.
    EXPECT_FALSE(apply->IsEnabled());
    Type(page, Page::kClockId, "40.25");
    EXPECT_TRUE(apply->IsEnabled());
    EXPECT_TRUE(page->IsModified());
    Type(page, Page::kExposureId, "5000");
    Type(page, Page::kCycleId, "30000");
    // The trigger mode comes before the source: with a camera of this kind the inputs can be
    // chosen only once the frame trigger is External.
    ClickRadio(page, Page::kFrameTriggerId, 1);  // External
    ClickRadio(page, Page::kSourceId, 4);        // "Trigin OPT 1 (16 pos.)": input 1
    ClickButton(*dialog, CHardwareDialog::kApplyId);
    EXPECT_FALSE(apply->IsEnabled());

    const int board = Board();
    // MHz typed, Hz on the board: 40.25 becomes 40250000.
    EXPECT_EQ(kv_GetPixelClock(board, 1, 0), 40250000);
    EXPECT_EQ(kv_GetExposureTime(board, 1, 0), 5000);
    EXPECT_EQ(kv_GetCycleTime(board, 1, 0), 30000);
    EXPECT_EQ(kv_GetSetting(board, KV_FRAMETRIGGERMODE, 0), 2);
    // The line trigger was not touched and stays at mode 1, which is the radio item Auto.
    EXPECT_EQ(kv_GetSetting(board, KV_LINETRIGGERMODE, 0), 1);
    EXPECT_EQ(kv_GetSetting(board, KV_SYNCPORT, 0), 1);
    // The page shows what the board read back, both what was asked and what runs.
    EXPECT_EQ(Text(page, Page::kClockId), FormatClockMHz(kv_GetPixelClock(board, 1, 0) / 1e6));
    EXPECT_EQ(Text(page, Page::kClockNowId), FormatClockMHz(kv_GetPixelClock(board, 0, 0) / 1e6));
    EXPECT_EQ(Text(page, Page::kExposureNowId), std::to_string(kv_GetExposureTime(board, 0, 0)));
    EXPECT_EQ(Text(page, Page::kCycleNowId), std::to_string(kv_GetCycleTime(board, 0, 0)));
    // The values read back are the new starting point for later edits, so the page counts as
    // unmodified although it differs from what it showed when it was opened.
    EXPECT_FALSE(page->IsModified());

    ClickButton(*dialog, CHardwareDialog::kOkId);
    WaitClosed();
    EXPECT_TRUE(frame->IsModified()) << "applied changes mark the setting as modified";
    EXPECT_EQ(kv_GetPixelClock(Board(), 1, 0), 40250000);
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}

TEST_F(DialogsTest, TriggerSourceRadioMapsBothWaysToTheLibrarysInputs) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    auto* page = dialog->Page(0);
    ClickRadio(page, Page::kFrameTriggerId, 1);  // External: every input may be chosen
    // The index is the radio position, the value is the library's input: position 0 is input 2 and
    // position 4 is input 1. Each input from 0 to 5 occurs once, so the way back from the board is
    // unique.
    const int valueOfPosition[] = {2, 3, 4, 0, 1, 5};
    for (int position = 0; position < 6; ++position) {
        ClickRadio(page, Page::kSourceId, position);
        ClickButton(*dialog, CHardwareDialog::kApplyId);
        EXPECT_EQ(kv_GetSetting(Board(), KV_SYNCPORT, 0), valueOfPosition[position])
            << "position " << position;
        // Read back from the board: the same position again.
        page->ReadValues();
        EXPECT_EQ(Find<wxRadioBox>(page, Page::kSourceId)->GetSelection(), position);
    }
    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
}

TEST_F(DialogsTest, TriggerControlsEnableByCameraKindAndModes) {
    struct Case {
        // A `lineItem` of -1 leaves the line trigger alone, as the area camera has its box
        // disabled. `inputs` stands for source positions 0 to 4 and `fifth` for position 5. In
        // these rows the inputs open once a trigger leaves Auto, and position 5 closes again when
        // line and frame are both External.
        const char* camera;
        int lineItem, frameItem;  // radio items: 0 Auto, 1 External, 2 Soft
        bool lineBox, inputs, fifth;
    } cases[] = {
        {kAreaCamera, -1, 0, false, false, false},
        {kAreaCamera, -1, 1, false, true, true},
        {kLineCamera, 0, 0, true, false, false},
        {kLineCamera, 1, 0, true, true, true},
        {kLineCamera, 1, 1, true, true, false},
        {kLineCamera, 2, 1, true, true, true},
    };
    std::string camera;
    CHardwareDialog* dialog = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.camera << " line " << c.lineItem << " frame "
                                        << c.frameItem);
        // Rows of one camera stand together and share one open dialog, so each row also starts
        // from the modes the row before it left. A new camera needs the dialog closed and opened
        // again. The first camera is chosen through the board list, later ones through the Change
        // button.
        if (camera != c.camera) {
            if (dialog) {
                ClickButton(*dialog, wxID_CANCEL);
                WaitClosed();
            }
            if (camera.empty()) {
                OpenBoard(c.camera);
            } else {
                ModalAnswerer answer(cfgtest::ChooseCamera(c.camera));
                ClickButton(*frame->Panel(), frame->Panel()->ChangeButton()->GetId());
            }
            camera = c.camera;
            dialog = OpenHardware();
            ASSERT_NE(dialog, nullptr);
        }
        auto* page = dialog->Page(0);
        if (c.lineItem >= 0) ClickRadio(page, Page::kLineTriggerId, c.lineItem);
        ClickRadio(page, Page::kFrameTriggerId, c.frameItem);
        auto* line = Find<wxRadioBox>(page, Page::kLineTriggerId);
        auto* source = Find<wxRadioBox>(page, Page::kSourceId);
        EXPECT_EQ(line->IsEnabled(), c.lineBox);
        // Items are checked one by one because the box as a whole can be enabled while a single
        // item is not.
        for (unsigned p = 0; p < 5; ++p) EXPECT_EQ(source->IsItemEnabled(p), c.inputs) << p;
        EXPECT_EQ(source->IsItemEnabled(5), c.fifth);
    }
    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
}

TEST_F(DialogsTest, OutOfRangeClockShowsOneMessageAndTheDialogStaysUsable) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    auto* page = dialog->Page(0);
    auto* clock = Find<CDoubleTextCtrl>(page, Page::kClockId);
    auto* exposure = Find<wxTextCtrl>(page, Page::kExposureId);
    // The test checks later that the focus comes back to the field, so the field must first really
    // have it. The focus arrives through the event loop, hence the wait of up to one second.
    dialog->Raise();
    clock->SetFocus();
    WaitFor([&] { return wxWindow::FindFocus() == clock; }, 1000);
    Type(page, Page::kClockId, "45");
    // The focus leaves the field as a click into the next field moves it.
    exposure->SetFocus();
    // SetFocus may bring a focus event of its own, so the field can hear of one departure twice.
    // Exactly one message has to come of it.
    wxFocusEvent lost(wxEVT_KILL_FOCUS, clock->GetId());
    lost.SetEventObject(clock);
    lost.SetWindow(exposure);
    clock->GetEventHandler()->ProcessEvent(lost);
    // Long enough for a delayed message and the return of the focus, and for a repeated message to
    // show up if there were one.
    RunFor(500);
    // Picks the range messages out of the log by caption, so other messages do not disturb the
    // count. The log is read anew at each call.
    const auto rangeMessages = [&] {
        std::vector<cfgtest::MessageLog::Entry> found;
        for (const auto& e : messages.Entries())
            if (e.caption == "Invalid value") found.push_back(e);
        return found;
    };
    ASSERT_EQ(rangeMessages().size(), 1u) << messages.All();
    EXPECT_EQ(rangeMessages()[0].message, "Value out of range [39.60, 40.40]");
    // The style holds several flags in one number, so only the icon bit is tested.
    EXPECT_TRUE(rangeMessages()[0].style & wxICON_ERROR);
    EXPECT_EQ(wxWindow::FindFocus(), clock) << "the field has the focus back";

    // Still usable: a valid value goes to the board, no further message comes up.
    Type(page, Page::kClockId, "39.80");
    ClickButton(*dialog, CHardwareDialog::kApplyId);
    RunFor(200);
    EXPECT_EQ(kv_GetPixelClock(Board(), 1, 0), 39800000);
    EXPECT_EQ(rangeMessages().size(), 1u) << messages.All();
    ClickButton(*dialog, CHardwareDialog::kOkId);
    WaitClosed();
}

// A value that does not fit, followed at once by Apply or OK (no focus change in between):
// the range message, nothing goes to the board, the dialog stays open with the focus on
// the field.
TEST_F(DialogsTest, ApplyAndOkRefuseAValueThatDoesNotFitWithTheRangeMessage) {
    OpenBoard();
    // `typed` goes into `field` and `button` is clicked at once. The cases cover a clock above its
    // range, whole numbers beyond 2147483647, the largest 32 bit int, and an empty text, which is
    // refused with the same message as a number that is too large.
    struct Case {
        int field;
        const char* typed;
        int button;
        const char* message;
    } cases[] = {
        {Page::kClockId, "4000", CHardwareDialog::kApplyId, "Value out of range [39.60, 40.40]"},
        {Page::kClockId, "45", CHardwareDialog::kOkId, "Value out of range [39.60, 40.40]"},
        {Page::kExposureId, "99999999999", CHardwareDialog::kApplyId,
         "Value out of range [0.00 , 2147483647.00]"},
        {Page::kCycleId, "99999999999", CHardwareDialog::kOkId,
         "Value out of range [0.00 , 2147483647.00]"},
        {Page::kExposureId, "", CHardwareDialog::kOkId, "Value out of range [0.00 , 2147483647.00]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " then " + std::to_string(c.button));
        CHardwareDialog* dialog = OpenHardware();
        ASSERT_NE(dialog, nullptr);
        // On the size page the Apply must bring the camera page to the front for the focus.
        dialog->Notebook()->SetSelection(1);
        Yield();
        // Read with the dialog open and before the typing, so the later comparison covers exactly
        // what the refused click did.
        const BoardState before = ReadBoard(Board());
        // The log keeps growing over all the cases, so each one counts from here.
        const size_t seen = messages.Entries().size();
        Type(dialog->Page(0), c.field, c.typed);
        ClickButton(*dialog, c.button);
        RunFor(300);
        ASSERT_EQ(messages.Entries().size(), seen + 1) << messages.All();
        EXPECT_EQ(messages.Entries().back().message, c.message);
        EXPECT_EQ(messages.Entries().back().caption, "Invalid value");
        EXPECT_EQ(ReadBoard(Board()), before);
        // The same pointer as before, so the dialog was not closed and opened anew.
        EXPECT_EQ(frame->HardwareDialog(), dialog) << "the dialog stays open";
        EXPECT_EQ(dialog->Notebook()->GetSelection(), 0);
        EXPECT_EQ(wxWindow::FindFocus(), dialog->Page(0)->FindWindow(c.field));
        EXPECT_EQ(Text(dialog->Page(0), c.field), c.typed) << "the typed text stays";
        ClickButton(*dialog, wxID_CANCEL);
        WaitClosed();
        // The value that does not fit is still in the field when Cancel is clicked. Cancel must
        // not check it, or a second message would come up.
        EXPECT_EQ(messages.Entries().size(), seen + 1) << messages.All();
    }
}

// ---- hardware dialog: image size page ------------------------------------------------------

TEST_F(DialogsTest, SlidersStepAndClampAsAUserDragsThem) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    auto* book = dialog->Notebook();
    book->SetSelection(1);
    Yield();
    auto* page = dialog->Page(1);
    // The steps form one sequence, each starting from what the one before it left. X start 100 is
    // held to 24 while the width is 1000 (1024 - 1000) but accepted once the width is 512. After
    // that a width of 1000 is held to 924 (1024 - 100). Values are also fitted to a grid: width
    // 1001 becomes 1000, width 2 becomes 4, height 1 becomes 2. Changing the order of the rows
    // changes the expected values.
    struct Step {
        int slider, to;
        int text;
        int want;
    } steps[] = {
        {SizePage::kXStartSliderId, 0, SizePage::kXStartTextId, 0},
        {SizePage::kWidthSliderId, 1001, SizePage::kWidthTextId, 1000},
        {SizePage::kXStartSliderId, 100, SizePage::kXStartTextId, 24},  // width 1000 fits
        {SizePage::kWidthSliderId, 512, SizePage::kWidthTextId, 512},
        {SizePage::kXStartSliderId, 100, SizePage::kXStartTextId, 100},
        {SizePage::kWidthSliderId, 1000, SizePage::kWidthTextId, 924},
        {SizePage::kWidthSliderId, 2, SizePage::kWidthTextId, 4},
        {SizePage::kYStartSliderId, 0, SizePage::kYStartTextId, 0},
        {SizePage::kHeightSliderId, 1001, SizePage::kHeightTextId, 1000},
        {SizePage::kHeightSliderId, 1, SizePage::kHeightTextId, 2},
        {SizePage::kYStartSliderId, 101, SizePage::kYStartTextId, 100},
        {SizePage::kHeightSliderId, 1000, SizePage::kHeightTextId, 924},
    };
    for (const auto& s : steps) {
        DragSlider(page, s.slider, s.to);
        EXPECT_EQ(Text(page, s.text), std::to_string(s.want)) << "slider " << s.slider << " to " << s.to;
        // The slider itself must move to the corrected value as well; otherwise the thumb and the
        // text would show different sizes.
        EXPECT_EQ(Find<wxSlider>(page, s.slider)->GetValue(), s.want);
    }
    EXPECT_TRUE(Find<wxButton>(dialog, CHardwareDialog::kApplyId)->IsEnabled());
    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
}

TEST_F(DialogsTest, ImageSizeApplyGivesTheNextSnapTheNewWindowOfTheCamera) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    dialog->Notebook()->SetSelection(1);
    Yield();
    auto* page = dialog->Page(1);
    // The size is reduced before the start is moved. With a window as large as the sensor there
    // would be no room, and the start would be held at 0.
    DragSlider(page, SizePage::kWidthSliderId, 500);
    DragSlider(page, SizePage::kXStartSliderId, 100);
    DragSlider(page, SizePage::kHeightSliderId, 300);
    // An odd line is asked for on purpose; the board is expected to get 50.
    DragSlider(page, SizePage::kYStartSliderId, 51);
    // OK without an Apply before it, so OK has to bring the changes to the board by itself.
    ClickButton(*dialog, CHardwareDialog::kOkId);
    WaitClosed();
    ASSERT_TRUE(frame->Grabber() && frame->Grabber()->IsOpen()) << messages.All();
    const int board = Board();
    EXPECT_EQ(kv_GetSetting(board, KV_ACQORGX, 0), 100);
    EXPECT_EQ(kv_GetSetting(board, KV_ACQORGY, 0), 50);
    EXPECT_EQ(kv_GetSetting(board, KV_ACQSIZEX, 0), 500);
    EXPECT_EQ(kv_GetSetting(board, KV_ACQSIZEY, 0), 300);

    ASSERT_TRUE(cfgtest::Command(*frame, ID_SNAP));
    Yield();
    ASSERT_NE(frame->Image(0), nullptr);
    KvImageCanvas* canvas = frame->Image(0)->Canvas();
    ASSERT_EQ(canvas->ImageWidth(), 500);
    ASSERT_EQ(canvas->ImageHeight(), 300);
    // The camera's diagonal ramp (x + y + n) mod 256 at sensor position (100 + i, 50 + j),
    // the frame number n stamped into the first four pixels.
    const auto* pixels = static_cast<const uint8_t*>(canvas->Source());
    ASSERT_NE(pixels, nullptr);
    uint32_t n = 0;
    // Copied bytewise, since a byte buffer need not be aligned for a 32 bit read.
    std::memcpy(&n, pixels, 4);
    int wrong = 0;
    for (int j = 0; j < 300; ++j) {
        // The first row starts at pixel 4, because the four before it hold the frame number
        // instead of the ramp.
        for (int i = (j == 0 ? 4 : 0); i < 500; ++i) {
            // The cast does the modulo. With n = 3, pixel (200, 100) should be 100 + 200 + 50 +
            // 100 + 3 = 453, which is 197 as a byte. A window taken at another place of the sensor
            // would shift the ramp and show here. Wrong pixels are counted, so a bad image gives
            // one failure and not thousands.
            if (pixels[j * 500 + i] != static_cast<uint8_t>(100 + i + 50 + j + n)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "frame " << n;
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
}

TEST_F(DialogsTest, SizePageRereadsTheBoardWhenItComesToTheFront) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    auto* page = dialog->Page(1);
    EXPECT_EQ(Text(page, SizePage::kWidthTextId),
              std::to_string(kv_GetSetting(Board(), KV_ACQSIZEX, 0)));
    // Changed behind the page's back.
    ASSERT_EQ(kv_SetAcqWindow(Board(), 8, 4, 256, 128), 0);
    // SetSelection sends the page change events that a click on the tab sends; ChangeSelection
    // would not, and the page would have no occasion to read the board.
    dialog->Notebook()->SetSelection(1);
    Yield();
    EXPECT_EQ(Text(page, SizePage::kXStartTextId), "8");
    EXPECT_EQ(Text(page, SizePage::kYStartTextId), "4");
    EXPECT_EQ(Text(page, SizePage::kWidthTextId), "256");
    EXPECT_EQ(Text(page, SizePage::kHeightTextId), "128");
    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
}

// ---- hardware dialog: closing paths, backup and temporary files ---------------------------

TEST_F(DialogsTest, CancelAfterApplyReturnsTheBoardToTheSettingBeforeTheDialog) {
    OpenBoard();
    // Read before the dialog opens, which is the state that its backup has to bring back.
    const BoardState before = ReadBoard(Board());
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    auto* page = dialog->Page(0);
    Type(page, Page::kClockId, "40.30");
    Type(page, Page::kExposureId, "7000");
    ClickRadio(page, Page::kFrameTriggerId, 1);
    dialog->Notebook()->SetSelection(1);
    Yield();
    DragSlider(dialog->Page(1), SizePage::kWidthSliderId, 640);
    ClickButton(*dialog, CHardwareDialog::kApplyId);
    const BoardState applied = ReadBoard(Board());
    // Makes sure that Apply really changed the board; otherwise the comparison after Cancel would
    // hold without anything being restored.
    ASSERT_NE(applied, before);
    EXPECT_EQ(applied.width, 640);
    EXPECT_EQ(applied.clock, 40300000);

    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
    ASSERT_TRUE(frame->Grabber() && frame->Grabber()->IsOpen()) << messages.All();
    EXPECT_EQ(ReadBoard(Board()), before);
    EXPECT_FALSE(frame->IsModified()) << "cancelled: nothing changed";
    ASSERT_NE(frame->Image(0), nullptr);
    // The image window has to follow the board back to the old width too, not stay at 640.
    EXPECT_EQ(frame->Image(0)->Canvas()->ImageWidth(), before.width);
}

enum class Path { Ok, ApplyOk, ApplyCancel, Cancel, Close, Escape };

class DialogPaths : public DialogsTest, public testing::WithParamInterface<Path> {};

TEST_P(DialogPaths, NoBackupOrTemporaryFileIsLeft) {
    OpenBoard();
    const Path path = GetParam();
    const int heightBefore = kv_GetSetting(Board(), KV_ACQSIZEY, 0);
    // The checks at the end tell a kept height from a restored one by the number 600, so the
    // camera must not start with it.
    ASSERT_NE(heightBefore, 600);
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    ASSERT_FALSE(dialog->BackupFile().empty());
    const bool apply = path == Path::ApplyOk || path == Path::ApplyCancel;
    if (apply) {
        Type(dialog->Page(0), Page::kExposureId, "6000");
        dialog->Notebook()->SetSelection(1);
        Yield();
        DragSlider(dialog->Page(1), SizePage::kHeightSliderId, 600);  // needs a reopen
        ClickButton(*dialog, CHardwareDialog::kApplyId);
        ASSERT_EQ(kv_GetSetting(Board(), KV_ACQSIZEY, 0), 600);
    }
    switch (path) {
        case Path::Ok:
        case Path::ApplyOk: ClickButton(*dialog, CHardwareDialog::kOkId); break;
        case Path::ApplyCancel:
        case Path::Cancel: ClickButton(*dialog, wxID_CANCEL); break;
        // Goes through the close event, as the close button of the window frame does.
        case Path::Close: dialog->Close(); break;
        case Path::Escape: {
            // Dialogs see Escape as a char hook event, before the control with the focus gets the
            // key, so the event is sent to the dialog itself.
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_ESCAPE;
            key.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(key);
            break;
        }
    }
    WaitClosed();
    // Compares the whole temporary directory and not just the backup's prefix, so a leftover under
    // another name is found too.
    EXPECT_EQ(cfgtest::TempFiles(""), tempBefore);
    ASSERT_TRUE(frame->Grabber() && frame->Grabber()->IsOpen()) << messages.All();
    const int height = kv_GetSetting(Board(), KV_ACQSIZEY, 0);
    // Only ApplyOk keeps the 600 lines. ApplyCancel also had them on the board and must give them
    // back, and the paths without Apply never set them. The modified mark checked next follows the
    // same rule: a plain OK without an edit leaves it unset.
    EXPECT_EQ(height, path == Path::ApplyOk ? 600 : heightBefore);
    EXPECT_EQ(frame->IsModified(), path == Path::ApplyOk);
    // The main window's commands are back.
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_HARDWARE));
}

// A new value of Path runs only when it is listed here, and it needs its own case in the switch
// above.
INSTANTIATE_TEST_SUITE_P(Closing, DialogPaths,
                         testing::Values(Path::Ok, Path::ApplyOk, Path::ApplyCancel, Path::Cancel,
                                         Path::Close, Path::Escape));

TEST_F(DialogsTest, HelpButtonAndF1ReachTheHelp) {
    OpenBoard();
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    // The test program has no help book of its own name: each request says so once.
    const auto helpRequests = [&] {
        int n = 0;
        for (const auto& e : messages.Entries())
            n += e.message == "Online help not available, please check installation !";
        return n;
    };
    ClickButton(*dialog, CHardwareDialog::kHelpId);
    EXPECT_EQ(helpRequests(), 1) << messages.All();
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    f1.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(f1);
    EXPECT_EQ(helpRequests(), 2) << messages.All();
    wxKeyEvent other(wxEVT_CHAR_HOOK);
    other.m_keyCode = 'A';
    other.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(other);
    EXPECT_EQ(helpRequests(), 2) << "other keys pass on";
    // A request for help must leave the dialog open, and the same one.
    EXPECT_EQ(frame->HardwareDialog(), dialog);
    ClickButton(*dialog, wxID_CANCEL);
    WaitClosed();
}

// ---- settings dialog and about box -----------------------------------------------------

TEST_F(DialogsTest, SettingsDialogShowsTheModeAndOkTakesTheChoice) {
    OpenBoard();
    const int before = frame->AcquisitionMode();
    int shown = -1;
    {
        ModalAnswerer answer([&](wxDialog& d) {
            shown = Find<wxRadioBox>(&d, CSettingsDialog::kModeBoxId)->GetSelection();
            // The two modes are 0 and 1, so 1 - before is always the other one. Both rounds make
            // the same choice and differ only in the button that ends the dialog.
            ClickRadio(&d, CSettingsDialog::kModeBoxId, 1 - before);
            ClickButton(d, wxID_CANCEL);
        });
        ASSERT_TRUE(cfgtest::Command(*frame, ID_SETTINGS));
        ASSERT_TRUE(answer.Done());
    }
    EXPECT_EQ(shown, before);
    EXPECT_EQ(frame->AcquisitionMode(), before) << "cancelled";
    {
        ModalAnswerer answer([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), "Settings");
            ClickRadio(&d, CSettingsDialog::kModeBoxId, 1 - before);
            ClickButton(d, wxID_OK);
        });
        ASSERT_TRUE(cfgtest::Command(*frame, ID_SETTINGS));
        ASSERT_TRUE(answer.Done());
    }
    EXPECT_EQ(frame->AcquisitionMode(), 1 - before);
}

TEST_F(DialogsTest, AboutBoxShowsLibraryDriverAndBoardRevisions) {
    struct Texts {
        std::string program, dll, driver, grabber;
    };
    const auto readAbout = [&] {
        Texts t;
        // The texts are copied while the dialog is up, because its controls are no longer there to
        // be read once the command has returned.
        ModalAnswerer answer([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), "About");
            t.program = Text(&d, CAboutBox::kProgramVersionId);
            t.dll = Text(&d, CAboutBox::kDllVersionId);
            t.driver = Text(&d, CAboutBox::kDriverVersionId);
            t.grabber = Text(&d, CAboutBox::kGrabberInfoId);
            EXPECT_NE(d.FindWindow(CAboutBox::kLogoId), nullptr);
            ClickButton(d, wxID_CANCEL);
        });
        EXPECT_TRUE(cfgtest::Command(*frame, ID_ABOUT));
        EXPECT_TRUE(answer.Done());
        return t;
    };
    // Read once without a board and once with one: only the grabber text depends on an open board.
    const Texts none = readAbout();
    EXPECT_EQ(none.grabber, "No grabber selected");
    // The first, second and fourth number of the project's version (0 when it has three).
    std::vector<std::string> numbers;
    for (const wxString& n : wxSplit(CFG_PROJECT_VERSION, '.')) numbers.push_back(n.utf8_string());
    numbers.resize(4, "0");
    EXPECT_EQ(none.program, "V. " + numbers[0] + "." + numbers[1] + " (Build " + numbers[3] + ")");
    // The calls need somewhere to put the numbers; only the text they return is compared here.
    int major = 0, minor = 0;
    EXPECT_EQ(none.dll, kv_GetSWRevision(&major, &minor));
    EXPECT_EQ(none.driver, kv_GetDriverRevision(&major, &minor));
    EXPECT_FALSE(none.dll.empty());

    OpenBoard();
    const Texts open = readAbout();
    // The board's revision "1B" appears with a dot as "1.B", and the four firmware numbers are
    // shown as two pairs, f[0].f[1] / f[2].f[3].
    int hwMajor = -1, hwMinor = -1, f[4] = {};
    kv_GetHWRevision(Board(), &hwMajor, &hwMinor);
    kv_GetFirmwareRevision(Board(), &f[0], &f[1], &f[2], &f[3]);
    // The default simulated board is revision "1B".
    EXPECT_EQ(open.grabber, "Hardware revision: " + std::to_string(hwMajor) + "." +
                                std::to_string(hwMinor) + " (1.B)\nFirmware revision: " +
                                std::to_string(f[0]) + "." + std::to_string(f[1]) + " / " +
                                std::to_string(f[2]) + "." + std::to_string(f[3]));
}

// ---- help book ---------------------------------------------------------------------

TEST(HelpBook, EverySectionTheProgramAsksForIsInTheBook) {
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    // The book is looked for beside the test program, so the build has to put it there.
    const wxString book = exe.GetPath() + "/m4k2_cfg.zip";
    ASSERT_TRUE(wxFileExists(book)) << book;
    wxHtmlHelpData data;
    ASSERT_TRUE(data.AddBook(book));
    wxFileSystem fs;
    // The names are listed as they are asked for, both spellings of the main window included, so
    // renaming a section in the book has to be matched here.
    for (const char* section : {"Main Window", "Main window", "Camera Settings", "Image size",
                                "Display settings", "Aboutbox"}) {
        const wxString page = data.FindPageByName(section);
        ASSERT_FALSE(page.empty()) << section;
        // OpenFile hands the file over to the caller, so the pointer frees it at the end of each
        // round.
        std::unique_ptr<wxFSFile> file(fs.OpenFile(page));
        ASSERT_NE(file, nullptr) << section << ": " << page;
        wxString html;
        char buffer[4096];
        // Reads in pieces until one brings no more bytes; the size of the page need not be known
        // beforehand.
        while (file->GetStream()->Read(buffer, sizeof buffer).LastRead() > 0)
            html += wxString::FromUTF8(buffer, file->GetStream()->LastRead());
        // Tells a real page from an entry that opens but is empty.
        EXPECT_NE(html.Find("<title>"), wxNOT_FOUND) << section;
    }
}

}  // namespace

// Stands after the unnamed namespace, whose names stay visible to the end of the file, so the
// fixture and the helpers can be used as before.
TEST_F(DialogsTest, SizeApplyDuringLiveChangesTheWindowWithoutAFailure) {
    OpenBoard();
    ASSERT_TRUE(cfgtest::Command(*frame, ID_LIVE));
    // Lets live display run for a while, so that Apply meets a board that is busy grabbing and not
    // one that has just been started.
    RunFor(300);
    CHardwareDialog* dialog = OpenHardware();
    ASSERT_NE(dialog, nullptr);
    dialog->Notebook()->SetSelection(1);
    Yield();
    DragSlider(dialog->Page(1), SizePage::kWidthSliderId, 500);
    ClickButton(*dialog, CHardwareDialog::kApplyId);
    RunFor(300);
    // The pause lets the board finish its frame before the buffers are reassigned.
    EXPECT_TRUE(messages.Entries().empty()) << messages.All();
    EXPECT_EQ(kv_GetSetting(Board(), KV_ACQSIZEX, 0), 500);
    ASSERT_TRUE(frame->IsLive());
    // Counted after the Apply. More than two further frames are asked for, at least 43 after a
    // count of 40, so a frame that was already on its way is not enough to pass.
    const int count = kv_TestFrameCount(Board());
    EXPECT_TRUE(WaitFor([&] { return kv_TestFrameCount(Board()) > count + 2; }, 3000))
        << "live goes on";
    ClickButton(*dialog, CHardwareDialog::kOkId);
    WaitClosed();
    // The same command that started live display ends it, so the frame is not torn down while
    // grabbing.
    ASSERT_TRUE(cfgtest::Command(*frame, ID_LIVE));
}
