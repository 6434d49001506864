/*
 * Wraps one canvas in a frame that remembers its place. The constructor reads the stored geometry,
 * applies it and hands the buffer to the canvas; moves and resizes then update geometry_, and the
 * destructor writes it back under the same group. The buffer must outlive the painting, so the
 * owner deactivates the canvas before the buffer goes.
 */
#include "image_frame.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "image_canvas.h"
#include "main_frame.h"
#include "text_table.h"
#include "ui_hooks.h"

namespace {
// "Image0_2" becomes "/Image0_2/"; the leading slash makes the path absolute, whatever the store's
// current group is.
std::string GroupPrefix(const wxString& group) { return "/" + group.ToStdString() + "/"; }
}  // namespace

ImageFrame::ImageFrame(wxWindow* parent, const wxString& title, const void* buffer, int width,
                       int height, int pixelSize, const wxString& groupName, bool rgbOrder)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER,
              "frame") {
    canvas_ = new KvImageCanvas(this, wxPoint(0, 0), wxSize(10, 10));
    group_ = groupName;

    auto* file = new wxMenu;
    file->Append(ID_SAVE_IMAGE, "&Save Image", "Save Image");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    SetMenuBar(bar);

    const ScreenSize screen = DisplayScreen();
    geometry_ = ReadGeometry(*wxConfigBase::Get(), GroupPrefix(group_), {50, 50, 320, 240}, screen);
    Move(geometry_.x, geometry_.y);
    // The stored size is that of the client area, as OnSize records it; setting the outer size
    // instead would shrink the window at each opening.
    SetClientSize(geometry_.w, geometry_.h);

    canvas_->SetBuffer(buffer, width, height, pixelSize, rgbOrder);

    Bind(wxEVT_CLOSE_WINDOW, &ImageFrame::OnClose, this);
    Bind(wxEVT_MOVE, &ImageFrame::OnMove, this);
    Bind(wxEVT_SIZE, &ImageFrame::OnSize, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveImage(); }, ID_SAVE_IMAGE);
}

ImageFrame::~ImageFrame() {
    // Get(false) does not create a store when none is left at shutdown.
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        WriteGeometry(*config, GroupPrefix(group_), geometry_, DisplayScreen());
    }
}

void ImageFrame::OnClose(wxCloseEvent& event) {
    // A close that can be refused is refused; a forced one has to destroy the window.
    if (event.CanVeto()) {
        event.Veto();
        return;
    }
    Destroy();
}

void ImageFrame::OnMove(wxMoveEvent& event) {
    const wxPoint pos = GetPosition();
    geometry_.RecordMove(pos.x, pos.y);
    event.Skip();
}

void ImageFrame::OnSize(wxSizeEvent& event) {
    const wxSize size = GetClientSize();
    geometry_.RecordSize(size.x, size.y);
    event.Skip();
}

void ImageFrame::SaveImage() {
    // The conversion comes before the file chooser, so the file shows the image as it was when the
    // command was given, even if acquisition goes on meanwhile.
    if (!canvas_->ToPicture()) return;
    const wxString wildcard =
        "BMP files (*.bmp)|*.bmp|PNG files (*.png)|*.png|JPEG files (*.jpg)|*.jpg|"
        "PCX files (*.pcx)|*.pcx";
    const cfgui::FileChoice choice = cfgui::AskFile(this, GetText(65), wxEmptyString, wildcard,
                                                    wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!choice.ok) return;
    bool saved;
    {
        // The block ends the busy cursor before a message may appear.
        wxBusyCursor busy;
        saved = canvas_->SavePicture(choice.path, choice.filterIndex);
    }
    if (!saved) cfgui::Message(GetText(63), "Message", wxOK, this);
}
