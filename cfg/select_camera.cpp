/*
 * Shows the camera names in a read-only list and gives back the index of the chosen one. Fill must
 * run before the dialog is shown, as it replaces the placeholder item; after OK the caller asks
 * SelectedCameraIndex.
 */
#include "select_camera.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>

#include <cstdint>

#include "cfg_app.h"

CSelectCamera::CSelectCamera(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    const wxString initial[] = {"Item"};
    combo_ = new wxComboBox(this, kComboId, "ComboItem", wxDefaultPosition, wxSize(260, -1), 1,
                            initial, wxCB_READONLY);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "&OK");
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"), 0, wxALL, 5);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(combo_, 0, wxEXPAND | wxALL, 10);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 5);
    SetSizerAndFit(top);
    Centre();
    Bind(wxEVT_CHAR_HOOK, &CSelectCamera::OnKey, this);
}

void CSelectCamera::Fill(const std::vector<std::string>& names, const std::string& selectedName) {
    combo_->Clear();
    // The index itself is stored in the client data pointer, so nothing is allocated or freed, and
    // the pointer must not be followed.
    for (size_t i = 0; i < names.size(); ++i)
        combo_->Append(wxString::FromUTF8(names[i]), reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    // True makes the search case-sensitive, so a name differing only in case falls back to the
    // first item. With an empty list nothing is selected and SelectedCameraIndex gives -1.
    const int found = combo_->FindString(wxString::FromUTF8(selectedName), true);
    if (found != wxNOT_FOUND)
        combo_->SetSelection(found);
    else if (!names.empty())
        combo_->SetSelection(0);
}

int CSelectCamera::SelectedCameraIndex() const {
    const int item = combo_->GetSelection();
    if (item == wxNOT_FOUND) return -1;
    return static_cast<int>(reinterpret_cast<intptr_t>(combo_->GetClientData(item)));
}

void CSelectCamera::OnKey(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_F1:
        case WXK_HELP:
            wxGetApp().ShowHelp("Main window");
            break;
        // Return presses OK also while the camera list has the focus, which would
        // otherwise take the key to open itself.
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            // EndModal may only be called on a dialog run by ShowModal; shown otherwise, the key
            // is swallowed.
            if (IsModal()) EndModal(wxID_OK);
            break;
        default:
            event.Skip();
    }
}
