/*
 * Lets the user edit pixel clock, exposure and cycle time and pick the trigger modes and input,
 * beside read-only fields of what the board runs. ReadValues loads the members from the board,
 * takes the clock's range from the camera record, shows the values and then notes them as applied.
 * Radio choices go into the members at once, while typed text stays in its field until IsModified
 * or Apply parses it. Apply writes to the board and ends with ReadValues, so the page shows what
 * the board holds and later comparisons start from that.
 */
#include "property_camera_settings.h"

#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <cstring>
#include <limits>
#include <string_view>

#include "c_grabber.h"
#include "dialog_rules.h"
#include "double_text_ctrl.h"
#include "text_table.h"

namespace {
wxString Whole(int value) { return wxString::Format("%ld", static_cast<long>(value)); }
wxString Clock(double mhz) { return wxString::FromUTF8(FormatClockMHz(mhz)); }
}  // namespace

CPropertyCameraSettings_3p::CPropertyCameraSettings_3p(wxNotebook* book, CHardwareDialog* dialog,
                                                       const KV_CAM_FEATURES& record)
    : CPropertyPage(book, dialog, GetText(48), "Camera Settings"), record_(record) {
    const wxSize field(90, -1);
    clockText_ = new CDoubleTextCtrl(this, kClockId, wxEmptyString, wxDefaultPosition, field, 0,
                                     wxTextValidator(wxFILTER_NUMERIC));
    // Times are whole microseconds that fit the library's 32-bit numbers.
    exposureText_ = new CDoubleTextCtrl(this, kExposureId, wxEmptyString, wxDefaultPosition,
                                        field, 0, wxTextValidator(wxFILTER_DIGITS));
    cycleText_ = new CDoubleTextCtrl(this, kCycleId, wxEmptyString, wxDefaultPosition, field, 0,
                                     wxTextValidator(wxFILTER_DIGITS));
    // The range of the times is fixed, so it is set once here; the clock's depends on the camera
    // and is set in ReadValues.
    for (CDoubleTextCtrl* time : {exposureText_, cycleText_})
        time->SetRange(0, std::numeric_limits<int>::max());
    const auto runField = [&](wxWindowID id) {
        auto* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, field,
                                    wxTE_READONLY);
        text->SetBackgroundColour(book->GetParent()->GetBackgroundColour());
        return text;
    };
    clockRunText_ = runField(kClockNowId);
    exposureRunText_ = runField(kExposureNowId);
    cycleRunText_ = runField(kCycleNowId);

    // Four columns: each call of row adds exactly four cells (label, edit field, run field, unit).
    // One cell more or less in it would shift the cells that follow into wrong columns.
    auto* values = new wxFlexGridSizer(4, 5, 8);
    const auto row = [&](const wxString& label, wxTextCtrl* edit, wxTextCtrl* run,
                         const wxString& unit) {
        values->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_TOP | wxTOP, 6);
        values->Add(edit);
        values->Add(run);
        values->Add(new wxStaticText(this, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    };
    row("Pixel Clock", clockText_, clockRunText_, "MHz");
    row("Exposure Time", exposureText_, exposureRunText_, wxString::FromUTF8("\xC2\xB5s"));
    row("Cycle Time\n", cycleText_, cycleRunText_, wxString::FromUTF8("\xC2\xB5s"));

    const wxString modes[] = {"Auto", "External", "Soft"};
    lineBox_ = new wxRadioBox(this, kLineTriggerId, "Line Trigger", wxDefaultPosition,
                              wxDefaultSize, 3, modes, 1, wxRA_SPECIFY_COLS);
    frameBox_ = new wxRadioBox(this, kFrameTriggerId, "Frame Trigger", wxDefaultPosition,
                               wxDefaultSize, 3, modes, 1, wxRA_SPECIFY_COLS);
    const wxString sources[] = {"TriginTTL 0 (MDR)",      "Trigin TTL 1 (16 pos.)",
                                "Trigin TTL 2 (16 pos.)", "Trigin OPT 0 (MDR)",
                                "Trigin OPT 1 (16 pos.)", "Trigin OPT 2 (16 pos.)"};
    // Three rows: the TTL inputs in the first column, the optical ones in the second.
    sourceBox_ = new wxRadioBox(this, kSourceId, "External Trigger Source", wxDefaultPosition,
                                wxDefaultSize, 6, sources, 3, wxRA_SPECIFY_ROWS);

    auto* triggers = new wxBoxSizer(wxHORIZONTAL);
    triggers->Add(lineBox_, 1, wxEXPAND | wxRIGHT, 10);
    triggers->Add(frameBox_, 1, wxEXPAND);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(values, 0, wxALL, 10);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(triggers, 0, wxEXPAND | wxALL, 10);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(sourceBox_, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);

    // The edit fields share one handler and the boxes another, which tells them apart by id. The
    // run fields are not bound, so filling them never marks the page as changed.
    for (wxWindowID id : {kClockId, kExposureId, kCycleId})
        Bind(wxEVT_TEXT, &CPropertyCameraSettings_3p::OnText, this, id);
    for (wxWindowID id : {kLineTriggerId, kFrameTriggerId, kSourceId})
        Bind(wxEVT_RADIOBOX, &CPropertyCameraSettings_3p::OnRadio, this, id);
}

