/*
 * Runs the main window: it opens a frame grabber board through CGrabber, makes an ImageFrame for
 * each image buffer it uses, and drives live display and single snaps. Opening goes through
 * OpenBoard, which takes down the image windows and the old board before it makes the new one; new
 * and opened files, camera changes and hardware changes all come back to that path. One
 * single-shot timer, timer_, serves both the live display and a reopening left pending by the
 * hardware dialog. The application holds the grabber, so it is fetched through Grabber() when
 * needed and may be null after a failed opening.
 */
#include "main_frame.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "board_table.h"
#include "cfg_app.h"
#include "image_canvas.h"
#include "image_frame.h"
#include "mainframe_panel.h"
#include "pixel_convert.h"
#include "text_table.h"
#include "toolbar_art.h"
#include "ui_hooks.h"

#include "about_box.h"
#include "hardware_dialog.h"
#include "select_camera.h"
#include "settings_dialog.h"

namespace {
// The name is a fixed-size field that may be filled to its end without a terminator, so the length
// is bounded by the field.
std::string CameraName(const KV_CAM_FEATURES& record) {
    return std::string(record.name, strnlen(record.name, sizeof record.name));
}

constexpr int kMaxCameras = 1024;  // a bound on the library's camera enumeration
}  // namespace

MainFrame::MainFrame()
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN,
              "frame"),
      placer_(this, WindowPlacer::SizeOf::Outer) {
    SetIcon(ProgramIcon());
    CreateMenus();
    CreateTools();
    // Under a window manager the toolkit lays a new window out once at 2 x 1 pixels
    // before it maps it; a menu bar and a tool bar in it then are too narrow for their
    // items and make the toolkit complain. They are shown once that is over.
    toolBar_->Hide();
    menuBar_->Hide();
    // The timer gets an id of its own, so its handler and that of timer_ do not receive each
    // other's events.
    toolTimer_.SetOwner(this, wxWindow::NewControlId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowBars(); }, toolTimer_.GetId());
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // A layout of at most 2 pixels marks the toolkit's first pass. The first larger size after
        // it means the real size has come, and the bars can be shown.
        if (!IsShown()) return;
        if (GetClientSize().x <= 2)
            tinyLayoutSeen_ = true;
        else if (tinyLayoutSeen_)
            // The toolkit sends this event while it lays the window's children out: bars
            // shown now would join that layout half-way and get a garbage height.
            CallAfter([this] { ShowBars(); });
    });
    // Needs both the menu bar and the tool bar, so it follows their creation. The commands stay
    // off until OpenGrabber has made buffers.
    EnableCommands(false, true);

    CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    // The second field holds the live display's rate and frame counter.
    const int widths[] = {-1, std::max(100, GetTextExtent("000.0 fps  #0000000").x + 24)};
    SetStatusWidths(2, widths);

    timer_.SetOwner(this, wxWindow::NewControlId());
    Bind(wxEVT_TIMER, &MainFrame::OnTimer, this, timer_.GetId());

    boardCount_ = boards::Count();
    // Without a board the window is still built; the panel gets a count of 0.
    if (boardCount_ == 0) cfgui::Message(GetText(18), GetText(1), wxOK | wxICON_ERROR, this);

    const ScreenSize screen = DisplayScreen();
    // Read before any acquisition starts. 1 follows the board's frame counter while live; OnTimer
    // treats other values as repeated snaps.
    acquisitionMode_ = static_cast<int>(wxConfigBase::Get()->ReadLong("AcquisitionMode", 0));
    placer_.Place(ReadGeometry(*wxConfigBase::Get(), "/MainFrame/", {50, 50, 470, 360}, screen));

    panel_ = new MainframePanel(this, boardCount_);
    panel_->Show();
    UpdateTitle();

    // Bound as id ranges: the file commands must lie between ID_NEW and ID_SAVE_AS, and the
    // acquisition commands between ID_LIVE and ID_SNAP, with no foreign command among them.
    Bind(wxEVT_MENU, &MainFrame::OnCommandFile, this, ID_NEW, ID_SAVE_AS);
    Bind(wxEVT_MENU, &MainFrame::OnExit, this, ID_EXIT);
    Bind(wxEVT_MENU, &MainFrame::OnHardware, this, ID_HARDWARE);
    Bind(wxEVT_MENU, &MainFrame::OnSettings, this, ID_SETTINGS);
    Bind(wxEVT_MENU, &MainFrame::OnSwitchAcq, this, ID_LIVE, ID_SNAP);
    Bind(wxEVT_MENU, &MainFrame::OnHelp, this, ID_HELP);
    Bind(wxEVT_MENU, &MainFrame::OnAbout, this, ID_ABOUT);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::OnKey, this);
}

