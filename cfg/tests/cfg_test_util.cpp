/*
 * Drives the real application from tests: it pumps events, answers message boxes, file choosers
 * and modal dialogs, and imitates menu commands and clicks. The answering objects install
 * themselves when constructed and withdraw when destroyed, so a test creates one before the action
 * that needs it and keeps it alive throughout. FrameTest gives each test a fresh main frame and
 * waits for it to disappear afterwards.
 */
#include "cfg_test_util.h"

#include <dirent.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/utils.h>

#include "cfg_app.h"
#include "main_frame.h"
#include "mainframe_panel.h"
#include "settings_dialog.h"

namespace cfgtest {

void Yield() {
    wxTheApp->ProcessPendingEvents();
    // True makes a Yield within a running Yield return quietly instead of raising an assertion, as
    // a handler may itself wait through these helpers.
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // Asks once more after the deadline, so a condition met during the last sleep still
        // counts. With 0 ms the condition is still tested at least once.
        if (std::chrono::steady_clock::now() > end) return done();
        Yield();
        wxMilliSleep(2);
    }
    return true;
}

void RunFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Yield();
        wxMilliSleep(2);
    }
}

MessageLog::MessageLog(int fallback) : fallback_(fallback) {
    // The hook holds a pointer to this object, so the destructor must clear it. Clearing does not
    // bring back a hook set earlier, so logs are not nested.
    cfgui::SetMessageHook([this](const wxString& message, const wxString& caption, long style) {
        entries_.push_back({message.ToStdString(), caption.ToStdString(), style});
        // Queued answers are used up in order, one per message; after that each message gets the
        // fallback.
        if (answers_.empty()) return fallback_;
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

MessageLog::~MessageLog() { cfgui::SetMessageHook(nullptr); }

bool MessageLog::Has(const std::string& message) const {
    for (const auto& e : entries_) {
        if (e.message == message) return true;
    }
    return false;
}

std::string MessageLog::All() const {
    std::string all;
    for (const auto& e : entries_) all += "[" + e.caption + "] " + e.message + "\n";
    return all;
}

FileAnswers::FileAnswers() {
    cfgui::SetFileHook([this](const wxString& caption, const wxString& defaultFile,
                              const wxString& wildcard, long style) {
        asks_.push_back(
            {caption.ToStdString(), defaultFile.ToStdString(), wildcard.ToStdString(), style});
        // With nothing queued the hook returns the same default choice that Cancel queues, so an
        // unexpected question counts as cancelled. It is still recorded in asks_.
        if (choices_.empty()) return cfgui::FileChoice{};
        cfgui::FileChoice choice = choices_.front();
        choices_.pop_front();
        return choice;
    });
}

FileAnswers::~FileAnswers() { cfgui::SetFileHook(nullptr); }

void FileAnswers::Choose(const std::string& path, int filterIndex) {
    choices_.push_back({true, wxString::FromUTF8(path), filterIndex});
}

void FileAnswers::Cancel() { choices_.push_back({}); }

// Must exist before the dialog opens, because ShowModal blocks the test; the timer keeps ticking
// in the dialog's own event loop and finds it there.
ModalAnswerer::ModalAnswerer(std::function<void(wxDialog&)> action)
    : action_(std::move(action)), timer_(this) {
    Bind(wxEVT_TIMER, &ModalAnswerer::OnTick, this);
    timer_.Start(20);
}

ModalAnswerer::~ModalAnswerer() { timer_.Stop(); }

void ModalAnswerer::OnTick(wxTimerEvent&) {
    if (done_) return;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && dialog->IsShown()) {
            // Marked done and stopped before the action runs, since the action may process events
            // and a further tick must not answer twice. Done therefore means that a dialog was
            // found, not that the action succeeded.
            done_ = true;
            timer_.Stop();
            action_(*dialog);
            return;
        }
    }
}

void ClickButton(wxWindow& dialog, int id) {
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    // Command events travel up from the button to its parents, so handlers bound on the dialog see
    // this like a real click.
    button->GetEventHandler()->ProcessEvent(event);
}

bool Command(wxWindow& frame, int id) {
    auto* f = wxDynamicCast(&frame, wxFrame);
    // A disabled menu item is refused as it would be for a user; ProcessCommand alone is not
    // relied on for that.
    if (!f || !f->GetMenuBar() || !f->GetMenuBar()->IsEnabled(id)) return false;
    return f->ProcessCommand(id);
}

std::function<void(wxDialog&)> ChooseCamera(const std::string& name) {
    // The name is captured by value because the action runs later, from the timer. An empty name
    // accepts the camera the dialog has preselected.
    return [name](wxDialog& dialog) {
        auto* combo = wxDynamicCast(dialog.FindWindow(10099), wxComboBox);
        ASSERT_NE(combo, nullptr);
        if (!name.empty()) {
            const int item = combo->FindString(wxString::FromUTF8(name), true);
            ASSERT_NE(item, wxNOT_FOUND) << name;
            combo->SetSelection(item);
        }
        ClickButton(dialog, wxID_OK);
    };
}

// Replaces the whole table of library calls for the life of this object. Nested objects must end
// in reverse order for the first table to return.
ScopedCalls::ScopedCalls(const KvCalls& calls) : saved_(CurrentKvCalls()) {
    CurrentKvCalls() = calls;
}

ScopedCalls::~ScopedCalls() { CurrentKvCalls() = saved_; }

std::string TempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::vector<std::string> TempFiles(const std::string& prefix) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(TempDir().c_str())) {
        while (dirent* entry = readdir(dir)) {
            // rfind from position 0 can only match at the start, so this tests for the prefix. The
            // names come without the directory and in no fixed order; a directory that cannot be
            // opened gives an empty list.
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return found;
}

void FrameTest::SetUp() {
    // Every test starts with image windows at 1:1 through the camera's bits, whatever
    // view the test before left in the settings.
    wxConfigBase* config = wxConfigBase::Get();
    wxString group;
    long cookie = 0;
    // The group names are collected first and the entries deleted afterwards, so the configuration
    // does not change while the cookie walks through it.
    std::vector<wxString> images;
    for (bool more = config->GetFirstGroup(group, cookie); more;
         more = config->GetNextGroup(group, cookie)) {
        if (group.StartsWith("Image")) images.push_back(group);
    }
    for (const wxString& image : images) {
        for (const char* key : {"zoom", "fit", "range", "low", "high"})
            config->DeleteEntry("/" + image + "/" + key, false);
    }
    wxGetApp().SetGrabber(nullptr);
    frame = wxGetApp().CreateMainFrame();
    frame->SetTeardownWait(0);
    Yield();
}

void FrameTest::TearDown() {
    // A test may have closed the frame itself; the comparison keeps the old pointer from being
    // used then.
    if (wxGetApp().Frame() == frame && frame) {
        frame->AcquisitionTimer().Stop();
        frame->SetModified(false);
        frame->Close(true);
    }
    // Close only schedules the destruction of a frame, so events must run until the application
    // has let go of it. The grabber is dropped after that wait.
    WaitFor([] { return wxGetApp().Frame() == nullptr; }, 2000);
    Yield();
    wxGetApp().SetGrabber(nullptr);
}

void ClickBoard(MainFrame& frame, int i) {
    wxListBox* list = frame.Panel()->BoardList();
    ASSERT_NE(list, nullptr);
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(down);
    // SetSelection sends no event, so the list event is built by hand; the mouse press before it
    // completes the imitation of a click.
    list->SetSelection(i);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(i);
    list->GetEventHandler()->ProcessEvent(event);
    Yield();  // the selection is taken once the click is over
}

void FrameTest::SelectBoard(int i, const std::string& camera) {
    // Created before the click, as the click may not return until the camera dialog has been
    // answered.
    ModalAnswerer answer(ChooseCamera(camera));
    ClickBoard(*frame, i);
    ASSERT_TRUE(answer.Done()) << "the camera dialog did not come up";
}

void ChooseAcquisitionMode(MainFrame& frame, int mode) {
    ModalAnswerer answer([mode](wxDialog& dialog) {
        auto* box = wxDynamicCast(dialog.FindWindow(CSettingsDialog::kModeBoxId), wxRadioBox);
        ASSERT_NE(box, nullptr);
        box->SetSelection(mode);
        ClickButton(dialog, wxID_OK);
    });
    ASSERT_TRUE(Command(frame, ID_SETTINGS));
    ASSERT_TRUE(answer.Done());
}

// Bits are rounded up to whole bytes: 10 bits give (10 + 7) / 8 = 2, so 640 x 480 takes 614400.
// The cast comes first so that the product is formed in size_t and not in int.
size_t FrameBytes(int w, int h, int bits) { return size_t(w) * h * ((bits + 7) / 8); }

}  // namespace cfgtest
