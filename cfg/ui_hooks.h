// The program's modal questions (message boxes and file choosers) in one place. Tests put
// in answerers of their own, since native modal boxes cannot be driven by posted events.
#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

namespace cfgui {

// Shows a message box; the result is the button pressed (wxYES, wxNO, wxCANCEL, wxOK).
int Message(const wxString& message, const wxString& caption, long style,
            wxWindow* parent = nullptr);

struct FileChoice {
    bool ok = false;
    wxString path;
    int filterIndex = 0;
};

// Shows a file chooser (style wxFD_OPEN or wxFD_SAVE with their flags).
FileChoice AskFile(wxWindow* parent, const wxString& caption, const wxString& defaultFile,
                   const wxString& wildcard, long style);

using MessageHook = std::function<int(const wxString& message, const wxString& caption,
                                      long style)>;
using FileHook = std::function<FileChoice(const wxString& caption, const wxString& defaultFile,
                                          const wxString& wildcard, long style)>;
// An empty hook restores the real boxes.
void SetMessageHook(MessageHook hook);
void SetFileHook(FileHook hook);

}  // namespace cfgui
