/*
 * Passes a page's requests on: change notices and board access go to the hardware dialog, help
 * requests to the application together with the page's own help section.
 */
#include "property_page.h"

#include <wx/notebook.h>

#include "cfg_app.h"
#include "hardware_dialog.h"

CPropertyPage::CPropertyPage(wxNotebook* book, CHardwareDialog* dialog, const wxString& title,
                             const wxString& helpSection)
    : wxPanel(book, wxID_ANY), title_(title), dialog_(dialog), helpSection_(helpSection) {}

void CPropertyPage::NotifyChanged() { dialog_->EnableApply(); }

void CPropertyPage::ShowHelp() { wxGetApp().ShowHelp(helpSection_); }

CGrabber* CPropertyPage::Grabber() const { return dialog_->Grabber(); }
