// MainFrame: the main window of the configuration program: menus, tool bar, status line,
// the board panel, and the operations on the open board (board and camera choice,
// configuration files, live display and snaps, the hardware and settings dialogs).
#pragma once

#include <kvvix716.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <vector>

#include "c_grabber.h"
#include "frame_rate.h"
#include "geometry.h"
#include "hardware_dialog_owner.h"
#include "window_placer.h"

class ImageFrame;
class MainframePanel;
class CHardwareDialog;
class wxToolBar;

// Command identifiers; menu items and tools share them.
enum CommandId {
    ID_NEW = 10131,
    ID_OPEN = 10132,
    ID_SAVE = 10133,
    ID_SAVE_AS = 10134,
    ID_EXIT = 10136,
    ID_HARDWARE = 10137,
    ID_SETTINGS = 10138,
    ID_LIVE = 10139,
    ID_SNAP = 10140,
    ID_HELP = 10141,
    ID_ABOUT = 10142,
    ID_SAVE_IMAGE = 10143,
};

class MainFrame : public wxFrame, public HardwareDialogOwner {
public:
    static constexpr int kImages = 4;
    static constexpr int kLiveIntervalMs = 40;
    static constexpr int kLivePollMs = 10;

    MainFrame();
    ~MainFrame() override;
    bool Show(bool show = true) override;

    // The wrapper of the open board (owned by the application), or null.
    CGrabber* Grabber() const override;
    // The feature record of the selected camera (zeroed when none is selected).
    const KV_CAM_FEATURES& SelectedCameraRecord() const;

    // Opening boards and settings.
    CGrabber* OpenGrabber(int hexSwitch, int subIndex, const wxString& fileName, int packingMode);
    bool OpenBoardOnly(int hexSwitch, int subIndex, const wxString& fileName);
    // Writes the board's setting to a temporary file and reopens the board from it; null
    // when the reopen failed, else the wrapper in use. The file is always deleted.
    CGrabber* ReopenFromTempFile(int packingMode) override;
    void ReadCameraList();
    void ShowSelectedCamera();
    void SelectCameraByIndex(int index);
    // The camera dialog; false when cancelled.
    bool ChangeCamera();
    // The board list's selection of entry i.
    void SelectBoard(int i);

    // Hooks of the hardware dialog.
    void OnHardwareDialogClosed(bool changed, bool reopenPending,
                                const wxString& settingsFile) override;
    void PauseImages(bool pause) override;
    void RefreshImages();

    // Configuration files.
    bool SaveConfiguration(bool saveAs);
    wxString AskConfigFileName(bool save);

    void SetModified(bool modified);
    bool IsModified() const { return modified_; }
    void EnableCommands(bool enable, bool withAcquisition);
    void EnableBoardControls(bool enable);
    void UpdateTitle();
    void StopLive();
    // Takes the image windows down (inactive first): their buffers go with the board.
    void CloseImages();

    // State, for the dialogs and the tests.
    ImageFrame* Image(int k) const { return k >= 0 && k < kImages ? images_[k] : nullptr; }
    bool IsLive() const { return live_; }
    const FrameRate& LiveRate() const { return rate_; }
    int AcquisitionMode() const { return acquisitionMode_; }
    const wxString& ConfigFile() const { return configFile_; }
    int CameraCount() const { return static_cast<int>(cameras_.size()); }
    const KV_CAM_FEATURES& Camera(int i) const { return cameras_.at(i); }
    int SelectedCamera() const { return selectedCamera_; }
    int BoardCount() const { return boardCount_; }
    bool ReopenPending() const { return reopenPending_; }
    MainframePanel* Panel() const { return panel_; }
    CHardwareDialog* HardwareDialog() const { return hardwareDialog_; }
    wxTimer& AcquisitionTimer() { return timer_; }
    const WindowGeometry& RecordedGeometry() const { return placer_.Recorded(); }
    bool Placed() const { return placer_.Placed(); }
    // The pause before an image window is destroyed (1 s; tests shorten it).
    void SetTeardownWait(int ms) { teardownWaitMs_ = ms; }

private:
    void CreateMenus();
    void CreateTools();
    void ShowBars();
    void OnCommandFile(wxCommandEvent& event);
    void OnSwitchAcq(wxCommandEvent& event);
    void OnHardware(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnKey(wxKeyEvent& event);
    void OnTimer(wxTimerEvent& event);
    CGrabber* OpenBoard(int hexSwitch, int subIndex);
    void LoadOwnSetting(CGrabber& grabber);
    // "Save changes ?" when modified; false when the user cancelled.
    bool AskSaveChanges();
    void SetLiveControls(bool on);
    // Frames per second and the frame counter in the status line's second field.
    void ShowFrameRate(long frames);

    ImageFrame* images_[kImages] = {};
    int boardCount_ = 0;
    std::vector<KV_CAM_FEATURES> cameras_;
    int selectedCamera_ = -1;
    int hexSwitch_ = 0;
    int subIndex_ = 0;
    bool modified_ = false;
    bool reopenPending_ = false;
    wxString configFile_;
    wxString pendingFile_;
    wxTimer timer_;
    wxTimer toolTimer_;
    bool tinyLayoutSeen_ = false;
    MainframePanel* panel_ = nullptr;
    wxMenuBar* menuBar_ = nullptr;
    wxToolBar* toolBar_ = nullptr;
    CHardwareDialog* hardwareDialog_ = nullptr;
    int acquisitionMode_ = 0;
    bool live_ = false;
    int lastFrameCount_ = -1;
    FrameRate rate_;
    long snaps_ = 0;  // frames shown in repeated-snap mode
    uint32_t selectedFormat_ = 0;
    int liveIntervalMs_ = kLiveIntervalMs;
    WindowPlacer placer_;
    int teardownWaitMs_ = 1000;
};
