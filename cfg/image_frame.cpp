/*
 * Shows one image canvas in a frame with menus, a status line and an optional histogram window,
 * and hands menu commands and keys on to the canvas. The canvas holds the zoom and the display
 * range; the menu checks and the status text are read back from it rather than kept here. The
 * constructor restores place and view from the window's settings group, and SaveGeometry writes
 * them back once. Saving a picture goes from the file chooser to the canvas, with a message when
 * writing fails.
 */
#include "image_frame.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <cmath>

#include "histogram_window.h"
#include "image_canvas.h"
#include "range_dialog.h"
#include "main_frame.h"
#include "text_table.h"
#include "ui_hooks.h"

namespace {
// The group "Image0_2" becomes "/Image0_2/", so a key appended to it is an absolute path in the
// settings store.
std::string GroupPrefix(const wxString& group) { return "/" + group.ToStdString() + "/"; }
}  // namespace

// The order of the steps matters: the window is placed before the view is restored, as fitting
// depends on the window's size, and the buffer is set before that, as the range checks need its
// pixel code.
ImageFrame::ImageFrame(wxWindow* parent, const wxString& title, const void* buffer, int width,
                       int height, int pixelSize, const wxString& groupName, bool rgbOrder)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER,
              "frame"),
      placer_(this, WindowPlacer::SizeOf::Client) {
    // The 10 x 10 size is temporary: a wxFrame stretches its single child window over the client
    // area.
    canvas_ = new KvImageCanvas(this, wxPoint(0, 0), wxSize(10, 10));
    group_ = groupName;

    auto* file = new wxMenu;
    file->Append(ID_SAVE_IMAGE, "&Save Image", "Save Image");
    file->Append(kSaveRawId, "Save &Raw Image", "Save the frame at its own depth (PGM)");
    auto* view = new wxMenu;
    view->Append(kFitId, "&Fit to window\tF", "Show the whole image in the window");
    view->Append(kActualSizeId, "&Actual size\t1", "One screen pixel per image pixel");
    view->Append(kZoomInId, "Zoom &in\t+", "Twice as large (also the mouse wheel)");
    view->Append(kZoomOutId, "Zoom &out\t-", "Half as large (also the mouse wheel)");
    view->AppendSeparator();
    view->AppendCheckItem(kRangeBitsId, "Range of the &camera's bits",
                          "Frames of more than 8 bits: the camera's full range");
    view->AppendCheckItem(kRangeFrameId, "Range of the &frame (min..max)",
                          "Frames of more than 8 bits: each frame's minimum to maximum");
    // Check items that behave as one choice: "Range set..." asks again when it is chosen.
    view->AppendCheckItem(kRangeUserId, "Range &set...", "Frames of more than 8 bits: a range of your own");
    view->AppendSeparator();
    view->Append(kHistogramId, "&Histogram", "The histogram of the shown frame");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(view, "&View");
    SetMenuBar(bar);
    CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY, "status_line");

    const ScreenSize screen = DisplayScreen();
    placer_.Place(ReadGeometry(*wxConfigBase::Get(), GroupPrefix(group_), {50, 50, 320, 240}, screen));

    canvas_->SetBuffer(buffer, width, height, pixelSize, rgbOrder);
    RestoreView();
    // Set after RestoreView, so the zoom changes made while restoring do not call it; the first
    // text is set explicitly below.
    canvas_->OnProbe([this](wxPoint pixel) { SetStatusText(ProbeText(pixel)); });
    UpdateRangeMenu();
    SetStatusText(ProbeText(wxPoint(-1, -1)));

    Bind(wxEVT_CLOSE_WINDOW, &ImageFrame::OnClose, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveImage(); }, ID_SAVE_IMAGE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveRawImage(); }, kSaveRawId);
    // One handler serves the whole id range, so a new view command needs an id between kFitId and
    // kHistogramId and a case in OnView.
    Bind(wxEVT_MENU, &ImageFrame::OnView, this, kFitId, kHistogramId);
    Bind(wxEVT_CHAR_HOOK, &ImageFrame::OnKey, this);
    // Skip passes the paint event on to the canvas's own handler. The histogram is updated through
    // CallAfter, once this event has been dealt with, and the pointer is tested again there
    // because the window may have been closed in between.
    canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip();
        if (histogram_) CallAfter([this] {
            if (histogram_) histogram_->Update();
        });
    });
}

