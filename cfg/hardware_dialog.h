// CHardwareDialog: the modeless dialog that changes the open board's setting, a notebook
// with the camera settings page and the image size page. It takes a backup of the
// board's setting when it opens, so that Cancel can bring the board back to it.
#pragma once

#include <kvvix716.h>
#include <wx/dialog.h>

#include "hardware_dialog_owner.h"

class CGrabber;
class CPropertyPage;
class wxBookCtrlEvent;
class wxButton;
class wxNotebook;

class CHardwareDialog : public wxDialog {
public:
    enum {
        kNotebookId = 10038,
        kOkId = 10039,
        kHelpId = 10041,
        kApplyId = 10042,
    };
    static constexpr int kMaxPages = 10;

    CHardwareDialog(wxWindow* parent, HardwareDialogOwner& owner, const wxString& title,
                    const KV_CAM_FEATURES& record);
    ~CHardwareDialog() override;

    CGrabber* Grabber() const;
    void EnableApply();

    int PageCount() const { return pageCount_; }
    CPropertyPage* Page(int i) const { return i >= 0 && i < pageCount_ ? pages_[i] : nullptr; }
    wxNotebook* Notebook() const { return notebook_; }
    // The backup of the setting taken at opening; empty when there is none.
    const wxString& BackupFile() const { return backupFile_; }
    bool Changed() const { return changed_; }

private:
    void TakeBackup();
    void AddPage(CPropertyPage* page);
    // Applies every modified page, reopening the board when a page needs it. Nothing is
    // applied while a page holds a value it cannot take: that page says so and keeps the
    // focus on the value, and the result is false.
    bool ApplyPages();
    // Tells the main window and goes; `applied` for OK, false for Cancel and close.
    void Finish(bool applied);
    void OnOk(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnKey(wxKeyEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void ShowPageHelp();

    HardwareDialogOwner& owner_;
    KV_CAM_FEATURES record_;
    wxNotebook* notebook_ = nullptr;
    CPropertyPage* pages_[kMaxPages] = {};
    int pageCount_ = 0;
    wxButton* apply_ = nullptr;
    bool changed_ = false;
    bool finished_ = false;
    wxString backupFile_;
};
