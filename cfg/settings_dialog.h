// CSettingsDialog: the modal dialog of the live display's acquisition mode
// (0 repeated snap, 1 live).
#pragma once

#include <wx/dialog.h>

class wxRadioBox;

class CSettingsDialog : public wxDialog {
public:
    static constexpr int kModeBoxId = 10043;

    CSettingsDialog(wxWindow* parent, const wxString& caption);

    void SetMode(int mode) { mode_ = mode; }
    int GetMode() const { return mode_; }

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

private:
    void OnKey(wxKeyEvent& event);

    int mode_ = 0;
    wxRadioBox* modeBox_;
};