void CPropertyCameraSettings_3p::ReadValues() {
    CGrabber* grabber = Grabber();
    if (!grabber) return;
    // The library counts in hertz and the page in megahertz: 40000000 becomes 40.0.
    clock_ = grabber->GetPixelClock(1) / 1000000.0;
    exposure_ = grabber->GetExposureTime(1);
    cycle_ = grabber->GetCycleTime(1);
    runClock_ = grabber->GetPixelClock(0) / 1000000.0;
    runExposure_ = grabber->GetExposureTime(0);
    runCycle_ = grabber->GetCycleTime(0);
    lineMode_ = grabber->GetSetting(KV_LINETRIGGERMODE, 0);
    frameMode_ = grabber->GetSetting(KV_FRAMETRIGGERMODE, 0);
    source_ = grabber->GetSetting(KV_SYNCPORT, 0);

    // The feature record of the camera the board runs, looked up by its name. A name
    // longer than the record's field cannot be looked up; the dialog's copy stays.
    char name[255] = {};
    grabber->GetSelectedCamera(name, sizeof name);
    // The lookup works on a copy, so a failed call leaves record_ with the features of the last
    // camera found, or those given to the constructor.
    KV_CAM_FEATURES record = record_;
    // strnlen stops at the end of the buffer, so a name that fills it without a closing zero is
    // not read past its end.
    PutCameraName(record, std::string_view(name, strnlen(name, sizeof name)));
    if (grabber->GetCameraFeatures(-3, &record) >= 0) record_ = record;
    // A record without a clock range leaves the clock to what fits the library's hertz.
    if (record_.maxPixelClock > 0)
        clockText_->SetRange(record_.minPixelClock, record_.maxPixelClock);
    else
        clockText_->SetRange(0, std::numeric_limits<int>::max() / 1e6);

    ShowValues();
    // Must follow the reading of the modes and the record, as the enabling is worked out from
    // both.
    UpdateEnabling();
    // From here on IsModified measures the page against these values, so they are taken only after
    // the members hold the board's state.
    appliedClock_ = clock_;
    appliedExposure_ = exposure_;
    appliedCycle_ = cycle_;
    appliedLineMode_ = lineMode_;
    appliedFrameMode_ = frameMode_;
    appliedSource_ = source_;
}

void CPropertyCameraSettings_3p::ShowValues() {
    // ChangeValue: showing the board's values is no change by the user.
    clockText_->ChangeValue(Clock(clock_));
    exposureText_->ChangeValue(Whole(exposure_));
    cycleText_->ChangeValue(Whole(cycle_));
    clockRunText_->ChangeValue(Clock(runClock_));
    exposureRunText_->ChangeValue(Whole(runExposure_));
    cycleRunText_->ChangeValue(Whole(runCycle_));
    // Modes count from 1 and box items from 0: mode 2 selects item 1, External. A mode outside 1
    // to 3 leaves the box as it was, while the member keeps the board's number, which Apply writes
    // back unless the user picks another.
    if (lineMode_ >= 1 && lineMode_ <= 3) lineBox_->SetSelection(lineMode_ - 1);
    if (frameMode_ >= 1 && frameMode_ <= 3) frameBox_->SetSelection(frameMode_ - 1);
    // An input number without a position in the table is treated the same way: the selection stays
    // and source_ keeps the number.
    const int position = TriggerSourceTable::PositionOf(source_);
    if (position >= 0) sourceBox_->SetSelection(position);
}

