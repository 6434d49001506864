// CRangeDialog: asks for the display range of a frame of more than 8 bits, the raw value
// shown black and the one shown white. A value that is no whole number within the
// frame's values, or a white value not above the black one, is refused with a message.
#pragma once

#include <wx/dialog.h>

#include "pixel_convert.h"

class wxTextCtrl;

class CRangeDialog : public wxDialog {
public:
    enum { kLowId = 10160, kHighId = 10161 };

    CRangeDialog(wxWindow* parent, pixels::Range range, unsigned maximum);
    pixels::Range GetRange() const { return range_; }

private:
    void OnOk(wxCommandEvent& event);

    wxTextCtrl* low_;
    wxTextCtrl* high_;
    pixels::Range range_;
    unsigned maximum_;
};