// The toolkit toggles a check item by itself when it is chosen. Setting all three from the
// canvas's mode keeps exactly one checked, also when the current mode is chosen again.
void ImageFrame::UpdateRangeMenu() {
    wxMenuBar* bar = GetMenuBar();
    const bool range = canvas_->HasRange();
    for (int id : {kRangeBitsId, kRangeFrameId, kRangeUserId}) bar->Enable(id, range);
    const KvImageCanvas::RangeMode mode = canvas_->GetRangeMode();
    bar->Check(kRangeBitsId, mode == KvImageCanvas::RangeMode::Bits);
    bar->Check(kRangeFrameId, mode == KvImageCanvas::RangeMode::Frame);
    bar->Check(kRangeUserId, mode == KvImageCanvas::RangeMode::User);
}

// Pixel (3, 4) with the value 512, in a fitted window at zoom 0.5, gives "x 3  y 4  value 512
// fit 50 %". Without a value the text starts with the zoom.
wxString ImageFrame::ProbeText(wxPoint pixel) const {
    wxString text;
    const std::vector<unsigned> value = canvas_->ValueAt(pixel);
    if (value.size() == 1)
        text = wxString::Format("x %d  y %d  value %u", pixel.x, pixel.y, value[0]);
    else if (value.size() == 3)
        text = wxString::Format("x %d  y %d  RGB %u %u %u", pixel.x, pixel.y, value[0], value[1],
                                value[2]);
    if (!text.empty()) text += "    ";
    text += wxString::Format("%s%.0f %%", canvas_->FitsWindow() ? "fit " : "",
                             canvas_->Zoom() * 100);
    if (canvas_->HasRange() && canvas_->GetRangeMode() == KvImageCanvas::RangeMode::User) {
        text += wxString::Format("    range %u..%u", canvas_->UserRange().low,
                                 canvas_->UserRange().high);
    }
    return text;
}

void ImageFrame::OnView(wxCommandEvent& event) {
    switch (event.GetId()) {
        case kFitId: canvas_->FitToWindow(); break;
        case kActualSizeId: canvas_->SetZoom(1); break;
        case kZoomInId: canvas_->ZoomIn(); break;
        case kZoomOutId: canvas_->ZoomOut(); break;
        case kRangeBitsId: canvas_->SetRangeMode(KvImageCanvas::RangeMode::Bits); break;
        case kRangeFrameId: canvas_->SetRangeMode(KvImageCanvas::RangeMode::Frame); break;
        case kRangeUserId: AskRange(); break;
        case kHistogramId: ShowHistogram(); break;
    }
    UpdateRangeMenu();
    SetStatusText(ProbeText(wxPoint(-1, -1)));
}

// The view's keys work wherever the focus is in the window.
void ImageFrame::OnKey(wxKeyEvent& event) {
    // The character is tested first, so '+' works wherever the keyboard layout puts it; the keypad
    // keys are caught by key code. Other keys are skipped so that normal handling goes on.
    switch (event.GetUnicodeKey()) {
        case '+':
        case '=': canvas_->ZoomIn(); break;
        case '-': canvas_->ZoomOut(); break;
        case '1': canvas_->SetZoom(1); break;
        case 'F':
        case 'f': canvas_->FitToWindow(); break;
        default:
            switch (event.GetKeyCode()) {
                case WXK_NUMPAD_ADD: canvas_->ZoomIn(); break;
                case WXK_NUMPAD_SUBTRACT: canvas_->ZoomOut(); break;
                default: event.Skip(); return;
            }
    }
    // Every zoom has put the new zoom into the status line through the canvas's probe.
}

bool ImageFrame::AskRange() {
    pixels::Range range = canvas_->UserRange();
    // A user range whose high is not above its low counts as unset; the dialog then starts from
    // the range of the last repaint.
    if (range.high <= range.low) range = canvas_->ShownRange();
    CRangeDialog dialog(this, range, pixels::MaxRaw(canvas_->Code()));
    if (dialog.ShowModal() != wxID_OK) {
        UpdateRangeMenu();  // the check goes back to the range in use
        return false;
    }
    canvas_->SetUserRange(dialog.GetRange());
    return true;
}

void ImageFrame::ShowHistogram() {
    if (!histogram_) {
        histogram_ = new HistogramWindow(this, "Histogram - " + GetTitle(), canvas_);
        // The pointer is cleared as the window closes, so the next ShowHistogram makes a new one;
        // Skip lets the closing go on.
        histogram_->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            histogram_ = nullptr;
            event.Skip();
        });
        const wxRect rect = GetRect();
        histogram_->Move(rect.GetRight() + 10, rect.GetTop());
    }
    histogram_->Show();
    histogram_->Raise();
}

