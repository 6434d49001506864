// WindowPlacer: puts a top-level window at its stored place and size and records where the
// user moves and resizes it. A window manager may place a new window by its own policy,
// and it tells the toolkit the size of its decorations only once the window is mapped:
// until then the toolkit's sizes are guesses. So the place and size are set again when
// the window manager has placed the window, and once more a moment after it was shown;
// only what happens after that is recorded.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include "geometry.h"

class wxTopLevelWindow;
class wxMoveEvent;
class wxShowEvent;
class wxSizeEvent;

// Whether a window manager runs on the display.
bool WindowManagerRunning();

class WindowPlacer : public wxEvtHandler {
public:
    // Outer: the size is the window's outer size (main window); Client: its client area.
    enum class SizeOf { Outer, Client };

    WindowPlacer(wxTopLevelWindow* window, SizeOf sizeOf);
    // The window may outlive the placer (a dialog on the stack): its events come no more.
    ~WindowPlacer() override;
    WindowPlacer(const WindowPlacer&) = delete;
    WindowPlacer& operator=(const WindowPlacer&) = delete;

    // Moves and sizes the window now and once more after the window manager placed it.
    void Place(const WindowGeometry& wanted);
    const WindowGeometry& Recorded() const { return recorded_; }
    // The window stands where it was put; moves and sizes are recorded from now on.
    bool Placed() const { return placed_; }
    // No more recording: the window is going (hiding and unmapping it reports places
    // that are no place of the user's).
    void StopRecording() { stopped_ = true; }
    // How long after showing the window's place is taken as settled.
    static constexpr int kSettleMs = 400;

private:
    void Apply();
    void Settle();
    void OnShow(wxShowEvent& event);
    void OnMove(wxMoveEvent& event);
    void OnSize(wxSizeEvent& event);

    wxTopLevelWindow* window_;
    SizeOf sizeOf_;
    WindowGeometry wanted_;
    WindowGeometry recorded_;
    wxTimer settle_;
    bool placed_ = false;
    bool reapplied_ = false;
    bool stopped_ = false;
};
