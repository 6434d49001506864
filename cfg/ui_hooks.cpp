#include "ui_hooks.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

#include "window_placer.h"

namespace cfgui {
namespace {
MessageHook& messageHook() {
    static MessageHook hook;
    return hook;
}
FileHook& fileHook() {
    static FileHook hook;
    return hook;
}

// A message box of our own rather than the toolkit's: that one leaves out the caption
// "Message" and is only as wide as its text, which cuts a longer caption off.
int ShowMessageBox(const wxString& message, const wxString& caption, long style,
                   wxWindow* parent) {
    wxDialog dialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "message");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxArtID art;
    if (style & wxICON_ERROR)
        art = wxART_ERROR;
    else if (style & wxICON_QUESTION)
        art = wxART_QUESTION;
    else if (style & wxICON_WARNING)
        art = wxART_WARNING;
    else if (style & wxICON_INFORMATION)
        art = wxART_INFORMATION;
    if (!art.empty()) {
        row->Add(new wxStaticBitmap(&dialog, wxID_ANY,
                                    wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)),
                 0, wxALL, 12);
    }
    row->Add(new wxStaticText(&dialog, wxID_ANY, message), 1,
             wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT | (art.empty() ? wxLEFT : 0),
             12);

    struct Choice {
        long flag;
        wxWindowID id;
        int answer;
    };
    const Choice choices[] = {{wxYES, wxID_YES, wxYES},
                              {wxNO, wxID_NO, wxNO},
                              {wxCANCEL, wxID_CANCEL, wxCANCEL},
                              {wxOK, wxID_OK, wxOK}};
    // A box asking nothing has an OK button.
    if (!(style & (wxYES | wxNO | wxCANCEL | wxOK))) style |= wxOK;
    auto* buttons = new wxStdDialogButtonSizer;
    for (const Choice& c : choices) {
        if (!(style & c.flag)) continue;
        auto* button = new wxButton(&dialog, c.id);
        buttons->AddButton(button);
        button->Bind(wxEVT_BUTTON, [&dialog, id = c.id](wxCommandEvent&) { dialog.EndModal(id); });
        if (c.id == wxID_YES || c.id == wxID_OK) button->SetDefault();
    }
    buttons->Realize();
    // Escape and the close box: Cancel when there is one, else No, else OK.
    dialog.SetEscapeId((style & wxCANCEL) ? wxID_CANCEL : (style & wxNO) ? wxID_NO : wxID_OK);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(row, 1, wxEXPAND);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    dialog.SetSizerAndFit(top);
    // Room for the caption in the title bar beside the window manager's buttons.
    const wxFont bold = dialog.GetFont().Bold();
    int textWidth = 0, textHeight = 0;
    dialog.GetTextExtent(caption, &textWidth, &textHeight, nullptr, nullptr, &bold);
    const int captionWidth = textWidth * 6 / 5 + 120;
    const wxSize size = dialog.GetSize();
    if (captionWidth > size.x) dialog.SetSize(captionWidth, size.y);
    dialog.CentreOnParent();
    // Centred on the parent also when the window manager would rather place it itself.
    WindowPlacer placer(&dialog, WindowPlacer::SizeOf::Outer);
    placer.Place({dialog.GetPosition().x, dialog.GetPosition().y, dialog.GetSize().x,
                  dialog.GetSize().y});
    switch (dialog.ShowModal()) {
        case wxID_YES: return wxYES;
        case wxID_NO: return wxNO;
        case wxID_CANCEL: return wxCANCEL;
        default: return wxOK;
    }
}
}  // namespace

int Message(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    if (messageHook()) return messageHook()(message, caption, style);
    return ShowMessageBox(message, caption, style, parent);
}

FileChoice AskFile(wxWindow* parent, const wxString& caption, const wxString& defaultFile,
                   const wxString& wildcard, long style) {
    if (fileHook()) return fileHook()(caption, defaultFile, wildcard, style);
    wxFileDialog dialog(parent, caption, wxEmptyString, defaultFile, wildcard, style,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    // Cancelling leaves ok false and the path empty.
    FileChoice choice;
    if (dialog.ShowModal() == wxID_OK) {
        choice.ok = true;
        choice.path = dialog.GetPath();
        choice.filterIndex = dialog.GetFilterIndex();
    }
    return choice;
}

void SetMessageHook(MessageHook hook) { messageHook() = std::move(hook); }
void SetFileHook(FileHook hook) { fileHook() = std::move(hook); }

}  // namespace cfgui
