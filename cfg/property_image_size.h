// CPropertyPageImageSize: the hardware dialog's page of the acquired window, four sliders
// for start and length in both directions.
#pragma once

#include "dialog_rules.h"
#include "property_page.h"

class wxSlider;
class wxTextCtrl;
class wxScrollEvent;

class CPropertyPageImageSize : public CPropertyPage {
public:
    enum {
        kXStartSliderId = 810,
        kWidthSliderId = 820,
        kYStartSliderId = 830,
        kHeightSliderId = 840,
        kXStartTextId = 10001,
        kWidthTextId = 10002,
        kYStartTextId = 10003,
        kHeightTextId = 10004,
    };
    static constexpr int kStepX = 4;
    static constexpr int kStepY = 2;

    CPropertyPageImageSize(wxNotebook* book, CHardwareDialog* dialog);

    void ReadValues() override;
    bool Apply() override;
    bool IsModified() override;
    bool ReadOnShow() const override { return true; }

    const WindowAxis& Horizontal() const { return x_; }
    const WindowAxis& Vertical() const { return y_; }

private:
    void OnScroll(wxScrollEvent& event);
    void ShowValues();

    wxSlider* slider_[4];
    wxTextCtrl* text_[4];
    WindowAxis x_{kStepX, 0, 0, kStepX};
    WindowAxis y_{kStepY, 0, 0, kStepY};
    int applied_[4] = {};  // x start, width, y start, height
};