// The timers send their events to this window, so they are stopped before its parts go.
MainFrame::~MainFrame() {
    timer_.Stop();
    toolTimer_.Stop();
}

bool MainFrame::Show(bool show) {
    const bool changed = wxFrame::Show(show);
    // Without a window manager the tiny first layout is not to be waited for, so the bars appear
    // at once.
    if (show && !WindowManagerRunning()) ShowBars();
    // In case the window manager never sends the window its size.
    if (show && !toolBar_->IsShown()) toolTimer_.StartOnce(1000);
    return changed;
}

// Reached from the size handler, from the timer and from Show, whichever comes first; later calls
// return at once. The size event makes the frame lay itself out again with the bars in it.
void MainFrame::ShowBars() {
    if (toolBar_->IsShown()) return;
    menuBar_->Show();
    toolBar_->Show();
    SendSizeEvent();
}

void MainFrame::CreateMenus() {
    auto* file = new wxMenu;
    file->Append(ID_NEW, _("&New"), _("Create a new configuration file"));
    file->Append(ID_OPEN, _("&Open"), _("Open existing configuration file"));
    file->Append(ID_SAVE, _("&Save"), _("Save current configuration"));
    file->Append(ID_SAVE_AS, _("Save &as"), _("Save current configuration under a new name"));
    file->AppendSeparator();
    file->Append(ID_EXIT, _("E&xit"), _("Exit program"));
    auto* config = new wxMenu;
    config->Append(ID_HARDWARE, _("&Hardware"), _("Configure the grabber"));
    config->Append(ID_SETTINGS, _("&Settings"), _("Configure the display mode"));
    auto* acquisition = new wxMenu;
    // Live is a check item here and a check tool in the tool bar; SetLiveControls keeps the two
    // alike.
    acquisition->AppendCheckItem(ID_LIVE, _("&Live"), _("Live acquisition"));
    acquisition->Append(ID_SNAP, _("&Snap"), _("Single snap"));
    auto* help = new wxMenu;
    help->Append(ID_HELP, _("&Help"), _("Online help"));
    help->AppendSeparator();
    help->Append(ID_ABOUT, _("&About"), _("About box"));
    menuBar_ = new wxMenuBar;
    menuBar_->Append(file, _("&File"));
    menuBar_->Append(config, _("&Configuration"));
    menuBar_->Append(acquisition, _("&Acquisition"));
    menuBar_->Append(help, _("&Help"));
    SetMenuBar(menuBar_);
}

void MainFrame::CreateTools() {
    toolBar_ = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY, "toolbar");
    toolBar_->SetToolBitmapSize(wxSize(16, 15));
    // The short help text also serves as the tool's label. The numbers are entries of the text
    // table.
    auto add = [&](int id, ToolArt art, int shortHelp, int longHelp,
                   wxItemKind kind = wxITEM_NORMAL) {
        toolBar_->AddTool(id, GetText(shortHelp), ToolPicture(art), wxNullBitmap, kind,
                          GetText(shortHelp), GetText(longHelp));
    };
    add(ID_NEW, ToolArt::New, 2, 3);
    add(ID_OPEN, ToolArt::Open, 4, 5);
    add(ID_SAVE, ToolArt::Save, 6, 7);
    toolBar_->AddSeparator();
    add(ID_HARDWARE, ToolArt::Hardware, 8, 9);
    add(ID_SETTINGS, ToolArt::Settings, 10, 11);
    toolBar_->AddSeparator();
    add(ID_LIVE, ToolArt::Live, 12, 13, wxITEM_CHECK);
    add(ID_SNAP, ToolArt::Snap, 14, 15);
    toolBar_->AddSeparator();
    add(ID_ABOUT, ToolArt::About, 31, 31);
    // Realize comes after the last tool has been added, as the tool bar lays out its tools there.
    toolBar_->Realize();
}

CGrabber* MainFrame::Grabber() const { return wxGetApp().Grabber(); }

