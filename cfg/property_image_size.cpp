/*
 * Shows the acquired window as four sliders with read-only number fields and writes it to the
 * board. ReadValues loads the camera's limits and the current window into two WindowAxis objects,
 * which hold the page's state. Slider movements reach one of these axes through OnScroll, and
 * ShowValues then copies both axes back to the controls. applied_ holds the window last read or
 * written; IsModified compares against it, and Apply leaves the board alone when nothing differs.
 */
#include "property_image_size.h"

#include <kvvix716.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "c_grabber.h"
#include "text_table.h"

namespace {
// Slider order everywhere: x start, width, y start, height.
constexpr int kSliderIds[4] = {CPropertyPageImageSize::kXStartSliderId,
                               CPropertyPageImageSize::kWidthSliderId,
                               CPropertyPageImageSize::kYStartSliderId,
                               CPropertyPageImageSize::kHeightSliderId};
constexpr int kTextIds[4] = {CPropertyPageImageSize::kXStartTextId,
                             CPropertyPageImageSize::kWidthTextId,
                             CPropertyPageImageSize::kYStartTextId,
                             CPropertyPageImageSize::kHeightTextId};
const char* const kLabels[4] = {"Horizontal\nStart", "Horizontal\nLength", "Vertical\nStart",
                                "Vertical\nLength"};
}  // namespace

CPropertyPageImageSize::CPropertyPageImageSize(wxNotebook* book, CHardwareDialog* dialog)
    : CPropertyPage(book, dialog, GetText(45), "Image size") {
    auto* grid = new wxFlexGridSizer(3, 10, 10);
    grid->AddGrowableCol(1);
    for (int i = 0; i < 4; ++i) {
        // The range 0 to 1 lasts only until ReadValues sets the camera's limits.
        slider_[i] = new wxSlider(this, kSliderIds[i], 0, 0, 1, wxDefaultPosition,
                                  wxSize(260, -1), wxSL_HORIZONTAL);
        text_[i] = new wxTextCtrl(this, kTextIds[i], wxEmptyString, wxDefaultPosition,
                                  wxSize(70, -1), wxTE_READONLY | wxTE_RIGHT);
        grid->Add(new wxStaticText(this, wxID_ANY, kLabels[i]), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(slider_[i], 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        grid->Add(text_[i], 0, wxALIGN_CENTER_VERTICAL);
    }
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    // Every kind of slider movement: line and page steps, dragging, keys.
    for (const auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP,
                            wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN,
                            wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE,
                            wxEVT_SCROLL_CHANGED})
        Bind(type, &CPropertyPageImageSize::OnScroll, this);
}

void CPropertyPageImageSize::ReadValues() {
    CGrabber* grabber = Grabber();
    // With no open board the page keeps the values it already shows.
    if (!grabber) return;
    const int maxWidth = grabber->GetSetting(KV_CAMLINELENGTH, 0);
    const int maxHeight = grabber->GetSetting(KV_CAMLINESPERFRAME, 0);
    const int width = grabber->GetSetting(KV_ACQSIZEX, 0);
    const int xStart = grabber->GetSetting(KV_ACQORGX, 0);
    const int height = grabber->GetSetting(KV_ACQSIZEY, 0);
    const int yStart = grabber->GetSetting(KV_ACQORGY, 0);
    x_ = WindowAxis(kStepX, maxWidth, xStart, width);
    y_ = WindowAxis(kStepY, maxHeight, yStart, height);

    // A start may be 0, but a length is at least one step.
    const int minimum[4] = {0, kStepX, 0, kStepY};
    const int maximum[4] = {maxWidth, maxWidth, maxHeight, maxHeight};
    for (int i = 0; i < 4; ++i) {
        const int step = i < 2 ? kStepX : kStepY;
        // The upper end is kept from falling below the lower one: a reported camera width of 0
        // gives the width slider the range 4 to 4, not 4 to 0.
        slider_[i]->SetRange(minimum[i], std::max(minimum[i], maximum[i]));
        slider_[i]->SetLineSize(step);
        slider_[i]->SetPageSize(5 * step);
    }
    // The ranges have to be set first, because a slider cannot hold a value outside its range.
    ShowValues();
    // The axes' own values are stored, not the raw settings, so the page counts as unmodified
    // right after reading even if an axis adjusted what the board reported.
    applied_[0] = x_.Start();
    applied_[1] = x_.Length();
    applied_[2] = y_.Start();
    applied_[3] = y_.Length();
}

void CPropertyPageImageSize::ShowValues() {
    const int values[4] = {x_.Start(), x_.Length(), y_.Start(), y_.Length()};
    for (int i = 0; i < 4; ++i) {
        slider_[i]->SetValue(values[i]);
        // ChangeValue, unlike SetValue, sends no text event.
        text_[i]->ChangeValue(wxString::Format("%d", values[i]));
    }
}

void CPropertyPageImageSize::OnScroll(wxScrollEvent& event) {
    const int v = event.GetPosition();
    switch (event.GetId()) {
        case kXStartSliderId: x_.MoveStart(v); break;
        case kWidthSliderId: x_.MoveLength(v); break;
        case kYStartSliderId: y_.MoveStart(v); break;
        case kHeightSliderId: y_.MoveLength(v); break;
        default: event.Skip(); return;
    }
    // All controls are rewritten, the moved slider included, so it snaps to the value the axis
    // accepted. With a camera width of 1024 and a window width of 1000, dragging the x start to
    // 100 leaves it at 24.
    ShowValues();
    NotifyChanged();
}

bool CPropertyPageImageSize::IsModified() {
    return x_.Start() != applied_[0] || x_.Length() != applied_[1] || y_.Start() != applied_[2] ||
           y_.Length() != applied_[3];
}

bool CPropertyPageImageSize::Apply() {
    CGrabber* grabber = Grabber();
    // False means no reopening is needed, which covers both a missing board and an unchanged
    // window.
    if (!grabber || !IsModified()) return false;
    grabber->AllocateBuffers(x_.Length(), y_.Length(), false);
    grabber->SetAcqWindow(x_.Start(), y_.Start(), x_.Length(), y_.Length());
    applied_[0] = x_.Start();
    applied_[1] = x_.Length();
    applied_[2] = y_.Start();
    applied_[3] = y_.Length();
    return true;
}
