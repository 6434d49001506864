// CPropertyPage: a page of the hardware dialog's notebook. It reads its values from the
// open board and applies its changes to it.
#pragma once

#include <wx/panel.h>

class CGrabber;
class CHardwareDialog;
class wxNotebook;

class CPropertyPage : public wxPanel {
public:
    CPropertyPage(wxNotebook* book, CHardwareDialog* dialog, const wxString& title,
                  const wxString& helpSection);

    virtual wxString GetTitle() const { return title_; }
    // Fills the controls from the board.
    virtual void ReadValues() = 0;
    // Writes the changes to the board; true when the board must be reopened for them.
    virtual bool Apply() = 0;
    virtual bool IsModified() = 0;
    virtual bool HasPackingMode() const { return false; }
    virtual int GetPackingMode() const { return -1; }
    // The page rereads the board whenever it comes to the front.
    virtual bool ReadOnShow() const { return false; }
    // Every value the user typed can be applied as it stands.
    virtual bool ValuesFit() const { return true; }
    // Tells the user of the first value that cannot be applied (its range) and gives it
    // the focus; false then.
    virtual bool CheckValues() { return true; }
    // Something was changed: the dialog's Apply button becomes available.
    virtual void NotifyChanged();
    virtual void ShowHelp();
    // The page came to the front of the notebook or left it.
    virtual void OnEnterPage() {}
    virtual void OnLeavePage() {}

protected:
    // The wrapper of the open board, asked anew each time: applying may reopen the board.
    CGrabber* Grabber() const;
    CHardwareDialog* Dialog() const { return dialog_; }

private:
    wxString title_;
    CHardwareDialog* dialog_;
    wxString helpSection_;
};