// The reference points into cameras_ and is good until ReadCameraList next changes the list.
// Without a valid selection it refers to a zeroed record that lives as long as the program.
const KV_CAM_FEATURES& MainFrame::SelectedCameraRecord() const {
    static const KV_CAM_FEATURES none{};
    return selectedCamera_ >= 0 && selectedCamera_ < CameraCount() ? cameras_[selectedCamera_]
                                                                    : none;
}

// ---- commands and panel state ------------------------------------------------------------

void MainFrame::EnableCommands(bool enable, bool withAcquisition) {
    // There are two lists because Save as has a menu item but no tool.
    for (int id : {ID_NEW, ID_OPEN, ID_SAVE, ID_HARDWARE, ID_SETTINGS}) {
        toolBar_->EnableTool(id, enable);
    }
    for (int id : {ID_NEW, ID_OPEN, ID_SAVE, ID_SAVE_AS, ID_HARDWARE, ID_SETTINGS}) {
        menuBar_->Enable(id, enable);
    }
    // The hardware dialog passes false here, so Live and Snap keep their state while it is open.
    if (withAcquisition) {
        for (int id : {ID_LIVE, ID_SNAP}) {
            toolBar_->EnableTool(id, enable);
            menuBar_->Enable(id, enable);
        }
    }
}

// Keeps the Save command in step with the flag. EnableCommands switches Save as well, so where
// both are called the later one decides the command's state.
void MainFrame::SetModified(bool modified) {
    modified_ = modified;
    menuBar_->Enable(ID_SAVE, modified);
    toolBar_->EnableTool(ID_SAVE, modified);
}

void MainFrame::EnableBoardControls(bool enable) {
    if (!panel_ || !panel_->BoardList()) return;
    // Enabling is a request: the board list and the change button stay off while the hardware
    // dialog is open or the display is live. Callers therefore update hardwareDialog_ and live_
    // first.
    const bool on = enable && !hardwareDialog_ && !live_;
    panel_->BoardList()->Enable(on);
    panel_->ChangeButton()->Enable(on);
}

void MainFrame::UpdateTitle() {
    wxString title = GetText(58);
    // With a file such as /home/a/cam.dat, " [cam.dat]" is added to the title; the path is left
    // out.
    if (!configFile_.empty()) title += " [" + wxFileName(configFile_).GetFullName() + "]";
    SetTitle(title);
}

void MainFrame::SetLiveControls(bool on) {
    toolBar_->ToggleTool(ID_LIVE, on);
    menuBar_->Check(ID_LIVE, on);
}

void MainFrame::ShowFrameRate(long frames) {
    // A negative counter is not shown and does not enter the rate.
    if (frames < 0) return;
    // The steady clock does not jump when the system time is set, which would spoil the rate.
    const double now = std::chrono::duration<double>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    rate_.Add(now, frames);
    if (rate_.Rate() > 0)
        SetStatusText(wxString::Format("%.1f fps  #%ld", rate_.Rate(), frames), 1);
    else
        SetStatusText(wxString::Format("#%ld", frames), 1);
}

// Resets the timer, the controls and the flag but does not tell the board to stop. New and Open
// call it right before OpenGrabber, which closes the board anyway.
void MainFrame::StopLive() {
    if (!live_) return;
    timer_.Stop();
    SetLiveControls(false);
    // Cleared before EnableBoardControls, which would otherwise refuse to enable anything.
    live_ = false;
    EnableBoardControls(true);
}

// ---- board and camera -------------------------------------------------------------------

void MainFrame::CloseImages() {
    for (auto& image : images_) {
        if (!image) continue;
        // Saved here because Destroy only schedules the deletion, and a new window of the same
        // group may read its place before the old one is gone.
        image->SaveGeometry();
        // The view must stop drawing before the board and its buffers go away; the wait below
        // leaves time for that.
        image->Canvas()->SetActive(false);
        wxMilliSleep(teardownWaitMs_);
        image->Destroy();
        image = nullptr;
    }
}

