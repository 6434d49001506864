/*
 * Runs the settings dialog around a backup: the board's setting goes to a temporary file first,
 * the pages then apply their changes, and closing either keeps them or hands that file to the
 * owner to go back to. OK and Apply pass through ApplyPages, which checks before it changes
 * anything; a successful OK, Cancel and the close box end in Finish. changed_ remembers whether a
 * page was applied since opening, and backupFile_ names the file for as long as the dialog has to
 * delete it.
 */
#include "hardware_dialog.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "c_grabber.h"
#include "property_camera_settings.h"
#include "property_image_size.h"
#include "text_table.h"
#include "ui_hooks.h"

CHardwareDialog::CHardwareDialog(wxWindow* parent, HardwareDialogOwner& owner,
                                 const wxString& title, const KV_CAM_FEATURES& record)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog"),
      owner_(owner),
      record_(record) {
    notebook_ = new wxNotebook(this, kNotebookId);
    // Taken before the pages exist, so the backup holds the setting as it was before a page could
    // change it.
    TakeBackup();
    AddPage(new CPropertyCameraSettings_3p(notebook_, this, record_));
    AddPage(new CPropertyPageImageSize(notebook_, this));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, kOkId, GetText(52)), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, GetText(53)), 0, wxALL, 5);
    buttons->Add(new wxButton(this, kHelpId, GetText(60)), 0, wxALL, 5);
    apply_ = new wxButton(this, kApplyId, GetText(54));
    apply_->Disable();
    buttons->Add(apply_, 0, wxALL, 5);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(notebook_, 1, wxEXPAND | wxALL, 5);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizerAndFit(top);

    Bind(wxEVT_BUTTON, &CHardwareDialog::OnOk, this, kOkId);
    Bind(wxEVT_BUTTON, &CHardwareDialog::OnApply, this, kApplyId);
    Bind(wxEVT_BUTTON, &CHardwareDialog::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &CHardwareDialog::OnHelp, this, kHelpId);
    Bind(wxEVT_CLOSE_WINDOW, &CHardwareDialog::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &CHardwareDialog::OnKey, this);
    Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CHardwareDialog::OnPageChanged, this, kNotebookId);
    Centre();
    Show();
}

CHardwareDialog::~CHardwareDialog() {
    // Destroyed with its frame while still open: the backup is of no use to anyone.
    if (!backupFile_.empty()) wxRemoveFile(backupFile_);
}

CGrabber* CHardwareDialog::Grabber() const { return owner_.Grabber(); }

void CHardwareDialog::EnableApply() { apply_->Enable(); }

void CHardwareDialog::TakeBackup() {
    backupFile_ = wxFileName::CreateTempFileName("cwx");
    if (backupFile_.empty()) {
        cfgui::Message(GetText(29), GetText(1), wxOK | wxICON_ERROR, this);
        return;
    }
    CGrabber* grabber = Grabber();
    // CreateTempFileName has already created the file, so it is removed again when there is no
    // board or the write fails. An empty backupFile_ then stands for "no backup".
    if (!grabber || grabber->WriteSetupFile(backupFile_.utf8_str()) < 0) {
        wxRemoveFile(backupFile_);
        backupFile_.clear();
    }
}

void CHardwareDialog::AddPage(CPropertyPage* page) {
    if (pageCount_ >= kMaxPages) {
        page->Destroy();
        return;
    }
    // The array and the notebook grow in step, so a notebook index is also an index into pages_;
    // ApplyPages and OnPageChanged rely on that.
    pages_[pageCount_++] = page;
    page->ReadValues();
    notebook_->AddPage(page, page->GetTitle());
}

bool CHardwareDialog::ApplyPages() {
    // Every modified page is checked before the first is applied, so a bad value on the second
    // page cannot leave the first page's changes on the board.
    for (int i = 0; i < pageCount_; ++i) {
        if (pages_[i]->IsModified() && !pages_[i]->ValuesFit()) {
            // The page comes to the front first, so the focus can go back to the value.
            if (notebook_->GetSelection() != i) notebook_->SetSelection(i);
            pages_[i]->CheckValues();
            return false;
        }
    }
    owner_.PauseImages(true);
    // Stays -1 when no modified page has a packing mode; with several, the last one counts.
    int packingMode = -1;
    bool reopen = false;
    for (int i = 0; i < pageCount_; ++i) {
        CPropertyPage* page = pages_[i];
        if (!page->IsModified()) continue;
        if (page->Apply()) reopen = true;
        if (page->HasPackingMode()) packingMode = page->GetPackingMode();
        // Not reset after Apply: a later Cancel still finds it true and goes back to the backup.
        changed_ = true;
    }
    if (reopen) {
        wxBusyCursor busy;
        owner_.ReopenFromTempFile(packingMode);
    }
    owner_.PauseImages(false);
    return true;
}

void CHardwareDialog::OnOk(wxCommandEvent&) {
    if (ApplyPages()) Finish(true);
}

void CHardwareDialog::OnApply(wxCommandEvent&) {
    if (ApplyPages()) apply_->Disable();
}

void CHardwareDialog::OnCancel(wxCommandEvent&) { Finish(false); }

void CHardwareDialog::OnClose(wxCloseEvent&) { Finish(false); }

void CHardwareDialog::Finish(bool applied) {
    // Destroy delays the deletion, so another button or close event can still arrive; the owner
    // must be told once.
    if (finished_) return;
    finished_ = true;
    // Cancelled after something was applied: the board goes back to the backup, which the
    // main window reopens and then deletes. In every other case the backup is ours to go.
    const bool reopenPending = !applied && changed_ && !backupFile_.empty();
    const bool changed = applied && changed_;
    wxString settingsFile;
    if (reopenPending)
        settingsFile = backupFile_;
    else if (!backupFile_.empty())
        wxRemoveFile(backupFile_);
    // Cleared in either case, so the destructor cannot delete a file the owner still has to reopen
    // from.
    backupFile_.clear();
    Hide();
    owner_.OnHardwareDialogClosed(changed, reopenPending, settingsFile);
    Destroy();
}

void CHardwareDialog::OnHelp(wxCommandEvent&) { ShowPageHelp(); }

// The hook sees keys before the controls do, so those not used for help are skipped; otherwise
// typing and Esc would stop working.
void CHardwareDialog::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F1 || event.GetKeyCode() == WXK_HELP)
        ShowPageHelp();
    else
        event.Skip();
}

void CHardwareDialog::ShowPageHelp() {
    const int selection = notebook_->GetSelection();
    if (CPropertyPage* page = Page(selection)) page->ShowHelp();
}

void CHardwareDialog::OnPageChanged(wxBookCtrlEvent& event) {
    event.Skip();
    // Either index can be -1 (wxNOT_FOUND), for which Page gives null.
    if (CPropertyPage* left = Page(event.GetOldSelection())) left->OnLeavePage();
    CPropertyPage* page = Page(event.GetSelection());
    if (!page) return;
    if (page->ReadOnShow()) page->ReadValues();
    page->OnEnterPage();
}
