// KvImageCanvas: a scrolling view of an image buffer the library fills, 1:1 at first and
// zoomed on request (fit to the window, or steps of two). Every repaint converts the whole
// buffer into the display buffer and draws the visible part. Frames of more than 8 bits
// are shown through a display range: the bits of the camera (the default), the frame's
// own minimum and maximum, or a range the user sets.
#pragma once

#include <wx/geometry.h>
#include <wx/image.h>
#include <wx/scrolwin.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "pixel_convert.h"

class KvImageCanvas : public wxScrolledWindow {
public:
    static constexpr int kScrollUnit = 10;
    static constexpr double kMinZoom = 1.0 / 16;
    static constexpr double kMaxZoom = 16;

    enum class RangeMode { Bits, Frame, User };

    KvImageCanvas(wxWindow* parent, const wxPoint& pos, const wxSize& size);

    // The buffer is the library's; the canvas only reads width x height pixels of `code`.
    void SetBuffer(const void* buffer, int width, int height, int code, bool rgbOrder);
    // Inactive canvases draw nothing (the buffer may be going away).
    void SetActive(bool active) { active_ = active; }
    bool IsActive() const { return active_; }
    // Repaint without erasing the background.
    void Refresh(bool eraseBackground = false, const wxRect* rect = nullptr) override;
    // Converts the buffer into the saving picture (what the view shows); false without a
    // displayable code.
    bool ToPicture();
    // Saves the picture in the format of the file chooser's filter (0 BMP, 1 PNG, 2 JPEG,
    // 3 PCX), whatever the file name's extension.
    bool SavePicture(const wxString& path, int filterIndex);
    // Saves the frame at its own depth: a binary PGM (PPM for colour) whose maximum is the
    // code's largest value, 16-bit samples most significant byte first.
    bool SaveRaw(const wxString& path) const;

    // Copies the frame the board has finished into the view: `counter` reads the board's
    // frame counter before and after the copy, and a copy during which it moved on (the
    // board may have begun the next frame in the same memory) is taken again, up to
    // three times; false when no whole frame could be had (the view keeps its last one).
    bool TakeFrame(const std::function<int()>& counter);
    // The counter of the frame taken last (-1: none yet; the view reads the buffer).
    long FrameNumber() const { return frameNumber_; }
    // The pixels the view shows: the frame taken last, or the buffer itself.
    const uint8_t* Pixels() const { return framed_ ? frame_.data() : buffer_; }

    // Zoom: screen pixels per image pixel. A change keeps the image point under `anchor`
    // (client coordinates; the centre when none is given) where it is.
    double Zoom() const { return zoom_; }
    bool FitsWindow() const { return fit_; }
    void SetZoom(double zoom, wxPoint anchor = wxDefaultPosition);
    void ZoomIn(wxPoint anchor = wxDefaultPosition);
    void ZoomOut(wxPoint anchor = wxDefaultPosition);
    // The whole image in the window, kept so when the window is resized.
    void FitToWindow();
    // The image pixel shown at a client position; false outside the image.
    bool PixelAt(wxPoint client, wxPoint* pixel) const;
    // The raw value of an image pixel: grey for 8..16 bits, the three colour bytes in
    // red, green, blue order otherwise.
    std::vector<unsigned> ValueAt(wxPoint pixel) const;

    void SetRangeMode(RangeMode mode);
    RangeMode GetRangeMode() const { return rangeMode_; }
    void SetUserRange(pixels::Range range);
    pixels::Range UserRange() const { return userRange_; }
    // The range of the last repaint (Bits: 0 to the code's largest value).
    pixels::Range ShownRange() const { return shownRange_; }
    bool HasRange() const { return pixels::HasRange(code_); }
    // The number of pixels of each display grey value (0..255) of the last repaint;
    // empty for colour.
    std::vector<uint64_t> Histogram() const;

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
    // Called with the image pixel under the mouse (or (-1, -1) when it leaves the
    // image) and after every zoom change.
    void OnProbe(std::function<void(wxPoint)> probe) { probe_ = std::move(probe); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);
    void Convert();
    void DrawVisible(wxDC& dc);
    // Scroll bars for the zoomed image, scrolled so the image point `keep` sits at client
    // position `at`.
    void UpdateScrollbars(wxPoint2DDouble keep, wxPoint at);
    wxPoint ViewPixels() const;  // the scroll position in screen pixels

    const uint8_t* buffer_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int code_ = 0;
    bool rgbOrder_ = false;
    wxImage picture_;
    std::vector<uint8_t> display_;
    std::vector<uint8_t> visible_;  // RGB of the part drawn
    std::vector<int> columns_;      // image column of each drawn column
    bool active_ = true;
    long paints_ = 0;
    double zoom_ = 1;
    bool fit_ = false;
    RangeMode rangeMode_ = RangeMode::Bits;
    pixels::Range userRange_;
    pixels::Range shownRange_;
    std::function<void(wxPoint)> probe_;
    std::vector<uint8_t> frame_;    // the frame taken last
    std::vector<uint8_t> scratch_;  // the copy being made
    bool framed_ = false;
    pixels::Range frameRange_;  // the minimum and maximum of the frame taken ...
    bool frameRanged_ = false;  // ... when it was taken for a display of its range
    long frameNumber_ = -1;
};