// Closes the image windows and the board in use, then opens the board anew.
CGrabber* MainFrame::OpenBoard(int hexSwitch, int subIndex) {
    // Lets pending events run before the windows they may concern are taken down. Handlers can
    // therefore run inside this call, and callers should have their own state settled first.
    wxTheApp->Yield(true);
    wxMilliSleep(10);
    CloseImages();
    // The old board is released before the new one is opened, as both may be the same hardware. If
    // opening then fails, Grabber() returns null and hexSwitch_ keeps its old value.
    wxGetApp().SetGrabber(nullptr);
    auto opened = std::make_unique<CGrabber>(hexSwitch, subIndex);
    if (!opened->IsOpen()) {
        cfgui::Message(GetText(30), GetText(1), wxOK | wxICON_ERROR, this);
        return nullptr;
    }
    CGrabber* grabber = opened.get();
    wxGetApp().SetGrabber(std::move(opened));
    hexSwitch_ = hexSwitch;
    return grabber;
}

// Opens the board, loads the file or the selected camera's own setting, allocates the buffers and
// makes an image window for each of them. Null means the board did not open; a grabber that is
// returned may still have no image windows, when the allocation failed.
CGrabber* MainFrame::OpenGrabber(int hexSwitch, int subIndex, const wxString& fileName,
                                 int packingMode) {
    wxBusyCursor busy;
    CGrabber* grabber = OpenBoard(hexSwitch, subIndex);
    if (!grabber) return nullptr;
    subIndex_ = subIndex;
    // Held in a local so that the pointer given to InitContext stays valid during the call.
    const wxScopedCharBuffer file = fileName.utf8_str();
    grabber->InitContext(file.data());
    // Comes after InitContext and before the buffers are allocated; a negative mode leaves the
    // packing as it was loaded.
    if (packingMode >= 0) grabber->SetPackingMode(packingMode);
    // The remembered camera is -1 when the board's camera was not in the list.
    if (fileName.empty()) {
        if (selectedCamera_ >= 0 && selectedCamera_ < CameraCount()) {
            grabber->SelectCamera(CameraName(cameras_[selectedCamera_]).c_str());
        }
        LoadOwnSetting(*grabber);
    }
    if (grabber->AllocateBuffers(-1, -1, true) == 0) {
        int count = 0;
        while (count < kImages && grabber->Buffer(count)) ++count;
        // One size is used for all image windows, read from port 0; the pixel format is read per
        // buffer below.
        const int width = grabber->GetSetting(KV_ACQSIZEX, 0);
        const int height = grabber->GetSetting(KV_ACQSIZEY, 0);
        for (int k = 0; k < count; ++k) {
            // The settings of the port that acquires into the buffer describe its pixels.
            const int port = grabber->BufferPort(k);
            const int memPixelSize = grabber->GetSetting(KV_MEMPIXELSIZE, port);
            const int pixelSize = grabber->GetSetting(KV_PIXELSIZE, port);
            const bool rgbOrder = grabber->GetSetting(KV_SWAPRGB, port) > 0;
            // The group name contains the count, so "Image0_1" and "Image0_2" keep separate
            // places: image 0 alone and image 0 beside a second one.
            images_[k] = new ImageFrame(this, wxString::Format("Image %d", k), grabber->Buffer(k),
                                        width, height, pixels::DisplayCode(memPixelSize, pixelSize),
                                        wxString::Format("Image%d_%d", k, count), rgbOrder);
            images_[k]->Show();
        }
        // EnableCommands also turns Save on, so SetModified(false) follows it to turn Save off
        // again.
        EnableCommands(true, true);
        SetModified(false);
    }
    return grabber;
}

// The library makes buffers only for a loaded context: without a file the board's own
// setting (the selected camera's) is loaded through a temporary context file.
void MainFrame::LoadOwnSetting(CGrabber& grabber) {
    const wxString temp = wxFileName::CreateTempFileName("cwx");
    if (temp.empty()) return;
    // The context is loaded only when the file was written; the temporary file is removed in both
    // cases.
    if (grabber.WriteSetupFile(temp.utf8_str()) >= 0) grabber.InitContext(temp.utf8_str());
    wxRemoveFile(temp);
}

// Opens the board without allocating buffers or making image windows, which is enough to read its
// camera list. SelectBoard uses it for that before the full opening.
bool MainFrame::OpenBoardOnly(int hexSwitch, int subIndex, const wxString& fileName) {
    wxBusyCursor busy;
    CGrabber* grabber = OpenBoard(hexSwitch, subIndex);
    if (grabber) grabber->InitContext(fileName.utf8_str().data());
    return grabber != nullptr;
}

