/*
 * Lays out a logo beside four read-only text fields and fills them once, while the dialog is being
 * constructed. The constructor makes the fields through AddText, then FillTexts asks the library
 * and, for an open board, the grabber wrapper for their contents. The wrapper pointer is not kept,
 * so the texts do not follow a later change of board.
 */
#include "about_box.h"

#include <kvvix716.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "c_grabber.h"
#include "cfg_app.h"
#include "cfg_logo.xpm"
#include "dialog_rules.h"

CAboutBox::CAboutBox(wxWindow* parent, const wxString& title, CGrabber* grabber)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {
    wxImage logo(cfg_logo_xpm);
    // Pure white becomes transparent, so the dialog's background shows around the logo.
    logo.SetMaskColour(255, 255, 255);
    auto* picture = new wxStaticBitmap(this, kLogoId, wxBitmap(logo));

    auto* grid = new wxFlexGridSizer(2, 5, 10);
    grid->AddGrowableCol(1);
    program_ = AddText(grid, "Program version", kProgramVersionId, 0);
    dll_ = AddText(grid, "DLL Version", kDllVersionId, 0);
    driver_ = AddText(grid, "Driver Version", kDriverVersionId, 0);
    grabberInfo_ = AddText(grid, "Grabber info", kGrabberInfoId, wxTE_MULTILINE | wxTE_NO_VSCROLL);
    grabberInfo_->SetMinSize(wxSize(300, 3 * GetCharHeight() + 12));

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(picture, 0, wxALIGN_TOP | wxALL, 10);
    body->Add(grid, 1, wxEXPAND | wxALL, 10);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(body, 1, wxEXPAND);
    // The only button closes the box; it carries the Cancel identifier so Escape does too.
    auto* ok = new wxButton(this, wxID_CANCEL, "&OK");
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 10);
    // FillTexts writes through the four field pointers, so it has to come after the AddText calls.
    FillTexts(grabber);
    SetSizerAndFit(top);
    Centre();
    Bind(wxEVT_CHAR_HOOK, &CAboutBox::OnKey, this);
}

// Each call must add exactly two items, label then field, because the grid has two columns and one
// call makes one row.
wxTextCtrl* CAboutBox::AddText(wxFlexGridSizer* grid, const wxString& label, int id, long style) {
    grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_TOP | wxTOP, 4);
    auto* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(300, -1),
                                style | wxTE_READONLY | wxBORDER_NONE);
    text->SetBackgroundColour(GetBackgroundColour());
    grid->Add(text, 1, wxEXPAND);
    return text;
}

void CAboutBox::FillTexts(CGrabber* grabber) {
    program_->ChangeValue(wxString::FromUTF8(
        ProgramVersionText(CFG_VERSION_MAJOR, CFG_VERSION_MINOR, CFG_VERSION_BUILD)));
    int major = 0, minor = 0;
    const char* library = kv_GetSWRevision(&major, &minor);
    dll_->ChangeValue(library ? wxString::FromUTF8(library) : wxString());
    const char* driver = kv_GetDriverRevision(&major, &minor);
    driver_->ChangeValue(driver ? wxString::FromUTF8(driver) : wxString());

    BoardRevisions revisions;
    const bool open = grabber && grabber->IsOpen();
    if (open) {
        // The wrapper writes ints while BoardRevisions holds longs, hence the locals; -1 matches
        // the record's own default.
        int hwMajor = -1, hwMinor = -1;
        grabber->GetHWRevision(&hwMajor, &hwMinor);
        revisions.hwMajor = hwMajor;
        revisions.hwMinor = hwMinor;
        int* f = revisions.firmware;
        grabber->GetFirmwareRevision(&f[0], &f[1], &f[2], &f[3]);
    }
    grabberInfo_->ChangeValue(wxString::FromUTF8(GrabberInfoText(open, revisions)));
}

void CAboutBox::OnKey(wxKeyEvent& event) {
    // Other keys are skipped on so that Escape, Enter and Tab keep their usual effect in the
    // dialog.
    if (event.GetKeyCode() == WXK_F1 || event.GetKeyCode() == WXK_HELP)
        wxGetApp().ShowHelp("Aboutbox");
    else
        event.Skip();
}
