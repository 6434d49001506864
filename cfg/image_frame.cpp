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
std::string GroupPrefix(const wxString& group) { return "/" + group.ToStdString() + "/"; }
}  // namespace

ImageFrame::ImageFrame(wxWindow* parent, const wxString& title, const void* buffer, int width,
                       int height, int pixelSize, const wxString& groupName, bool rgbOrder)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER,
              "frame"),
      placer_(this, WindowPlacer::SizeOf::Client) {
    canvas_ = new KvImageCanvas(this, wxPoint(0, 0), wxSize(10, 10));
    group_ = groupName;

    auto* file = new wxMenu;
    file->Append(ID_SAVE_IMAGE, "&Save Image", "Save Image");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    SetMenuBar(bar);

    const ScreenSize screen = DisplayScreen();
    placer_.Place(ReadGeometry(*wxConfigBase::Get(), GroupPrefix(group_), {50, 50, 320, 240}, screen));

    canvas_->SetBuffer(buffer, width, height, pixelSize, rgbOrder);

    Bind(wxEVT_CLOSE_WINDOW, &ImageFrame::OnClose, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { SaveImage(); }, ID_SAVE_IMAGE);
}

ImageFrame::~ImageFrame() { SaveGeometry(); }

// Destroy() deletes the window only when the event loop is idle again, after the next
// image windows have read their places: so the place is written before that.
void ImageFrame::SaveGeometry() {
    if (geometrySaved_) return;
    geometrySaved_ = true;
    placer_.StopRecording();
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        WriteGeometry(*config, GroupPrefix(group_), placer_.Recorded(), DisplayScreen());
    }
}

void ImageFrame::OnClose(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        return;
    }
    Destroy();
}

void ImageFrame::SaveImage() {
    if (!canvas_->ToPicture()) return;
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