// Index -1 asks for the first record and -2 for each following one, until the library returns a
// negative result. The loop ends at kMaxCameras in any case.
void MainFrame::ReadCameraList() {
    cameras_.clear();
    CGrabber* grabber = Grabber();
    if (!grabber) return;
    KV_CAM_FEATURES record;
    int index = -1;
    while (CameraCount() < kMaxCameras) {
        // Cleared before each call, so nothing of the previous camera remains in a record the
        // library fills partly.
        std::memset(&record, 0, sizeof record);
        if (grabber->GetCameraFeatures(index, &record) < 0) break;
        cameras_.push_back(record);
        index = -2;
    }
}

void MainFrame::ShowSelectedCamera() {
    CGrabber* grabber = Grabber();
    if (!grabber) return;
    char name[255] = {};
    grabber->GetSelectedCamera(name, sizeof name);
    // Ensures a terminator even if the library filled the whole buffer.
    name[sizeof name - 1] = '\0';
    if (panel_->CameraText()) panel_->CameraText()->SetValue(wxString::FromUTF8(name));
    // Stays -1 when the board's camera is not in the list; OpenGrabber then selects no camera by
    // name. Of several equal names the first one counts.
    selectedCamera_ = -1;
    for (int i = 0; i < CameraCount(); ++i) {
        if (CameraName(cameras_[i]) == name) {
            selectedCamera_ = i;
            selectedFormat_ = cameras_[i].pictureFormat;
            break;
        }
    }
}

// Opens the board anew for the camera, then selects it and sets its memory format. The result
// belongs to no file, so the file name is cleared from the title.
void MainFrame::SelectCameraByIndex(int index) {
    if (index < 0 || index >= CameraCount()) return;
    selectedCamera_ = index;
    const uint32_t format = cameras_[index].pictureFormat;
    const std::string name = CameraName(cameras_[index]);
    CGrabber* grabber = OpenGrabber(hexSwitch_, subIndex_, wxEmptyString, -1);
    if (!grabber) return;
    grabber->SelectCamera(name.c_str());
    // The window is read before the memory format is changed, so that the same values can be set
    // again afterwards.
    const int width = grabber->GetSetting(KV_ACQSIZEX, 0);
    const int height = grabber->GetSetting(KV_ACQSIZEY, 0);
    const int x = grabber->GetSetting(KV_ACQORGX, 0);
    const int y = grabber->GetSetting(KV_ACQORGY, 0);
    // A format with bit 0x10 set becomes 16 and is passed on as 1; otherwise the low byte is used.
    // So 0x18 gives 16, passes 1 and leaves the window alone; 8 passes 8 and sets the window
    // again; 5 passes 5 and, being odd, leaves it alone.
    const uint32_t memFormat = (format & 0x10) ? 16 : (format & 0xFF);
    grabber->SetAcqMemFormat(memFormat == 16 ? 1 : static_cast<int>(memFormat));
    if (!(memFormat & 1) && memFormat != 16) grabber->SetAcqWindow(x, y, width, height);
    selectedFormat_ = memFormat;
    SetModified(false);
    configFile_.clear();
    UpdateTitle();
}

