/*
 * Keeps window positions and sizes in the settings store as fractions of the screen, so a layout
 * follows a change of resolution: x = 512 on a 1024-wide screen is stored as 0.5 and read back as
 * 960 on a 1920-wide one. ReadGeometry and WriteGeometry convert through the same pair of
 * functions and hold a CNumericLocale meanwhile.
 */
#include "geometry.h"

#include <wx/config.h>
#include <wx/gdicmn.h>

void WindowGeometry::RecordMove(int newX, int newY) {
    // The pair is taken whole or not at all: a move to (-5, 100) changes neither coordinate.
    if (newX >= 0 && newY >= 0) {
        x = newX;
        y = newY;
    }
}

void WindowGeometry::RecordSize(int newW, int newH) {
    if (newW != 0 && newH != 0) {
        w = newW;
        h = newH;
    }
}

ScreenSize EffectiveScreen(int width, int height) {
    // The fallback also keeps PixelsToFraction from dividing by zero.
    if (width == 0 || height == 0) return {1024, 768};
    return {width, height};
}

ScreenSize DisplayScreen() {
    const wxSize size = wxGetDisplaySize();
    return EffectiveScreen(size.x, size.y);
}

int FractionToPixels(double fraction, int screen) {
    // Adding 0.5 rounds to the nearest pixel, so a fraction stored slightly low does not lose one.
    return static_cast<int>(fraction * screen + 0.5);
}

double PixelsToFraction(int pixels, int screen) {
    return static_cast<double>(pixels) / screen;
}

CNumericLocale::CNumericLocale() {
    // Copied at once, since the next setlocale call may overwrite the returned string.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) saved_ = current;
    std::setlocale(LC_NUMERIC, "C");
}

CNumericLocale::~CNumericLocale() {
    if (!saved_.empty()) std::setlocale(LC_NUMERIC, saved_.c_str());
}

WindowGeometry ReadGeometry(wxConfigBase& config, const std::string& prefix,
                            const WindowGeometry& defaults, ScreenSize screen) {
    CNumericLocale cLocale;
    auto read = [&](const char* key, int fallback, int size) {
        double fraction = PixelsToFraction(fallback, size);
        // The fallback goes in as the default, so a missing key yields the default pixels.
        config.Read(wxString(prefix + key), &fraction, fraction);
        return FractionToPixels(fraction, size);
    };
    WindowGeometry g;
    g.x = read("x", defaults.x, screen.width);
    g.y = read("y", defaults.y, screen.height);
    g.w = read("w", defaults.w, screen.width);
    g.h = read("h", defaults.h, screen.height);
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
