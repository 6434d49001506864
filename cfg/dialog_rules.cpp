/*
 * Holds the arithmetic and text rules behind the settings dialogs, without touching a window.
 * WindowAxis is the only type here that keeps state between calls; its two moves limit each other
 * through start_ and length_. The parsing functions share ParseWhole and return an empty optional
 * for unusable input, so callers must test before using the value. RangeMessage builds on
 * FormatClockMHz to show limits in the same format as the clock.
 */
#include "dialog_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

int WindowAxis::RoundDown(int v) const {
    if (v < 0) return 0;
    // Integer division drops the remainder: 30 with a step of 8 gives 24. The step must not be
    // zero.
    return v / step_ * step_;
}

void WindowAxis::MoveStart(int v) {
    // With step 16, maximum 1024 and length 512, a move to 700 rounds to 688 and is then limited
    // to 512. The outer max keeps the start from going negative.
    start_ = std::max(0, std::min(RoundDown(v), maximum_ - length_));
}

void WindowAxis::MoveLength(int v) {
    // The lower bound is applied last, so a slider at 0 still leaves a length of one step.
    length_ = std::max(step_, std::min(RoundDown(v), maximum_ - start_));
}

namespace {
// The two arrays are inverses and must be changed together: value 0 sits at position 3, and
// position 3 gives back value 0.
constexpr std::array<int, TriggerSourceTable::kPositions> kPositionOfValue = {3, 4, 0, 1, 2, 5};
constexpr std::array<int, TriggerSourceTable::kPositions> kValueOfPosition = {2, 3, 4, 0, 1, 5};

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

template <typename T>
std::optional<T> ParseWhole(std::string_view text) {
    text = Trim(text);
    // from_chars does not accept a leading plus, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Requiring ptr to reach the end refuses trailing text: " +12 " gives 12, but "12x" gives
    // nothing. Overflow arrives as an error code.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}
}  // namespace

int TriggerSourceTable::PositionOf(int value) {
    if (value < 0 || value >= kPositions) return -1;
    return kPositionOfValue[value];
}

int TriggerSourceTable::ValueOf(int position) {
    if (position < 0 || position >= kPositions) return -1;
    return kValueOfPosition[position];
}

TriggerEnabling TriggerEnabling::For(bool areaCamera, int lineMode, int frameMode) {
    constexpr int kExternal = 2;
    const bool lineExternal = lineMode == kExternal;
    const bool frameExternal = frameMode == kExternal;
    TriggerEnabling e;
    e.lineTriggerBox = !areaCamera;
    for (int p = 0; p < 5; ++p) e.source[p] = lineExternal || frameExternal;
    // The last source needs exactly one external trigger. If both are external, the first five are
    // enabled and this one is not; if neither is, all six are off.
    e.source[5] = lineExternal != frameExternal;
    return e;
}

bool PixelClockChanged(double appliedMHz, double enteredMHz) {
    // An applied 20.004 is shown as 20.00; leaving that text alone differs by 0.004 and counts as
    // unchanged.
    return std::fabs(enteredMHz - appliedMHz) > 0.01;
}

void PutCameraName(KV_CAM_FEATURES& record, std::string_view name) {
    const size_t n = std::min(name.size(), sizeof record.name - 1);
    std::memcpy(record.name, name.data(), n);
    record.name[n] = '\0';
}

std::optional<double> ParseDouble(std::string_view text) {
    const auto value = ParseWhole<double>(text);
    // from_chars also reads "inf" and "nan", which are no usable settings.
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<int> ParseInt(std::string_view text) { return ParseWhole<int>(text); }

std::optional<int> ClockHz(double mhz) {
    const double hz = std::trunc(mhz * 1000000.0);
    // Checked before the cast, because converting a double outside int's range is undefined. 40.5
    // MHz passes as 40500000; 3000 MHz is refused.
    if (!std::isfinite(hz) || hz < 0 || hz > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(hz);
}

std::string FormatClockMHz(double mhz) {
    char digits[64];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, mhz,
                                         std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(digits, end) : std::string("nan");
    if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
    return text;
}

std::string RangeMessage(double minimum, double maximum) {
    // Left-justified minimum, right-justified maximum, both at least five wide.
    std::string low = FormatClockMHz(minimum);
    // Moves the padding from the left to the right: limits 5 and 40 give "[5.00 , 40.00]".
    low.erase(0, low.find_first_not_of(' '));
    if (low.size() < 5) low.append(5 - low.size(), ' ');
    return "Value out of range [" + low + ", " + FormatClockMHz(maximum) + "]";
}

std::string ProgramVersionText(int major, int minor, int build) {
    char text[64];
    std::snprintf(text, sizeof text, "V. %d.%d (Build %d)", major, minor, build);
    return text;
}

std::string GrabberInfoText(bool boardOpen, const BoardRevisions& r) {
    if (!boardOpen) return "No grabber selected";
    char text[256];
    int n = std::snprintf(text, sizeof text, "Hardware revision: %ld.%ld", r.hwMajor, r.hwMinor);
    std::string info(text, static_cast<size_t>(n));
    // A -1 in either part leaves out the printed form; otherwise 1 and 1 become "1.B", and a part
    // outside its digit or letter range shows as '?'.
    if (r.hwMajor != -1 && r.hwMinor != -1) {
        // The board's revision as printed on it: digit and letter, e.g. 1.B.
        const char major = r.hwMajor >= 0 && r.hwMajor <= 9 ? static_cast<char>('0' + r.hwMajor) : '?';
        const char minor =
            r.hwMinor >= 0 && r.hwMinor <= 25 ? static_cast<char>('A' + r.hwMinor) : '?';
        info += std::string(" (") + major + "." + minor + ")";
    }
    n = std::snprintf(text, sizeof text, "\nFirmware revision: %d.%d / %d.%d", r.firmware[0],
                      r.firmware[1], r.firmware[2], r.firmware[3]);
    info.append(text, static_cast<size_t>(n));
    return info;
}
