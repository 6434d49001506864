#include "window_placer.h"

#include <X11/Xlib.h>
#include <wx/toplevel.h>

// The window manager is the one client that redirects the root window's structure
// requests to itself.
bool WindowManagerRunning() {
    static const bool running = [] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        XWindowAttributes attributes{};
        const bool found =
            XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) != 0 &&
            (attributes.all_event_masks & SubstructureRedirectMask) != 0;
        XCloseDisplay(display);
        return found;
    }();
    return running;
}

WindowPlacer::WindowPlacer(wxTopLevelWindow* window, SizeOf sizeOf)
    : window_(window), sizeOf_(sizeOf), settle_(this) {
    window_->Bind(wxEVT_SHOW, &WindowPlacer::OnShow, this);
    window_->Bind(wxEVT_MOVE, &WindowPlacer::OnMove, this);
    window_->Bind(wxEVT_SIZE, &WindowPlacer::OnSize, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Settle(); });
}

WindowPlacer::~WindowPlacer() {
    settle_.Stop();
    window_->Unbind(wxEVT_SHOW, &WindowPlacer::OnShow, this);
    window_->Unbind(wxEVT_MOVE, &WindowPlacer::OnMove, this);
    window_->Unbind(wxEVT_SIZE, &WindowPlacer::OnSize, this);
}

void WindowPlacer::Place(const WindowGeometry& wanted) {
    wanted_ = wanted;
    recorded_ = wanted;
    // Without a window manager the window stays where it is put.
    placed_ = !WindowManagerRunning();
    Apply();
}

void WindowPlacer::Apply() {
    window_->Move(wanted_.x, wanted_.y);
    if (sizeOf_ == SizeOf::Outer)
        window_->SetSize(wanted_.w, wanted_.h);
    else
        window_->SetClientSize(wanted_.w, wanted_.h);
}

void WindowPlacer::Settle() {
    if (placed_) return;
    Apply();
    recorded_ = wanted_;
    placed_ = true;
}

void WindowPlacer::OnShow(wxShowEvent& event) {
    event.Skip();
    if (event.IsShown() && !placed_ && !settle_.IsRunning()) settle_.StartOnce(kSettleMs);
}

void WindowPlacer::OnMove(wxMoveEvent& event) {
    event.Skip();
    const wxPoint pos = window_->GetPosition();
    if (!placed_) {
        // The first real place after showing is the window manager's own choice (a window
        // being mapped reports a negative one before it): the stored place is set again
        // from the event loop, when the decorations are known too.
        if (settle_.IsRunning() && !reapplied_ && pos.x >= 0 && pos.y >= 0) {
            reapplied_ = true;
            CallAfter([this] {
                if (!placed_) Apply();
            });
        }
        return;
    }
    if (!stopped_) recorded_.RecordMove(pos.x, pos.y);
}

void WindowPlacer::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (!placed_ || stopped_) return;
    const wxSize size = sizeOf_ == SizeOf::Outer ? window_->GetSize() : window_->GetClientSize();
    recorded_.RecordSize(size.x, size.y);
}
