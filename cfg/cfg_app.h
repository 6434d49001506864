// CfgApp: the application object. It owns the settings store, the help controller and the
// grabber wrapper in use, and makes the main frame.
#pragma once

#include <wx/app.h>

#include <memory>

#include "c_grabber.h"

class MainFrame;
class wxHtmlHelpController;
class wxHelpProvider;

class CfgApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // Start-up without the main frame: settings store, image handlers, help.
    void Startup();
    MainFrame* CreateMainFrame();
    MainFrame* Frame() const { return frame_; }

    // The wrapper in use; replacing it deletes the old one first, which closes its board.
    CGrabber* Grabber() const { return grabber_.get(); }
    void SetGrabber(std::unique_ptr<CGrabber> grabber);

    // Shows a section of the help book ("Main Window", "Camera Settings", ...), or its
    // contents for an empty name; without a book, the "help not available" message.
    void ShowHelp(const wxString& section);
    bool HelpReady() const { return htmlHelpReady_; }
    wxHtmlHelpController* HelpController() const { return htmlHelp_; }
    const wxString& BaseName() const { return baseName_; }

private:
    std::unique_ptr<CGrabber> grabber_;
    MainFrame* frame_ = nullptr;
    wxHtmlHelpController* htmlHelp_ = nullptr;
    wxHelpProvider* helpProvider_ = nullptr;
    bool htmlHelpReady_ = false;
    wxString baseName_;
};

wxDECLARE_APP(CfgApp);
