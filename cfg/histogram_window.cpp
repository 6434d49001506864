/*
 * Draws the canvas's grey counts as bars scaled to the tallest one. Update takes a fresh copy of
 * the counts and asks for a repaint, and OnPaint draws from that copy. Both use the canvas
 * pointer, so the canvas must be alive whenever either runs.
 */
#include "histogram_window.h"

#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>

#include "image_canvas.h"

HistogramWindow::HistogramWindow(wxWindow* parent, const wxString& title, KvImageCanvas* canvas)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_FLOAT_ON_PARENT,
              "histogram"),
      canvas_(canvas) {
    plot_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(256 + 20, 150 + 40));
    plot_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    plot_->Bind(wxEVT_PAINT, &HistogramWindow::OnPaint, this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(plot_, 1, wxEXPAND);
    SetSizerAndFit(top);
    Update();
}

void HistogramWindow::Update() {
    counts_ = canvas_->Histogram();
    plot_->Refresh(false);
}

void HistogramWindow::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(plot_);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxSize size = plot_->GetClientSize();
    // A panel of 276 x 190 gives bottom 160, height 150 and, below, width 256: one column per grey
    // value.
    const int left = 10, bottom = size.y - 30, height = std::max(1, bottom - 10);
    const int width = std::max(1, size.x - 2 * left);
    dc.SetPen(*wxLIGHT_GREY_PEN);
    dc.DrawLine(left, bottom, left + width, bottom);
    if (counts_.empty()) {
        dc.DrawText("No grey frame", left, bottom + 6);
        return;
    }
    // Of equal peaks max_element returns the first, so the lowest such value is named.
    const auto highest = std::max_element(counts_.begin(), counts_.end());
    const uint64_t peak = *highest;
    const int mode = static_cast<int>(highest - counts_.begin());
    dc.SetPen(wxPen(wxColour(40, 80, 160)));
    for (int v = 0; v < 256; ++v) {
        if (counts_[v] == 0 || peak == 0) continue;
        const int x = left + v * width / 256;
        // With peak 1000 and height 150, a count of 250 gives 37.5 and a bar of 38. A count of 1
        // rounds to 0 and is raised to 1 below, so it still shows.
        const int bar = static_cast<int>(double(counts_[v]) / peak * height + 0.5);
        dc.DrawLine(x, bottom, x, bottom - std::max(bar, 1));
    }
    const pixels::Range range = canvas_->ShownRange();
    dc.DrawText(wxString::Format("range %u..%u   most: %d", range.low, range.high, mode), left,
                bottom + 6);
}
