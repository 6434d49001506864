/*
 * Keeps three forms of one picture: the caller's raw buffer, the display form and the RGB picture
 * for saving. SetBuffer must run first, as it sizes the other two. On each repaint OnPaint
 * converts raw to display_, and DrawVisible cuts the scrolled part out into visible_. Saving takes
 * a separate path, ToPicture and then SavePicture, and does not depend on a repaint.
 */
#include "image_canvas.h"

#include <wx/dcclient.h>
#include <wx/log.h>

#include <algorithm>

#include "pixel_convert.h"

KvImageCanvas::KvImageCanvas(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, wxSUNKEN_BORDER | wxHSCROLL | wxVSCROLL,
                       "panel") {
    // OnPaint clears the window itself, so the system need not erase the background first, which
    // would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &KvImageCanvas::OnPaint, this);
}

void KvImageCanvas::SetBuffer(const void* buffer, int width, int height, int code,
                              bool rgbOrder) {
    buffer_ = static_cast<const uint8_t*>(buffer);
    // Negative sizes become 0, which leaves picture_ invalid. A code without a display type leaves
    // display_ empty, and OnPaint then paints just the background.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    code_ = code;
    rgbOrder_ = rgbOrder;
    picture_ = width_ > 0 && height_ > 0 ? wxImage(width_, height_, true) : wxImage();
    display_.clear();
    display_.shrink_to_fit();
    if (pixels::DisplayType(code) < 0) return;
    display_.resize(size_t(width_) * height_ * pixels::DisplayBytes(code));
    SetScrollbars(kScrollUnit, kScrollUnit, width_ / kScrollUnit, height_ / kScrollUnit, 0, 0);
}

void KvImageCanvas::Refresh(bool eraseBackground, const wxRect* rect) {
    wxScrolledWindow::Refresh(eraseBackground, rect);
}

wxPoint KvImageCanvas::SourceOrigin() const {
    int x = 0, y = 0;
    // GetViewStart counts scroll units: a view start of (3, 2) is pixel (30, 20).
    GetViewStart(&x, &y);
    return {x * kScrollUnit, y * kScrollUnit};
}

void KvImageCanvas::OnPaint(wxPaintEvent&) {
    // The paint DC is created before any early return, because a paint event must be answered with
    // one to validate the window.
    wxPaintDC dc(this);
    dc.SetBackground(GetBackgroundColour());
    dc.Clear();
    if (!active_ || display_.empty() || !buffer_) return;
    pixels::ToDisplay(buffer_, size_t(width_) * height_, code_, rgbOrder_, display_.data());
    ++paints_;
    DrawVisible(dc, SourceOrigin());
}

// The display buffer of the visible part as an RGB image; grey expands through the grey
// ramp, colour comes as blue, green, red.
void KvImageCanvas::DrawVisible(wxDC& dc, wxPoint origin) {
    const wxSize client = GetClientSize();
    // The part drawn ends at the window's or the picture's edge, whichever comes first: 640 pixels
    // scrolled to 400 in a 320 wide window leave 240 columns.
    const int w = std::min(client.x, width_ - origin.x);
    const int h = std::min(client.y, height_ - origin.y);
    if (w <= 0 || h <= 0) return;
    visible_.resize(size_t(w) * h * 3);
    const bool grey = pixels::DisplayType(code_) == 0;
    uint8_t* out = visible_.data();
    for (int row = 0; row < h; ++row) {
        // Index of the row's first pixel: for width 640 and origin (30, 20), row 0 starts at 20 x
        // 640 + 30 = 12830, which is byte 38490 in colour.
        const size_t first = size_t(origin.y + row) * width_ + origin.x;
        if (grey) {
            const uint8_t* in = display_.data() + first;
            for (int col = 0; col < w; ++col, out += 3) out[0] = out[1] = out[2] = in[col];
        } else {
            const uint8_t* in = display_.data() + 3 * first;
            for (int col = 0; col < w; ++col, out += 3, in += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    }
    // The last argument makes the image borrow visible_ without freeing it.
    wxImage image(w, h, visible_.data(), true);
    dc.DrawBitmap(wxBitmap(image), 0, 0);
}

bool KvImageCanvas::ToPicture() {
    // picture_ was made by SetBuffer with the same width and height, so the converted pixels fit
    // it exactly.
    if (!picture_.IsOk() || !buffer_ || pixels::DisplayType(code_) < 0) return false;
    return pixels::ToRgb(buffer_, size_t(width_) * height_, code_, rgbOrder_, picture_.GetData());
}

// Writes what the last ToPicture left in picture_. The order of kTypes must match the wildcard
// list in ImageFrame::SaveImage.
bool KvImageCanvas::SavePicture(const wxString& path, int filterIndex) {
    static const wxBitmapType kTypes[] = {wxBITMAP_TYPE_BMP, wxBITMAP_TYPE_PNG,
                                          wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_PCX};
    if (filterIndex < 0 || filterIndex > 3) return false;
    wxLogNull quiet;  // the caller shows its own message
    return picture_.SaveFile(path, kTypes[filterIndex]);
}
