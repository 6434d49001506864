// CSelectCamera: the modal dialog in which the user picks the camera type of the open
// board from the types the board supports.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxComboBox;

class CSelectCamera : public wxDialog {
public:
    static constexpr int kComboId = 10099;

    CSelectCamera(wxWindow* parent, const wxString& title);

    // One item per camera name carrying its list index as client data; the item with
    // exactly `selectedName` is selected, or the first one when there is none.
    void Fill(const std::vector<std::string>& names, const std::string& selectedName);
    // The camera-list index of the selected item; -1 when none is selected.
    int SelectedCameraIndex() const;
    wxComboBox* Combo() const { return combo_; }

private:
    void OnKey(wxKeyEvent& event);

    wxComboBox* combo_;
};
