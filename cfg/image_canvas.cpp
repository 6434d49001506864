/*
 * Shows frames from a buffer that it does not own, and saves them. TakeFrame copies the buffer
 * into frame_ when the frame counter proves the copy whole; a paint converts the pixels into
 * display_, and DrawVisible scales just the visible part to the window. Zoom, scroll position and
 * display range are only state that the next paint reads, so changing them ends in Refresh.
 * SetBuffer has to come first, as it sizes the buffers the other steps write into.
 */
#include "image_canvas.h"

#include <wx/dcclient.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {
// A file the program may write: a new one, or an existing regular file (a FIFO or a
// device would make the write wait for a reader that never comes).
bool WritablePath(const wxString& path) {
    // The overload with an error_code reports a failed lookup in the status instead of throwing.
    // Directories are refused as well, since they exist and are not regular files.
    std::error_code error;
    const auto status = std::filesystem::status(path.utf8_string(), error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}
}  // namespace

KvImageCanvas::KvImageCanvas(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, wxSUNKEN_BORDER | wxHSCROLL | wxVSCROLL,
                       "panel") {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &KvImageCanvas::OnPaint, this);
    Bind(wxEVT_SIZE, &KvImageCanvas::OnSize, this);
    Bind(wxEVT_MOTION, &KvImageCanvas::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &KvImageCanvas::OnMouse, this);
    Bind(wxEVT_LEFT_DOWN, &KvImageCanvas::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &KvImageCanvas::OnWheel, this);
}

// Keeps the pointer without copying the pixels, so the buffer must stay valid until another one is
// set. Everything that belongs to the old frame is dropped, because its size and pixel code may no
// longer fit. A code without a display type leaves display_ empty, and OnPaint then only clears
// the window.
void KvImageCanvas::SetBuffer(const void* buffer, int width, int height, int code,
                              bool rgbOrder) {
    buffer_ = static_cast<const uint8_t*>(buffer);
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    code_ = code;
    rgbOrder_ = rgbOrder;
    picture_ = width_ > 0 && height_ > 0 ? wxImage(width_, height_, true) : wxImage();
    display_.clear();
    display_.shrink_to_fit();
    shownRange_ = {0, pixels::MaxRaw(code)};
    framed_ = false;
    frameNumber_ = -1;
    frame_.clear();
    scratch_.clear();
    if (pixels::DisplayType(code) < 0) return;
    display_.resize(size_t(width_) * height_ * pixels::DisplayBytes(code));
    zoom_ = 1;
    fit_ = false;
    SetScrollbars(kScrollUnit, kScrollUnit, width_ / kScrollUnit, height_ / kScrollUnit, 0, 0);
}

// Copies the live buffer without a lock. The copy counts only if the counter reads the same before
// and after it: 41 then 42 means a new frame may have overwritten part of it, so it is tried
// again, three times at most. On false the previous frame_ is untouched, as only scratch_ was
// written.
bool KvImageCanvas::TakeFrame(const std::function<int()>& counter) {
    if (!buffer_ || pixels::DisplayType(code_) < 0) return false;
    const size_t bytes = size_t(width_) * height_ * pixels::SourceBytes(code_);
    scratch_.resize(bytes);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = counter();
        // Frames over 8 bits shown by their range have their minimum and maximum found in
        // the same pass.
        pixels::Range range;
        const bool ranged =
            rangeMode_ == RangeMode::Frame &&
            pixels::CopyMinMax(buffer_, size_t(width_) * height_, code_, scratch_.data(), &range);
        // Reached in the other range modes, and when CopyMinMax returns false. frameRanged_ is
        // then false, which makes Convert look for the range itself if it needs one.
        if (!ranged) std::memcpy(scratch_.data(), buffer_, bytes);
        const int after = counter();
        if (before != after) continue;
        // Swapping hands over the pixels without a second copy and leaves the old frame's memory
        // for the next call.
        frame_.swap(scratch_);
        frameRange_ = range;
        frameRanged_ = ranged;
        framed_ = true;
        frameNumber_ = before;
        return true;
    }
    return false;
}

void KvImageCanvas::Refresh(bool eraseBackground, const wxRect* rect) {
    wxScrolledWindow::Refresh(eraseBackground, rect);
}

wxPoint KvImageCanvas::ViewPixels() const {
    int x = 0, y = 0;
    // GetViewStart counts in scroll units, not pixels.
    GetViewStart(&x, &y);
    return {x * kScrollUnit, y * kScrollUnit};
}

