// ImageFrame: the window of one image buffer. The user cannot close it; the main frame
// makes and destroys it. Its geometry lives in its own group of the settings store.
#pragma once

#include <wx/frame.h>

#include "geometry.h"
#include "window_placer.h"

class KvImageCanvas;

class ImageFrame : public wxFrame {
public:
    // groupName: "Image<k>_<number of images>".
    ImageFrame(wxWindow* parent, const wxString& title, const void* buffer, int width, int height,
               int pixelSize, const wxString& groupName, bool rgbOrder);
    ~ImageFrame() override;

    KvImageCanvas* Canvas() const { return canvas_; }
    const wxString& GroupName() const { return group_; }
    const WindowGeometry& RecordedGeometry() const { return placer_.Recorded(); }
    // Writes the window's geometry into its group of the settings store and stops
    // recording; done before the window is taken down, and by the destructor otherwise.
    void SaveGeometry();
    // Save Image with the file chooser; also the handler of its menu command.
    void SaveImage();

private:
    void OnClose(wxCloseEvent& event);

    KvImageCanvas* canvas_ = nullptr;
    wxString group_;
    WindowPlacer placer_;
    bool geometrySaved_ = false;
};
