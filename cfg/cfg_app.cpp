#include "cfg_app.h"

#include <wx/cshelp.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "main_frame.h"
#include "text_table.h"
#include "ui_hooks.h"

bool CfgApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    Startup();
    CreateMainFrame();
    return true;
}

void CfgApp::Startup() {
    grabber_.reset();
    htmlHelp_ = nullptr;
    htmlHelpReady_ = false;

    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    baseName_ = exe.GetName();
    SetAppName(baseName_);
    wxConfigBase::Set(new wxFileConfig(baseName_, wxEmptyString, wxEmptyString, wxEmptyString,
                                       wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE));

    wxFileSystem::AddHandler(new wxZipFSHandler);
    wxImage::AddHandler(new wxGIFHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxPCXHandler);
    wxImage::AddHandler(new wxPNMHandler);

    const wxString dir = exe.GetPath();
    const wxString helpBase = dir.empty() ? baseName_ : dir + "/" + baseName_;

    // There is no compiled-help format on this platform: the HTML book is the help.
    helpProvider_ = new wxHelpControllerHelpProvider;
    wxHelpProvider::Set(helpProvider_);
    htmlHelp_ = new wxHtmlHelpController;
    static_cast<wxHelpControllerHelpProvider*>(helpProvider_)->SetHelpController(htmlHelp_);
    wxString helpDir;
    // The book lies in the share directory of the program's own prefix, so an installed
    // tree finds it wherever it was installed or moved to.
    wxConfigBase::Get()->Read("/application/helpdir", &helpDir,
                              dir + "/" + CFG_HELP_DIR_FROM_BIN + "/");
    wxLogNull quiet;  // a missing or unreadable book only means "no help"
    // Initialize takes a book's name without extension and finds its .zip, .htb or .hhp.
    const auto bookExists = [](const wxString& name) {
        return wxFileExists(name) || wxFileExists(name + ".zip") || wxFileExists(name + ".htb") ||
               wxFileExists(name + ".hhp");
    };
    if (bookExists(helpDir + "/" + baseName_)) {
        htmlHelpReady_ = htmlHelp_->Initialize(helpDir + "/" + baseName_);
    } else if (wxFileExists(helpBase + ".zip")) {
        htmlHelpReady_ = htmlHelp_->Initialize(helpBase + ".zip");
    }
}

MainFrame* CfgApp::CreateMainFrame() {
    frame_ = new MainFrame;
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) frame_ = nullptr;
        event.Skip();
    });
    frame_->Show();
    return frame_;
}

void CfgApp::SetGrabber(std::unique_ptr<CGrabber> grabber) {
    // No window may show a buffer of the board that closes now.
    if (grabber_ && frame_) frame_->CloseImages();
    grabber_.reset();
    grabber_ = std::move(grabber);
}

void CfgApp::ShowHelp(const wxString& section) {
    if (!htmlHelpReady_ || !htmlHelp_) {
        cfgui::Message(GetText(0), GetText(1), wxOK | wxICON_ERROR);
        return;
    }
    if (section.empty()) {
        htmlHelp_->DisplayContents();
    } else {
        htmlHelp_->Display(section);
    }
}

int CfgApp::OnExit() {
    delete wxConfigBase::Set(nullptr);  // writes the store
    delete wxHelpProvider::Set(nullptr);
    helpProvider_ = nullptr;
    delete htmlHelp_;
    htmlHelp_ = nullptr;
    grabber_.reset();  // closes the board
    return wxApp::OnExit();
}