wxPoint KvImageCanvas::SourceOrigin() const {
    const wxPoint view = ViewPixels();
    return {static_cast<int>(view.x / zoom_), static_cast<int>(view.y / zoom_)};
}

// Turns a window position into an image pixel: a view offset plus client position of 125 at zoom 2
// is 62.5, so pixel 62. Outside the image the result is false and *pixel is left alone.
bool KvImageCanvas::PixelAt(wxPoint client, wxPoint* pixel) const {
    const wxPoint view = ViewPixels();
    // floor, not a cast: -1 at zoom 4 is -0.25, which a cast would turn into pixel 0 although it
    // lies outside.
    const double x = std::floor((view.x + client.x) / zoom_);
    const double y = std::floor((view.y + client.y) / zoom_);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    *pixel = wxPoint(static_cast<int>(x), static_cast<int>(y));
    return true;
}

// Gives the source value, not the converted grey: one number for grey codes, three in the order
// red, green, blue for colour, and none outside the image or for other codes.
std::vector<unsigned> KvImageCanvas::ValueAt(wxPoint pixel) const {
    if (!buffer_ || pixel.x < 0 || pixel.y < 0 || pixel.x >= width_ || pixel.y >= height_)
        return {};
    const size_t i = size_t(pixel.y) * width_ + pixel.x;
    if (pixels::DisplayType(code_) == 0) return {pixels::RawValue(Pixels(), code_, i)};
    if (pixels::DisplayType(code_) != 3) return {};
    const uint8_t* p = Pixels() + i * pixels::SourceBytes(code_);
    if (rgbOrder_) return {p[0], p[1], p[2]};
    return {p[2], p[1], p[0]};
}

// ---- zoom ----------------------------------------------------------------------------------

void KvImageCanvas::UpdateScrollbars(wxPoint2DDouble keep, wxPoint at) {
    const auto units = [&](int size) {
        if (fit_) return 0;  // the whole image is in the window: nothing to scroll
        // 1:1 keeps whole units of the image (its last partial unit is not scrolled to).
        if (zoom_ == 1) return size / kScrollUnit;
        return static_cast<int>(std::ceil(size * zoom_ / kScrollUnit));
    };
    // Scrolls so that the image point `keep` lies under the window point `at`: point 100 at zoom 2
    // is at 200, so with `at` 50 the view starts at 150. The start is cut to whole scroll units,
    // so the point can be off by less than one unit.
    const int x = std::max(0, static_cast<int>(std::lround(keep.m_x * zoom_)) - at.x);
    const int y = std::max(0, static_cast<int>(std::lround(keep.m_y * zoom_)) - at.y);
    SetScrollbars(kScrollUnit, kScrollUnit, units(width_), units(height_), x / kScrollUnit,
                  y / kScrollUnit);
}

void KvImageCanvas::SetZoom(double zoom, wxPoint anchor) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (anchor == wxDefaultPosition) {
        const wxSize client = GetClientSize();
        anchor = wxPoint(client.x / 2, client.y / 2);
    }
    const wxPoint view = ViewPixels();
    // Worked out with the old zoom, so it has to precede the assignment below. With view 100,
    // anchor 50 and zoom 1 the point is 150; at zoom 2 it lies at 300 and the view moves to 250.
    const wxPoint2DDouble keep((view.x + anchor.x) / zoom_, (view.y + anchor.y) / zoom_);
    zoom_ = zoom;
    fit_ = false;
    UpdateScrollbars(keep, anchor);
    Refresh();
    // Another pixel may now be under the pointer, so the probe is told "none" until the mouse
    // moves again.
    if (probe_) probe_(wxPoint(-1, -1));
}

// Steps of two, and from a fitted zoom to the next step.
void KvImageCanvas::ZoomIn(wxPoint anchor) {
    // From a fitted 0.3, log2 is about -1.74, its floor -2, and the next step 2^-1 = 0.5. The 1e-9
    // keeps a zoom already on a step from counting as just below it through rounding.
    SetZoom(std::exp2(std::floor(std::log2(zoom_) + 1e-9) + 1), anchor);
}

void KvImageCanvas::ZoomOut(wxPoint anchor) {
    // The mirror of ZoomIn: 0.3 goes to 0.25, and 2 goes to 1.
    SetZoom(std::exp2(std::ceil(std::log2(zoom_) - 1e-9) - 1), anchor);
}

