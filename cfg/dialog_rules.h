// Rules of the settings dialogs that need no window: the image size sliders, the trigger
// source table, which trigger controls are enabled, when the pixel clock counts as
// changed, the camera name in a feature record and the texts the dialogs show.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kvvix716.h"

// One axis of the acquired window: a start and a length that move in whole steps and
// together stay within the camera's maximum.
class WindowAxis {
public:
    WindowAxis(int step, int maximum, int start, int length)
        : step_(step), maximum_(maximum), start_(start), length_(length) {}

    // Slider of the start moved to `v`: rounded down to a step, at most maximum - length.
    void MoveStart(int v);
    // Slider of the length moved to `v`: rounded down to a step, at most maximum - start,
    // at least one step.
    void MoveLength(int v);

    int Step() const { return step_; }
    int Maximum() const { return maximum_; }
    int Start() const { return start_; }
    int Length() const { return length_; }

private:
    int RoundDown(int v) const;

    int step_;
    int maximum_;
    int start_;
    int length_;
};

// The "External Trigger Source" box lists the inputs in another order than the library
// numbers them.
class TriggerSourceTable {
public:
    static constexpr int kPositions = 6;
    // Radio position of the library's input value; -1 for a value the box does not list.
    static int PositionOf(int value);
    // Library input value of a radio position; -1 for a position outside the box.
    static int ValueOf(int position);
};

// Which trigger controls the camera settings page enables. Modes are the library's
// 1-based trigger modes: 1 auto, 2 external, 3 soft.
struct TriggerEnabling {
    bool lineTriggerBox = true;
    std::array<bool, TriggerSourceTable::kPositions> source{};

    static TriggerEnabling For(bool areaCamera, int lineMode, int frameMode);
};

// A pixel clock typed in MHz is a change only when it differs from the applied one by
// more than 0.01 MHz: the field shows two decimals of what the board read back.
bool PixelClockChanged(double appliedMHz, double enteredMHz);

// Writes `name` into the record's 32-byte name field (at most 31 characters and the
// terminating zero); the other bytes of the record stay as they were.
void PutCameraName(KV_CAM_FEATURES& record, std::string_view name);

// Numbers in the dialogs' text fields are read and written in the C locale whatever the
// toolkit's locale is; blanks around a number are allowed, anything else after it is not.
std::optional<double> ParseDouble(std::string_view text);
// A whole number that fits 32 bits; a larger one is refused, never wrapped.
std::optional<int> ParseInt(std::string_view text);
// The pixel clock in whole hertz (MHz x 1000000, truncated); nothing when it does not fit.
std::optional<int> ClockHz(double mhz);
// "%5.2f"
std::string FormatClockMHz(double mhz);

// "Value out of range [%-5.2f, %5.2f]"
std::string RangeMessage(double minimum, double maximum);

// "V. %d.%d (Build %d)"
std::string ProgramVersionText(int major, int minor, int build);

// The about box's board text; `boardOpen` false gives "No grabber selected".
struct BoardRevisions {
    long hwMajor = -1;
    long hwMinor = -1;
    int firmware[4] = {0, 0, 0, 0};
};
std::string GrabberInfoText(bool boardOpen, const BoardRevisions& revisions);
