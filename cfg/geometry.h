// Window geometry kept in the settings store as fractions of the screen size, written and
// read in the C locale, so a stored file reads the same under every locale and screen.
#pragma once

#include <clocale>
#include <string>

class wxConfigBase;

// The largest place or size a window can have: X11 coordinates are 16 bits.
constexpr int kMaxWindowPixels = 32767;

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    // Moves are recorded only to a position with both coordinates 0 or more (a minimised
    // window reports negative ones), sizes only with both dimensions from 1 to
    // kMaxWindowPixels.
    void RecordMove(int newX, int newY);
    void RecordSize(int newW, int newH);
};

struct ScreenSize {
    int width;
    int height;
};

// A screen reported as 0 pixels counts as 1024 x 768.
ScreenSize EffectiveScreen(int width, int height);
// The display's size, taken through EffectiveScreen.
ScreenSize DisplayScreen();
// fraction x screen + 0.5, truncated.
int FractionToPixels(double fraction, int screen);
double PixelsToFraction(int pixels, int screen);

// Switches the numeric locale to "C" for its lifetime.
class CNumericLocale {
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    std::string saved_;
};

// Reads "<prefix>x", "y", "w", "h" as fractions; missing keys, and values that are no
// number or no place or size of a window (below 0, a size below 1 or beyond
// kMaxWindowPixels), take the defaults.
WindowGeometry ReadGeometry(wxConfigBase& config, const std::string& prefix,
                            const WindowGeometry& defaults, ScreenSize screen);
void WriteGeometry(wxConfigBase& config, const std::string& prefix, const WindowGeometry& g,
                   ScreenSize screen);
