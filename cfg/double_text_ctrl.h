// CDoubleTextCtrl: a text field for a floating-point number that checks the number
// against a range when the field loses the focus.
#pragma once

#include <wx/textctrl.h>

#include <cfloat>

class CDoubleTextCtrl : public wxTextCtrl {
public:
    CDoubleTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = 0, const wxValidator& validator = wxDefaultValidator);
    ~CDoubleTextCtrl() override;

    void SetRange(double minimum, double maximum);
    double Minimum() const { return minimum_; }
    double Maximum() const { return maximum_; }
    // The text is a number within the range.
    bool InRange() const;
    // The check of a lost focus, done now (Apply and OK do it before they take the
    // value): a number outside the range, or no number, gets the range message and the
    // focus back; false then. A check pending from the focus change is dropped, so the
    // user sees one message.
    bool CheckValue();

private:
    void OnKillFocus(wxFocusEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void CheckRange();

    double minimum_ = -DBL_MAX;
    double maximum_ = DBL_MAX;
    bool checkPending_ = false;
};