void KvImageCanvas::FitToWindow() {
    const wxSize client = GetClientSize();
    if (width_ <= 0 || height_ <= 0 || client.x <= 0 || client.y <= 0) return;
    // The smaller ratio lets both sides fit: a 1600 x 900 image in an 800 x 600 window gives 0.5
    // and 0.67, so 0.5.
    zoom_ = std::clamp(std::min(double(client.x) / width_, double(client.y) / height_),
                       kMinZoom, kMaxZoom);
    // Set before UpdateScrollbars, which reads it to switch scrolling off.
    fit_ = true;
    UpdateScrollbars({0, 0}, {0, 0});
    Refresh();
    if (probe_) probe_(wxPoint(-1, -1));
}

void KvImageCanvas::OnSize(wxSizeEvent& event) {
    event.Skip();
    // Fitting changes the scrollbars, so it waits until the size event is done. fit_ is tested
    // again because a zoom may have ended the fit meanwhile.
    if (fit_) CallAfter([this] {
        if (fit_) FitToWindow();
    });
}

void KvImageCanvas::OnMouse(wxMouseEvent& event) {
    event.Skip();
    if (event.LeftDown()) SetFocus();
    wxPoint pixel(-1, -1);
    if (!event.Leaving() && !PixelAt(event.GetPosition(), &pixel)) pixel = wxPoint(-1, -1);
    if (probe_) probe_(pixel);
}

void KvImageCanvas::OnWheel(wxMouseEvent& event) {
    // A horizontal wheel is passed on for normal scrolling; a vertical one is used up here, so it
    // zooms about the pointer and does not scroll too.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelRotation() == 0) {
        event.Skip();
        return;
    }
    if (event.GetWheelRotation() > 0)
        ZoomIn(event.GetPosition());
    else
        ZoomOut(event.GetPosition());
}

// ---- display range -------------------------------------------------------------------------

void KvImageCanvas::SetRangeMode(RangeMode mode) {
    rangeMode_ = mode;
    Refresh();
}

void KvImageCanvas::SetUserRange(pixels::Range range) {
    userRange_ = range;
    rangeMode_ = RangeMode::User;
    Refresh();
}

// Fills display_ from the current pixels and notes in shownRange_ the range that was used. Codes
// with a range are stretched over the user's or the frame's range, unless the mode is Bits; the
// rest take the plain conversion. The callers make sure there is a buffer and a display type.
void KvImageCanvas::Convert() {
    const size_t count = size_t(width_) * height_;
    if (pixels::HasRange(code_) && rangeMode_ != RangeMode::Bits) {
        pixels::Range range = userRange_;
        if (rangeMode_ == RangeMode::Frame) {
            if (framed_ && frameRanged_)
                range = frameRange_;  // found when the frame was taken
            else
                pixels::RawMinMax(Pixels(), count, code_, &range);
        }
        pixels::ToDisplayRange(Pixels(), count, code_, range, display_.data());
        shownRange_ = range;
    } else {
        pixels::ToDisplay(Pixels(), count, code_, rgbOrder_, display_.data());
        shownRange_ = {0, pixels::MaxRaw(code_)};
    }
}

// Counts the pixels of the last conversion, not of the newest frame. Before the first one,
// display_ holds the zeros from SetBuffer, so all of them count as value 0. Colour images give an
// empty result.
std::vector<uint64_t> KvImageCanvas::Histogram() const {
    if (pixels::DisplayType(code_) != 0 || display_.empty()) return {};
    std::vector<uint64_t> counts(256, 0);
    for (uint8_t v : display_) ++counts[v];
    return counts;
}

// ---- drawing -------------------------------------------------------------------------------

void KvImageCanvas::OnPaint(wxPaintEvent&) {
    // A paint handler has to create the paint DC even when there is nothing to draw.
    wxPaintDC dc(this);
    dc.SetBackground(GetBackgroundColour());
    dc.Clear();
    if (!active_ || display_.empty() || !buffer_) return;
    Convert();
    ++paints_;
    DrawVisible(dc);
}

