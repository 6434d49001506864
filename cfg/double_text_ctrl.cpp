#include "double_text_ctrl.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include "dialog_rules.h"
#include "text_table.h"
#include "ui_hooks.h"

namespace {
// The field that a range message is giving the focus back to. Until the focus has
// arrived there, losing the focus elsewhere is not checked: on GTK the message box and
// the focus moving back make focus-out events of their own, and checking those would
// open the next message box from the last one, endlessly.
CDoubleTextCtrl* refocusing = nullptr;
// A range message is on the screen; another check waits for the user's answer to it.
bool messageShown = false;
}  // namespace

CDoubleTextCtrl::CDoubleTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
                                 const wxPoint& pos, const wxSize& size, long style,
                                 const wxValidator& validator)
    : wxTextCtrl(parent, id, value, pos, size, style, validator) {
    Bind(wxEVT_KILL_FOCUS, &CDoubleTextCtrl::OnKillFocus, this);
    Bind(wxEVT_SET_FOCUS, &CDoubleTextCtrl::OnSetFocus, this);
}

CDoubleTextCtrl::~CDoubleTextCtrl() {
    if (refocusing == this) refocusing = nullptr;
}

void CDoubleTextCtrl::SetRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
}

bool CDoubleTextCtrl::InRange() const {
    const auto value = ParseDouble(GetValue().utf8_string());
    return value && *value >= minimum_ && *value <= maximum_;
}

void CDoubleTextCtrl::OnKillFocus(wxFocusEvent& event) {
    event.Skip();  // the focus moves on in any case; a bad value takes it back afterwards
    if (refocusing == this) {
        // Lost again before the focus arrived: a stale change of the message box's time.
        refocusing = nullptr;
        return;
    }
    if (refocusing || checkPending_) return;
    // The message box is not shown from inside the focus change itself.
    checkPending_ = true;
    CallAfter(&CDoubleTextCtrl::CheckRange);
}

void CDoubleTextCtrl::OnSetFocus(wxFocusEvent& event) {
    event.Skip();
    if (refocusing == this) refocusing = nullptr;
}

void CDoubleTextCtrl::CheckRange() {
    if (!checkPending_) return;  // Apply or OK checked the value already
    checkPending_ = false;
    wxWindow* top = wxGetTopLevelParent(this);
    // A dialog that is closing has no use for the message.
    if (!top || !top->IsShown() || wxTheApp->IsScheduledForDestruction(top)) return;
    CheckValue();
}

bool CDoubleTextCtrl::CheckValue() {
    checkPending_ = false;
    if (InRange()) return true;
    if (messageShown) return false;
    messageShown = true;
    refocusing = this;
    cfgui::Message(wxString::FromUTF8(RangeMessage(minimum_, maximum_)), GetText(33),
                   wxOK | wxICON_ERROR, this);
    messageShown = false;
    SetFocus();
    SelectAll();
    return false;
}
