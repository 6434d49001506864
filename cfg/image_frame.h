// ImageFrame: the window of one image buffer. The user cannot close it; the main frame
// makes and destroys it. Its geometry lives in its own group of the settings store.
#pragma once

#include <wx/frame.h>

#include "geometry.h"
#include "window_placer.h"

class HistogramWindow;
class KvImageCanvas;

class ImageFrame : public wxFrame {
public:
    // The view's commands (the File menu's Save Image is the main frame's 10143).
    enum {
        kSaveRawId = 10144,
        kFitId = 10150,
        kActualSizeId,
        kZoomInId,
        kZoomOutId,
        kRangeBitsId,
        kRangeFrameId,
        kRangeUserId,
        kHistogramId,
    };

    // groupName: "Image<k>_<number of images>".
    ImageFrame(wxWindow* parent, const wxString& title, const void* buffer, int width, int height,
               int pixelSize, const wxString& groupName, bool rgbOrder);
    ~ImageFrame() override;

    KvImageCanvas* Canvas() const { return canvas_; }
    const wxString& GroupName() const { return group_; }
    const WindowGeometry& RecordedGeometry() const { return placer_.Recorded(); }
    // Writes the window's geometry and view (zoom, display range) into its group of the
    // settings store and stops recording; done before the window is taken down, and by
    // the destructor otherwise.
    void SaveGeometry();
    // Save the frame at its own depth (PGM, or PPM for colour) with the file chooser.
    void SaveRawImage();
    // The status line's text for the image pixel (-1, -1: none).
    wxString ProbeText(wxPoint pixel) const;
    HistogramWindow* Histogram() const { return histogram_; }
    void ShowHistogram();
    // Asks for the display range and uses it; false when cancelled.
    bool AskRange();
    // Save Image with the file chooser; also the handler of its menu command.
    void SaveImage();

private:
    void OnClose(wxCloseEvent& event);
    void OnKey(wxKeyEvent& event);
    void OnView(wxCommandEvent& event);
    void UpdateRangeMenu();
    // The zoom and display range kept in the window's group.
    void RestoreView();

    KvImageCanvas* canvas_ = nullptr;
    HistogramWindow* histogram_ = nullptr;
    wxString group_;
    WindowPlacer placer_;
    bool geometrySaved_ = false;
};