// The visible part as an RGB image of screen pixels, each taking the image pixel it
// covers; grey expands through the grey ramp, colour comes as blue, green, red.
void KvImageCanvas::DrawVisible(wxDC& dc) {
    const wxSize client = GetClientSize();
    const wxPoint view = ViewPixels();
    // No wider than what is left of the zoomed image, so a small image leaves the background
    // visible beside it.
    const int w = std::min<int>(client.x, static_cast<int>(width_ * zoom_) - view.x);
    const int h = std::min<int>(client.y, static_cast<int>(height_ * zoom_) - view.y);
    if (w <= 0 || h <= 0) return;
    columns_.resize(w);
    // The column mapping is the same for every row, so it is worked out once: at zoom 2 columns 0
    // to 3 take pixels 0, 0, 1, 1, at zoom 0.5 they take 0, 2, 4, 6. The min keeps rounding from
    // reaching past the last pixel.
    for (int col = 0; col < w; ++col)
        columns_[col] = std::min(width_ - 1, static_cast<int>((view.x + col) / zoom_));
    visible_.resize(size_t(w) * h * 3);
    const bool grey = pixels::DisplayType(code_) == 0;
    uint8_t* out = visible_.data();
    for (int row = 0; row < h; ++row) {
        const int y = std::min(height_ - 1, static_cast<int>((view.y + row) / zoom_));
        const size_t first = size_t(y) * width_;
        if (grey) {
            const uint8_t* in = display_.data() + first;
            for (int col = 0; col < w; ++col, out += 3) out[0] = out[1] = out[2] = in[columns_[col]];
        } else {
            const uint8_t* in = display_.data() + 3 * first;
            for (int col = 0; col < w; ++col, out += 3) {
                const uint8_t* p = in + 3 * size_t(columns_[col]);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
        }
    }
    // The last argument makes the image borrow visible_ rather than free it. The bitmap goes to 0,
    // 0 because the scroll offset is already in the pixels chosen.
    wxImage image(w, h, visible_.data(), true);
    dc.DrawBitmap(wxBitmap(image), 0, 0);
}

// ---- saving --------------------------------------------------------------------------------

bool KvImageCanvas::ToPicture() {
    if (!picture_.IsOk() || !buffer_ || pixels::DisplayType(code_) < 0) return false;
    const size_t count = size_t(width_) * height_;
    if (pixels::HasRange(code_) && rangeMode_ != RangeMode::Bits) {
        // The picture is what the view shows.
        Convert();
        uint8_t* out = picture_.GetData();
        for (size_t i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = display_[i];
        return true;
    }
    return pixels::ToRgb(Pixels(), count, code_, rgbOrder_, picture_.GetData());
}

// Writes picture_ as it stands, so ToPicture has to run first; after SetBuffer alone the picture
// is black. filterIndex follows the order of kTypes.
bool KvImageCanvas::SavePicture(const wxString& path, int filterIndex) {
    static const wxBitmapType kTypes[] = {wxBITMAP_TYPE_BMP, wxBITMAP_TYPE_PNG,
                                          wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_PCX};
    if (filterIndex < 0 || filterIndex > 3 || !WritablePath(path)) return false;
    wxLogNull quiet;  // the caller shows its own message
    return picture_.SaveFile(path, kTypes[filterIndex]);
}

// Writes a binary PGM or PPM file. Grey keeps its full source values whatever display range is
// set, with the code's largest value as the maximum in the header.
bool KvImageCanvas::SaveRaw(const wxString& path) const {
    const int type = pixels::DisplayType(code_);
    if (!buffer_ || type < 0 || width_ <= 0 || height_ <= 0 || !WritablePath(path)) return false;
    const size_t count = size_t(width_) * height_;
    const unsigned maximum = type == 0 ? pixels::MaxRaw(code_) : 255;
    const int bytes = maximum > 255 ? 2 : 1;
    std::vector<uint8_t> data(count * (type == 0 ? 1 : 3) * bytes);
    if (type == 0) {
        for (size_t i = 0; i < count; ++i) {
            const unsigned v = pixels::RawValue(Pixels(), code_, i);
            if (bytes == 2) {
                // The format wants the high byte first: 2748 (0x0ABC) is stored as 0x0A, 0xBC.
                data[2 * i] = static_cast<uint8_t>(v >> 8);
                data[2 * i + 1] = static_cast<uint8_t>(v);
            } else {
                data[i] = static_cast<uint8_t>(v);
            }
        }
    } else {
        pixels::ToRgb(Pixels(), count, code_, rgbOrder_, data.data());
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.utf8_str(), "wb"), &std::fclose);
    if (!file) return false;
    const bool written =
        std::fprintf(file.get(), "%s\n%d %d\n%u\n", type == 0 ? "P5" : "P6", width_, height_,
                     maximum) > 0 &&
        std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    // Buffered data may fail to reach the disk only at closing, so that result counts too. release
    // keeps the unique_ptr from closing the file again, and fclose stands first so that it runs
    // even after a failed write.
    return std::fclose(file.release()) == 0 && written;
}
