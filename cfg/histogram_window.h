// HistogramWindow: the grey-value histogram of what an image window shows, one bar per
// display grey value (0..255), with the display range and the most frequent value named
// beneath. It follows the image window's repaints.
#pragma once

#include <wx/frame.h>

#include <cstdint>
#include <vector>

class KvImageCanvas;
class wxPanel;

class HistogramWindow : public wxFrame {
public:
    HistogramWindow(wxWindow* parent, const wxString& title, KvImageCanvas* canvas);
    // Takes the canvas's histogram of its last repaint and draws it.
    void Update() override;
    const std::vector<uint64_t>& Counts() const { return counts_; }

private:
    void OnPaint(wxPaintEvent& event);

    KvImageCanvas* canvas_;
    wxPanel* plot_;
    std::vector<uint64_t> counts_;
};