// Works from the members and not from the boxes, so a caller must store a new mode before calling
// it; OnRadio and ReadValues both do.
void CPropertyCameraSettings_3p::UpdateEnabling() {
    const TriggerEnabling e = TriggerEnabling::For(record_.areaCamera == 1, lineMode_, frameMode_);
    lineBox_->Enable(e.lineTriggerBox);
    // Disabling an input does not deselect it: source_ keeps its value and Apply still sends it.
    for (int p = 0; p < TriggerSourceTable::kPositions; ++p) sourceBox_->Enable(p, e.source[p]);
}

void CPropertyCameraSettings_3p::OnText(wxCommandEvent&) { NotifyChanged(); }

void CPropertyCameraSettings_3p::OnRadio(wxCommandEvent& event) {
    const int selection = event.GetInt();
    switch (event.GetId()) {
        // The reverse of ShowValues: item 0 is stored as mode 1, item 2 as mode 3.
        case kLineTriggerId: lineMode_ = selection + 1; break;
        case kFrameTriggerId: frameMode_ = selection + 1; break;
        case kSourceId: source_ = TriggerSourceTable::ValueOf(selection); break;
    }
    UpdateEnabling();
    NotifyChanged();
}

bool CPropertyCameraSettings_3p::IsModified() {
    const auto clock = ParseDouble(clockText_->GetValue().utf8_string());
    const auto exposure = ParseInt(exposureText_->GetValue().utf8_string());
    const auto cycle = ParseInt(cycleText_->GetValue().utf8_string());
    // Text that is no number differs from what was applied; Apply shows the board's value.
    if (!clock || !exposure || !cycle) return true;
    // Compares with the applied values instead of keeping a changed flag, so a user who types 250
    // over an applied 100 and then 100 again has an unmodified page.
    return PixelClockChanged(appliedClock_, *clock) || *exposure != appliedExposure_ ||
           *cycle != appliedCycle_ || lineMode_ != appliedLineMode_ ||
           frameMode_ != appliedFrameMode_ || source_ != appliedSource_;
}

bool CPropertyCameraSettings_3p::ValuesFit() const {
    return clockText_->InRange() && exposureText_->InRange() && cycleText_->InRange();
}

bool CPropertyCameraSettings_3p::CheckValues() {
    // The chain stops at the first field that fails, from top to bottom of the page, so the fields
    // after it are not asked and the user deals with one at a time.
    return clockText_->CheckValue() && exposureText_->CheckValue() && cycleText_->CheckValue();
}

bool CPropertyCameraSettings_3p::Apply() {
    CGrabber* grabber = Grabber();
    if (!grabber) return false;
    // A field that holds no number, or a clock outside the camera's range or beyond 32
    // bits of hertz, leaves that value of the board alone.
    const auto clock = ParseDouble(clockText_->GetValue().utf8_string());
    const auto hz = clock && clockText_->InRange() ? ClockHz(*clock) : std::nullopt;
    if (hz) grabber->SetPixelClock(*hz);
    // Here a time only has to parse to be written; the range of the times is tested by ValuesFit
    // and CheckValues, which a caller asks before Apply.
    if (const auto exposure = ParseInt(exposureText_->GetValue().utf8_string()))
        grabber->SetExposureTime(*exposure);
    if (const auto cycle = ParseInt(cycleText_->GetValue().utf8_string()))
        grabber->SetCycleTime(*cycle);
    // This call takes the frame mode first and the line mode second. Both are plain numbers, so
    // swapping them would compile and set the wrong triggers.
    grabber->SetTriggerModes(frameMode_, lineMode_);
    grabber->SetExtTriggerInput(source_);
    // What the board took, read back: clocks and times, modes, input and the enabling.
    ReadValues();
    // False: none of these changes needs the board reopened.
    return false;
}