bool MainFrame::AskSaveChanges() {
    // With nothing modified there is no question and the caller goes on. False tells the caller to
    // stop, as the user chose Cancel.
    if (!modified_) return true;
    const int answer = cfgui::Message(GetText(19), GetText(20),
                                      wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
    if (answer == wxCANCEL) return false;
    if (answer == wxYES) SaveConfiguration(false);
    return true;
}

bool MainFrame::ChangeCamera() {
    if (!AskSaveChanges()) return false;
    CSelectCamera dialog(this, GetText(71));
    auto* combo = wxDynamicCast(dialog.FindWindow(10099), wxComboBox);
    if (!combo) return false;
    combo->Clear();
    for (int i = 0; i < CameraCount(); ++i) {
        // The list index travels with the item as client data, so the choice does not depend on
        // the item's position in the combo box.
        combo->Append(wxString::FromUTF8(CameraName(cameras_[i])),
                      reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    char selected[255] = {};
    if (CGrabber* grabber = Grabber()) grabber->GetSelectedCamera(selected, sizeof selected);
    selected[sizeof selected - 1] = '\0';
    // The camera in use is preselected by its exact name, case included; if it is not found, the
    // first item is.
    const int found = selected[0] ? combo->FindString(wxString::FromUTF8(selected), true)
                                  : wxNOT_FOUND;
    if (found != wxNOT_FOUND) {
        combo->SetSelection(found);
    } else if (combo->GetCount() > 0) {
        combo->SetSelection(0);
    }
    if (dialog.ShowModal() != wxID_OK) return false;
    const int item = combo->GetSelection();
    if (item == wxNOT_FOUND) return false;
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(combo->GetClientData(item)));
    if (panel_->CameraText()) panel_->CameraText()->SetValue(combo->GetString(item));
    SelectCameraByIndex(index);
    return true;
}

// The board is opened twice: first without buffers, to read its cameras and let the user choose
// one, then fully with the record's own instance. The second opening passes no file and so takes
// the camera from selectedCamera_.
void MainFrame::SelectBoard(int i) {
    // Choosing the board already in use again does not reopen it.
    if (i == panel_->LastSelected()) return;
    KV_BOARD_IDENTIFIER record;
    if (boards::GetBoardRecord(i, &record) != 0) return;
    const auto fail = [&] {
        panel_->ChangeButton()->Disable();
        EnableCommands(false, true);
    };
    if (!OpenBoardOnly(record.boardNumber, 0, wxEmptyString)) return fail();
    ReadCameraList();
    if (!ChangeCamera()) return;
    if (!OpenGrabber(record.boardNumber, record.instance, wxEmptyString, -1)) return fail();
    ReadCameraList();
    panel_->CameraText()->Enable();
    panel_->ChangeButton()->Disable();
    ShowSelectedCamera();
    panel_->SetLastSelected(i);
}

// ---- configuration files ----------------------------------------------------------------

wxString MainFrame::AskConfigFileName(bool save) {
    const cfgui::FileChoice choice = cfgui::AskFile(
        this, GetText(save ? 21 : 22), save ? "default.dat" : "*.dat", GetText(23),
        save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST));
    if (!choice.ok) return wxEmptyString;
    SetModified(false);
    return choice.path;
}

bool MainFrame::SaveConfiguration(bool saveAs) {
    // Kept because AskConfigFileName clears the flag before anything has been written.
    const bool wasModified = modified_;
    const wxString name =
        !saveAs && !configFile_.empty() ? configFile_ : AskConfigFileName(true);
    if (name.empty()) return false;
    CGrabber* grabber = Grabber();
    if (!grabber || grabber->WriteSetupFile(name.utf8_str()) < 0) {
        // Nothing was saved: the setting still differs from every file.
        SetModified(wasModified);
        return false;
    }
    // The new name is taken over only after the file was written, so a failed Save as leaves the
    // title and the next Save with the old file.
    configFile_ = name;
    SetModified(false);
    UpdateTitle();
    return true;
}

// Carries the board's present setting across a reopening: it is written to a temporary file, and
// OpenGrabber loads it again with the given packing mode. If the file cannot be made or written,
// the board stays open as it was; if reopening fails, the result is null.
CGrabber* MainFrame::ReopenFromTempFile(int packingMode) {
    const wxString temp = wxFileName::CreateTempFileName("cwx");
    if (temp.empty()) {
        cfgui::Message(GetText(29), GetText(1), wxOK | wxICON_ERROR, this);
        return Grabber();
    }
    CGrabber* result = Grabber();
    if (result && result->WriteSetupFile(temp.utf8_str()) >= 0) {
        result = OpenGrabber(hexSwitch_, subIndex_, temp, packingMode);
    }
    wxRemoveFile(temp);
    return result;
}

void MainFrame::OnCommandFile(wxCommandEvent& event) {
    switch (event.GetId()) {
        case ID_NEW:
            if (!AskSaveChanges()) return;
            configFile_.clear();
            // Live display ends before the board under it is replaced.
            StopLive();
            OpenGrabber(hexSwitch_, subIndex_, wxEmptyString, -1);
            ShowSelectedCamera();
            UpdateTitle();
            SetModified(false);
            break;
        case ID_OPEN: {
            if (!AskSaveChanges()) return;
            const wxString name = AskConfigFileName(false);
            if (name.empty()) return;
            StopLive();
            // The title names the file the board now runs.
            configFile_ = OpenGrabber(hexSwitch_, subIndex_, name, -1) ? name : wxString();
            ShowSelectedCamera();
            SetModified(false);
            UpdateTitle();
            break;
        }
        case ID_SAVE:
            // EnableCommands can turn Save on while nothing is modified, so the flag is tested
            // here as well.
            if (modified_) SaveConfiguration(false);
            break;
        case ID_SAVE_AS:
            SaveConfiguration(true);
            break;
    }
}

// ---- acquisition ------------------------------------------------------------------------

void MainFrame::OnSwitchAcq(wxCommandEvent& event) {
    CGrabber* grabber = Grabber();
    switch (event.GetId()) {
        case ID_LIVE:
            // A shot still waiting from before must not act on the new state; live display starts
            // its own below.
            timer_.Stop();
            live_ = !live_;
            // The rate and the count of snaps start over, so a pause between two live displays
            // does not enter the rate.
            rate_.Reset();
            snaps_ = 0;
            SetLiveControls(live_);
            if (grabber) grabber->Acquire(live_ ? 1 : 0);
            EnableBoardControls(!live_);
            if (live_) timer_.StartOnce(liveIntervalMs_);
            break;
        case ID_SNAP: {
            timer_.Stop();
            const bool wasLive = live_;
            live_ = false;
            SetLiveControls(false);
            if (wasLive) EnableBoardControls(true);
            wxBusyCursor busy;
            // Lets the controls redraw before the snap, which holds up the event loop.
            wxTheApp->Yield(true);
            if (grabber && grabber->Snap(true)) {
                RefreshImages();
            } else {
                cfgui::Message(GetText(26), "SNAP", wxOK, this);
            }
            break;
        }
        default:
            cfgui::Message(GetText(27), GetText(28), wxOK, this);
    }
}

// Handles a pending reopening or one step of live display. The timer is single-shot and is started
// again at the end, after the work, so slow frames do not pile up shots.
void MainFrame::OnTimer(wxTimerEvent&) {
    if (reopenPending_) {
        // The pending state is taken over and cleared before OpenGrabber, which runs pending
        // events.
        const wxString file = pendingFile_;
        pendingFile_.clear();
        reopenPending_ = false;
        // Without an open board (the last open failed) there is nothing to reopen.
        CGrabber* grabber = Grabber();
        if (grabber && grabber->IsOpen()) {
            grabber = OpenGrabber(grabber->HexSwitch(), grabber->SubIndex(), file, -1);
        }
        // OnHardwareDialogClosed handed this file over to be removed here, whether or not the
        // board reopened.
        if (!file.empty()) wxRemoveFile(file);
        EnableCommands(grabber != nullptr, true);
        EnableBoardControls(true);
        if (!live_) return;
        // The board was opened anew, so acquisition has to be started again when the display was
        // live.
        if (grabber) grabber->Acquire(1);
    } else {
        if (!live_) return;
        if (CGrabber* grabber = Grabber()) {
            if (acquisitionMode_ == 1) {
                const int count = grabber->TestFrameCount();
                // Tested for any difference, not for growth, so a counter that starts again from a
                // low value also brings a repaint.
                if (count != lastFrameCount_) {
                    lastFrameCount_ = count;
                    RefreshImages();
                    ShowFrameRate(grabber->FrameCountOf(0));
                }
            } else if (grabber->Snap(true)) {
                RefreshImages();
                ShowFrameRate(++snaps_);
            }
        }
    }
    // Live display (mode 1) looks at the counter more often than a frame comes, so every
    // frame of the camera is shown; repeated snaps follow one another at the interval.
    timer_.StartOnce(acquisitionMode_ == 1 ? kLivePollMs : liveIntervalMs_);
}

// Called with true before the board's settings change and with false afterwards. While paused the
// views are inactive and do not read buffers that may be replaced.
void MainFrame::PauseImages(bool pause) {
    CGrabber* grabber = Grabber();
    if (grabber) grabber->SetPaused(pause);
    if (live_ && grabber) {
        grabber->Acquire(pause ? 0 : 1);
        // The pause is a last single frame: the settings change once the board is idle
        // (its buffers cannot be reassigned while it writes into them).
        if (pause) grabber->WaitAcqEnd();
    }
    for (ImageFrame* image : images_) {
        if (image) image->Canvas()->SetActive(!pause);
    }
}

// Each view takes the frame its board channel has finished and repaints; a view that
// could not get a whole frame keeps showing its last one.
void MainFrame::RefreshImages() {
    CGrabber* grabber = Grabber();
    for (int k = 0; k < kImages; ++k) {
        ImageFrame* image = images_[k];
        if (!image) continue;
        KvImageCanvas* canvas = image->Canvas();
        // The counter is read through a function so that TakeFrame can compare it before and after
        // its copy. Without a grabber the view just repaints.
        if (grabber && !canvas->TakeFrame([grabber, k] { return grabber->FrameCountOf(k); }))
            continue;
        canvas->Refresh();
    }
}

// ---- dialogs ----------------------------------------------------------------------------

void MainFrame::OnHardware(wxCommandEvent&) {
    // The dialog is not modal and exists once; choosing the command again brings it to the front.
    if (hardwareDialog_) {
        hardwareDialog_->Show();
        hardwareDialog_->Raise();
        return;
    }
    EnableCommands(false, false);
    EnableBoardControls(false);
    reopenPending_ = false;
    hardwareDialog_ = new CHardwareDialog(this, *this, GetText(24), SelectedCameraRecord());
    hardwareDialog_->Show();
}

void MainFrame::OnHardwareDialogClosed(bool changed, bool reopenPending,
                                       const wxString& settingsFile) {
    // Cleared first, because EnableBoardControls keeps the controls off as long as the pointer is
    // set.
    hardwareDialog_ = nullptr;
    if (changed) SetModified(true);
    reopenPending_ = reopenPending;
    if (reopenPending) {
        // The file now belongs to the pending reopening; OnTimer loads it and then removes it.
        // Until then the commands stay disabled.
        pendingFile_ = settingsFile;
    } else if (!settingsFile.empty()) {
        wxRemoveFile(settingsFile);  // the backup is not needed
    }
    timer_.Stop();
    if (!reopenPending) {
        EnableCommands(true, true);
        EnableBoardControls(true);
    }
    // Reopening waits for the timer, so it runs after this call has returned to the dialog.
    // Without one, the same shot resumes live display, or ends at once when the display is not
    // live.
    timer_.StartOnce(50);
}

void MainFrame::OnSettings(wxCommandEvent&) {
    CSettingsDialog dialog(this, GetText(25));
    dialog.SetMode(acquisitionMode_);
    if (dialog.ShowModal() != wxID_OK) return;
    const int previous = acquisitionMode_;
    acquisitionMode_ = dialog.GetMode();
    if (live_) {
        timer_.Stop();
        // Mode 0 shows single snaps, so the board is set running again when the display was using
        // it.
        if (previous == 0) {
            if (CGrabber* grabber = Grabber()) grabber->Acquire(1);
        }
        timer_.StartOnce(500);
    }
}

void MainFrame::OnHelp(wxCommandEvent&) { wxGetApp().ShowHelp(wxEmptyString); }

void MainFrame::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F1 || event.GetKeyCode() == WXK_HELP) {
        wxGetApp().ShowHelp("Main Window");
        return;
    }
    event.Skip();
}

void MainFrame::OnAbout(wxCommandEvent&) {
    CAboutBox about(this, GetText(31), Grabber());
    about.ShowModal();
}

// ---- closing and geometry ---------------------------------------------------------------

void MainFrame::OnExit(wxCommandEvent&) { Close(true); }

void MainFrame::OnClose(wxCloseEvent& event) {
    if (modified_) {
        const int answer = cfgui::Message(GetText(19), GetText(20),
                                          wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
        // Cancel, or a save that failed or was cancelled, keeps the window. For a forced close the
        // return before Destroy does this, as there is no veto.
        if (answer == wxCANCEL || (answer == wxYES && !SaveConfiguration(false))) {
            if (event.CanVeto()) event.Veto();
            return;
        }
    }
    timer_.Stop();
    for (ImageFrame* image : images_) {
        // Written before the flush below; the image windows' destructors then find their places
        // saved and write nothing more.
        if (image) image->SaveGeometry();
    }
    placer_.StopRecording();
    wxConfigBase* config = wxConfigBase::Get();
    WriteGeometry(*config, "/MainFrame/", placer_.Recorded(), DisplayScreen());
    config->Write("AcquisitionMode", static_cast<long>(acquisitionMode_));
    config->Flush();
    Destroy();
}
