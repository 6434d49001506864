/*
 * Stores a window's place and size as fractions of the screen and turns them back into pixels, so
 * a window saved on one screen keeps its proportions on another. The Record methods filter the
 * reported positions and sizes, WriteGeometry divides by the screen size, and ReadGeometry
 * multiplies again and checks each result. Reading and writing both hold a CNumericLocale while
 * they use the config.
 */
#include "geometry.h"

#include <wx/config.h>
#include <wx/gdicmn.h>

#include <cmath>

void WindowGeometry::RecordMove(int newX, int newY) {
    if (newX >= 0 && newY >= 0) {
        x = newX;
        y = newY;
    }
}

void WindowGeometry::RecordSize(int newW, int newH) {
    if (newW > 0 && newH > 0 && newW <= kMaxWindowPixels && newH <= kMaxWindowPixels) {
        w = newW;
        h = newH;
    }
}

ScreenSize EffectiveScreen(int width, int height) {
    if (width == 0 || height == 0) return {1024, 768};
    return {width, height};
}

ScreenSize DisplayScreen() {
    const wxSize size = wxGetDisplaySize();
    return EffectiveScreen(size.x, size.y);
}

int FractionToPixels(double fraction, int screen) {
    // The 0.5 rounds to the nearest pixel for values of 0 or more: 0.1 of 768 pixels is 76.8, plus
    // 0.5 is 77.3, so 77.
    return static_cast<int>(fraction * screen + 0.5);
}

double PixelsToFraction(int pixels, int screen) {
    // The division needs a screen size other than 0, which EffectiveScreen provides.
    return static_cast<double>(pixels) / screen;
}

CNumericLocale::CNumericLocale() {
    // The string setlocale returns can be overwritten by the next call, so it is copied before the
    // switch.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) saved_ = current;
    std::setlocale(LC_NUMERIC, "C");
}

CNumericLocale::~CNumericLocale() {
    if (!saved_.empty()) std::setlocale(LC_NUMERIC, saved_.c_str());
}

WindowGeometry ReadGeometry(wxConfigBase& config, const std::string& prefix,
                            const WindowGeometry& defaults, ScreenSize screen) {
    CNumericLocale cLocale;
    // A value that is no number, or whose pixels no window can have (a half-written or
    // hand-edited file), is replaced by the default: it would reach the toolkit as a size.
    auto read = [&](const char* key, int fallback, int size, int least) {
        double fraction = PixelsToFraction(fallback, size);
        if (!config.Read(wxString(prefix + key), &fraction, fraction)) return fallback;
        const double pixels = fraction * size + 0.5;
        // The range is tested on the double, because converting a NaN or a value too large for int
        // is undefined behaviour.
        if (!std::isfinite(pixels) || pixels < least || pixels > kMaxWindowPixels + 0.5)
            return fallback;
        return static_cast<int>(pixels);  // FractionToPixels, worked out above
    };
    WindowGeometry g;
    g.x = read("x", defaults.x, screen.width, 0);
    g.y = read("y", defaults.y, screen.height, 0);
    g.w = read("w", defaults.w, screen.width, 1);
    g.h = read("h", defaults.h, screen.height, 1);
    return g;
}

void WriteGeometry(wxConfigBase& config, const std::string& prefix, const WindowGeometry& g,
                   ScreenSize screen) {
    CNumericLocale cLocale;
    config.Write(wxString(prefix + "x"), PixelsToFraction(g.x, screen.width));
    config.Write(wxString(prefix + "y"), PixelsToFraction(g.y, screen.height));
    config.Write(wxString(prefix + "w"), PixelsToFraction(g.w, screen.width));
    config.Write(wxString(prefix + "h"), PixelsToFraction(g.h, screen.height));
}
