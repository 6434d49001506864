// CPropertyCameraSettings_3p: the hardware dialog's page of pixel clock, exposure time,
// cycle time and the trigger modes and input.
#pragma once

#include <kvvix716.h>

#include "property_page.h"

class CDoubleTextCtrl;
class wxRadioBox;
class wxTextCtrl;

class CPropertyCameraSettings_3p : public CPropertyPage {
public:
    enum {
        kClockId = 10100,
        kClockNowId = 10101,
        kExposureId = 10102,
        kExposureNowId = 10103,
        kCycleId = 10104,
        kCycleNowId = 10105,
        kLineTriggerId = 3,
        kFrameTriggerId = 10106,
        kSourceId = 10107,
    };

    CPropertyCameraSettings_3p(wxNotebook* book, CHardwareDialog* dialog,
                               const KV_CAM_FEATURES& record);

    void ReadValues() override;
    bool Apply() override;
    bool IsModified() override;
    bool ValuesFit() const override;
    bool CheckValues() override;

    // What the page holds, for the dialog's tests.
    double PixelClockMHz() const { return clock_; }
    int ExposureTime() const { return exposure_; }
    int CycleTime() const { return cycle_; }
    int LineTriggerMode() const { return lineMode_; }
    int FrameTriggerMode() const { return frameMode_; }
    int TriggerSource() const { return source_; }
    const KV_CAM_FEATURES& Record() const { return record_; }

private:
    void OnText(wxCommandEvent& event);
    void OnRadio(wxCommandEvent& event);
    void ShowValues();
    void UpdateEnabling();

    CDoubleTextCtrl* clockText_;
    CDoubleTextCtrl* exposureText_;
    CDoubleTextCtrl* cycleText_;
    wxTextCtrl* clockRunText_;
    wxTextCtrl* exposureRunText_;
    wxTextCtrl* cycleRunText_;
    wxRadioBox* lineBox_;
    wxRadioBox* frameBox_;
    wxRadioBox* sourceBox_;

    // Current values (asked for, which = 1) and what the board runs (which = 0).
    double clock_ = 0;
    int exposure_ = 0;
    int cycle_ = 0;
    double runClock_ = 0;
    int runExposure_ = 0;
    int runCycle_ = 0;
    int lineMode_ = 1;   // setting 64, 1-based
    int frameMode_ = 1;  // setting 65, 1-based
    int source_ = 0;     // setting 37, the library's input number
    // The values last applied.
    double appliedClock_ = 0;
    int appliedExposure_ = 0;
    int appliedCycle_ = 0;
    int appliedLineMode_ = 1;
    int appliedFrameMode_ = 1;
    int appliedSource_ = 0;
    KV_CAM_FEATURES record_;
};