void ImageFrame::SaveRawImage() {
    const cfgui::FileChoice choice = cfgui::AskFile(
        this, GetText(65), wxEmptyString,
        pixels::DisplayType(canvas_->Code()) == 3 ? "PPM files (*.ppm)|*.ppm"
                                                  : "PGM files (*.pgm)|*.pgm",
        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!choice.ok) return;
    bool saved;
    {
        // The block ends the busy cursor before a message can appear.
        wxBusyCursor busy;
        saved = canvas_->SaveRaw(choice.path);
    }
    if (!saved) cfgui::Message(GetText(63), "Message", wxOK, this);
}

ImageFrame::~ImageFrame() { SaveGeometry(); }

// Destroy() deletes the window only when the event loop is idle again, after the next
// image windows have read their places: so the place is written before that.
void ImageFrame::SaveGeometry() {
    // The destructor calls this again. By then a new window of the same group may exist, and a
    // second write would replace what belongs to it.
    if (geometrySaved_) return;
    geometrySaved_ = true;
    placer_.StopRecording();
    // Get(false) does not create a settings object, so a late call may find none and writes
    // nothing.
    wxConfigBase* config = wxConfigBase::Get(false);
    if (!config) return;
    const std::string prefix = GroupPrefix(group_);
    WriteGeometry(*config, prefix, placer_.Recorded(), DisplayScreen());
    // The view comes back with the window (after Apply, New, Open and a restart).
    CNumericLocale cLocale;
    config->Write(prefix + "zoom", canvas_->Zoom());
    config->Write(prefix + "fit", canvas_->FitsWindow());
    config->Write(prefix + "range", static_cast<long>(canvas_->GetRangeMode()));
    config->Write(prefix + "low", static_cast<long>(canvas_->UserRange().low));
    config->Write(prefix + "high", static_cast<long>(canvas_->UserRange().high));
}

void ImageFrame::RestoreView() {
    wxConfigBase* config = wxConfigBase::Get();
    const std::string prefix = GroupPrefix(group_);
    CNumericLocale cLocale;
    double zoom = 1;
    config->Read(prefix + "zoom", &zoom, 1.0);
    // Zoom 1 is the canvas's starting state and needs no call, and a stored number that is not
    // finite is ignored. The anchor (0, 0) keeps the view at the image's top left corner.
    if (config->ReadBool(prefix + "fit", false))
        canvas_->FitToWindow();
    else if (zoom != 1 && std::isfinite(zoom))
        canvas_->SetZoom(zoom, wxPoint(0, 0));
    if (!canvas_->HasRange()) return;
    const long low = config->ReadLong(prefix + "low", 0);
    const long high = config->ReadLong(prefix + "high", 0);
    // The pair is checked against the present pixel code: a stored 0..4000 is dropped when the
    // largest value is now 1023. It is set before the mode, so a stored Bits or Frame has the last
    // word.
    if (low >= 0 && high > low && high <= long(pixels::MaxRaw(canvas_->Code())))
        canvas_->SetUserRange({unsigned(low), unsigned(high)});
    switch (config->ReadLong(prefix + "range", 0)) {
        case 1: canvas_->SetRangeMode(KvImageCanvas::RangeMode::Frame); break;
        // A stored 2 with high above low leaves the mode as the lines above left it; the default
        // pair 0 and 0 falls through to Bits.
        case 2: if (high > low) break; [[fallthrough]];
        default: canvas_->SetRangeMode(KvImageCanvas::RangeMode::Bits);
    }
}

// A close asked for by the user can be vetoed and is refused; a forced one, Close(true), destroys
// the window.
void ImageFrame::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        return;
    }
    Destroy();
}

void ImageFrame::SaveImage() {
    // Made before the chooser opens, so nothing is asked when the code cannot be displayed.
    if (!canvas_->ToPicture()) return;
    // SavePicture takes the position of the chosen filter as the format, so the order here must
    // match its numbering.
    const wxString wildcard =
        "BMP files (*.bmp)|*.bmp|PNG files (*.png)|*.png|JPEG files (*.jpg)|*.jpg|"
        "PCX files (*.pcx)|*.pcx";
    const cfgui::FileChoice choice = cfgui::AskFile(this, GetText(65), wxEmptyString, wildcard,
                                                    wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!choice.ok) return;
    bool saved;
    {
        wxBusyCursor busy;
        saved = canvas_->SavePicture(choice.path, choice.filterIndex);
    }
    if (!saved) cfgui::Message(GetText(63), "Message", wxOK, this);
}
