/*
 * Lets the user choose between repeated snap and live display. The caller sets the mode before
 * showing the dialog; wxWidgets calls TransferDataToWindow as it opens and TransferDataFromWindow
 * on OK, so after Cancel mode_ is unchanged.
 */
#include "settings_dialog.h"

#include <wx/button.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>

#include "cfg_app.h"

CSettingsDialog::CSettingsDialog(wxWindow* parent, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    const wxString modes[] = {"Repeated snap", "Live"};
    modeBox_ = new wxRadioBox(this, kModeBoxId, "Acquisition mode", wxDefaultPosition,
                              wxDefaultSize, 2, modes, 1, wxRA_SPECIFY_COLS);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "&Ok");
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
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
    // The item number is the mode, so only 0 and 1 are selected here. Another value leaves the box
    // as it is, and OK then stores the item the box shows.
    if (mode_ >= 0 && mode_ < static_cast<int>(modeBox_->GetCount())) modeBox_->SetSelection(mode_);
    return wxDialog::TransferDataToWindow();
}

bool CSettingsDialog::TransferDataFromWindow() {
    mode_ = modeBox_->GetSelection();
    return wxDialog::TransferDataFromWindow();
}

void CSettingsDialog::OnKey(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_F1:
        case WXK_HELP:
            wxGetApp().ShowHelp("Display settings");
            break;
        // Return presses Ok also while a mode button has the focus, which takes the key
        // for nothing; on a button it presses that button.
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            if (!dynamic_cast<wxButton*>(FindFocus())) {
                // A click is sent instead of calling EndModal, because the default OK handler is
                // what runs TransferDataFromWindow; ending the dialog directly would lose the
                // choice.
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(FindWindow(wxID_OK));
                ProcessWindowEvent(click);
                break;
            }
            // Passed on, so that Return on a focused Cancel cancels.
            event.Skip();
            break;
        default:
            event.Skip();
    }
}
