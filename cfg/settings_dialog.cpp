/*
 * Lets the user choose between two acquisition modes and keeps the choice in mode_. The caller
 * sets the mode before showing the dialog; wxWidgets then calls TransferDataToWindow on opening
 * and TransferDataFromWindow on OK, so Cancel leaves mode_ as it was.
 */
#include "settings_dialog.h"

#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>

#include "cfg_app.h"

CSettingsDialog::CSettingsDialog(wxWindow* parent, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    // The position in this array is the mode number, so the order must stay.
    const wxString modes[] = {"Repeated snap", "Live"};
    modeBox_ = new wxRadioBox(this, kModeBoxId, "Acquisition mode", wxDefaultPosition,
                              wxDefaultSize, 2, modes, 1, wxRA_SPECIFY_COLS);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "&Ok"), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, wxALL, 5);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(modeBox_, 0, wxEXPAND | wxALL, 10);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 5);
    SetSizerAndFit(top);
    Centre();
    Bind(wxEVT_CHAR_HOOK, &CSettingsDialog::OnKey, this);
}

// The default OK handler validates and transfers before it ends the dialog with wxID_OK.
bool CSettingsDialog::TransferDataToWindow() {
    // A mode outside the box, such as 2 or -1, leaves the present selection alone.
    if (mode_ >= 0 && mode_ < static_cast<int>(modeBox_->GetCount())) modeBox_->SetSelection(mode_);
    return wxDialog::TransferDataToWindow();
}

bool CSettingsDialog::TransferDataFromWindow() {
    mode_ = modeBox_->GetSelection();
    return wxDialog::TransferDataFromWindow();
}

void CSettingsDialog::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F1 || event.GetKeyCode() == WXK_HELP)
        wxGetApp().ShowHelp("Display settings");
    else
        event.Skip();
}
