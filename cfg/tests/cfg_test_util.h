// Helpers of the configuration program's tests: running the event loop, answering the
// program's message boxes and file choosers, driving modal dialogs, and a fixture with a
// fresh main frame on the simulated board.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "c_grabber.h"
#include "ui_hooks.h"

class MainFrame;

namespace cfgtest {

// Runs pending events, timers and idle handling (pending deletes) once.
void Yield();
// Runs the event loop until `done` holds or `ms` pass; the result is `done()`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);
// Runs the event loop for `ms`.
void RunFor(int ms);

// Records every message box and answers with the queued answers (then `fallback`).
class MessageLog {
public:
    struct Entry {
        std::string message;
        std::string caption;
        long style;
    };
    explicit MessageLog(int fallback = wxOK);
    ~MessageLog();
    void Answer(int answer) { answers_.push_back(answer); }
    const std::vector<Entry>& Entries() const { return entries_; }
    bool Has(const std::string& message) const;
    std::string All() const;  // for failure output

private:
    std::vector<Entry> entries_;
    std::deque<int> answers_;
    int fallback_;
};

// Answers file choosers: the queued choices in order, then "cancelled".
class FileAnswers {
public:
    struct Asked {
        std::string caption;
        std::string defaultFile;
        std::string wildcard;
        long style;
    };
    FileAnswers();
    ~FileAnswers();
    void Choose(const std::string& path, int filterIndex = 0);
    void Cancel();
    const std::vector<Asked>& Asks() const { return asks_; }

private:
    std::deque<cfgui::FileChoice> choices_;
    std::vector<Asked> asks_;
};

// Acts on the next modal dialog once it is shown (inside its ShowModal), as a user would.
class ModalAnswerer : public wxEvtHandler {
public:
    explicit ModalAnswerer(std::function<void(wxDialog&)> action);
    ~ModalAnswerer() override;
    bool Done() const { return done_; }

private:
    void OnTick(wxTimerEvent&);
    std::function<void(wxDialog&)> action_;
    wxTimer timer_;
    bool done_ = false;
};

// Clicks a button of a dialog (sends the event a click sends).
void ClickButton(wxWindow& dialog, int id);
// Sends the command a menu click or tool click of `id` sends; false when it is disabled.
bool Command(wxWindow& frame, int id);

// A click on board entry `i` of the main frame's list (the camera dialog it opens must be
// answered by a ModalAnswerer).
void ClickBoard(MainFrame& frame, int i);

// The camera dialog: choose `name` (or keep the preselection when empty) and press OK.
std::function<void(wxDialog&)> ChooseCamera(const std::string& name);
// Settings: acquisition mode `mode` (0 repeated snap, 1 live display), then OK.
void ChooseAcquisitionMode(MainFrame& frame, int mode);

// A KvCalls table for the next wrappers, restored afterwards.
class ScopedCalls {
public:
    explicit ScopedCalls(const KvCalls& calls);
    ~ScopedCalls();

private:
    KvCalls saved_;
};

// Files in the temporary directory whose name starts with `prefix`.
std::vector<std::string> TempFiles(const std::string& prefix);
std::string TempDir();

// A fresh main frame on the default simulated board; torn down without questions.
class FrameTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Selects board entry `i` in the list as a click does and picks `camera` in the
    // camera dialog (the preselected one when empty).
    void SelectBoard(int i, const std::string& camera = "");
    MainFrame* frame = nullptr;
    MessageLog messages;
    FileAnswers files;
};

// Bytes of a frame of `w` x `h` pixels of memory pixel size `bits`.
size_t FrameBytes(int w, int h, int bits);

}  // namespace cfgtest
