// CAboutBox: the modal box with the versions of the program, the grabber library, the
// driver and the open board.
#pragma once

#include <wx/dialog.h>

class CGrabber;
class wxFlexGridSizer;
class wxTextCtrl;

class CAboutBox : public wxDialog {
public:
    enum {
        kProgramVersionId = 10045,
        kDllVersionId = 10047,
        kDriverVersionId = 10049,
        kGrabberInfoId = 10050,
        kLogoId = 10051,
    };

    // `grabber` is the wrapper of the open board, or null.
    CAboutBox(wxWindow* parent, const wxString& title, CGrabber* grabber);

private:
    void FillTexts(CGrabber* grabber);
    void OnKey(wxKeyEvent& event);
    wxTextCtrl* AddText(wxFlexGridSizer* grid, const wxString& label, int id, long style);

    wxTextCtrl* program_;
    wxTextCtrl* dll_;
    wxTextCtrl* driver_;
    wxTextCtrl* grabberInfo_;
};
