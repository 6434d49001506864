// One main for every test of the configuration program: a wx application (the program's
// own CfgApp) started without its main loop, on the X display the wrapper script made.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "cfg_app.h"

wxIMPLEMENT_APP_NO_MAIN(CfgApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new CfgApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "test_cfg: no X display\n");
        return 2;
    }
    // Logged errors go to standard error, not into message boxes nobody answers.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxGetApp().Startup();
    int result;
    {
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    wxGetApp().OnExit();
    wxEntryCleanup();
    return result;
}
