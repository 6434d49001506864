/*
 * Routes each modal question either to an installed hook or to the real wxWidgets dialog. The
 * hooks live for the whole process, so one that is set answers every later question until it is
 * replaced or emptied.
 */
#include "ui_hooks.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace cfgui {
namespace {
// Created on first use, so it exists even if called during static initialisation.
MessageHook& messageHook() {
    static MessageHook hook;
    return hook;
}
FileHook& fileHook() {
    static FileHook hook;
    return hook;
}
}  // namespace

int Message(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    if (messageHook()) return messageHook()(message, caption, style);
    return wxMessageBox(message, caption, style, parent);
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
