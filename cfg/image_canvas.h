// KvImageCanvas: a scrolling 1:1 view of an image buffer the library fills. Every repaint
// converts the whole buffer into the display buffer and draws the visible part.
#pragma once

#include <wx/image.h>
#include <wx/scrolwin.h>

#include <cstdint>
#include <vector>

class KvImageCanvas : public wxScrolledWindow {
public:
    static constexpr int kScrollUnit = 10;

    KvImageCanvas(wxWindow* parent, const wxPoint& pos, const wxSize& size);

    // The buffer is the library's; the canvas only reads width x height pixels of `code`.
    void SetBuffer(const void* buffer, int width, int height, int code, bool rgbOrder);
    // Inactive canvases draw nothing (the buffer may be going away).
    void SetActive(bool active) { active_ = active; }
    bool IsActive() const { return active_; }
    // Repaint without erasing the background.
    void Refresh(bool eraseBackground = false, const wxRect* rect = nullptr) override;
    // Converts the buffer into the saving picture; false without a displayable code.
    bool ToPicture();
    // Saves the picture in the format of the file chooser's filter (0 BMP, 1 PNG, 2 JPEG,
    // 3 PCX), whatever the file name's extension.
    bool SavePicture(const wxString& path, int filterIndex);

    int ImageWidth() const { return width_; }
    int ImageHeight() const { return height_; }
    int Code() const { return code_; }
    const void* Source() const { return buffer_; }
    // The display form of the last repaint: grey bytes, or blue, green, red.
    const std::vector<uint8_t>& DisplayBuffer() const { return display_; }
    const wxImage& Picture() const { return picture_; }
    // Repaints that converted and drew the buffer.
    long PaintCount() const { return paints_; }
    // The pixel column and row drawn at the window's top left corner.
    wxPoint SourceOrigin() const;

private:
    void OnPaint(wxPaintEvent& event);
    void DrawVisible(wxDC& dc, wxPoint origin);

    const uint8_t* buffer_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int code_ = 0;
    bool rgbOrder_ = false;
    wxImage picture_;
    std::vector<uint8_t> display_;
    std::vector<uint8_t> visible_;  // RGB of the part drawn
    bool active_ = true;
    long paints_ = 0;
};
