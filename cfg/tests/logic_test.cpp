// The window-free logic of the configuration program: text table, board labels, geometry
// fractions and the pixel conversions of the image windows.
#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_table.h"
#include "frame_rate.h"
#include "geometry.h"
#include "pixel_convert.h"
#include "text_table.h"

TEST(TextTable, EntriesAndBounds) {
    EXPECT_STREQ(GetText(0), "Online help not available, please check installation !");
    EXPECT_STREQ(GetText(18), "No grabber found");
    EXPECT_STREQ(GetText(41), "Error allocating memory!\n");
    // Two indexes may hold the same text, so a text does not identify its index.
    EXPECT_STREQ(GetText(29), GetText(44));
    EXPECT_STREQ(GetText(72), "Outports");
    // Index 72 is the last entry. Indexes on either side of the table give a fixed text, not a
    // null pointer, so callers can show the result directly.
    for (int index : {73, 74, 1000, -1}) EXPECT_STREQ(GetText(index), "Index out of bounds");
}

// The identifier picks the form. The "Hex-Switch" form leaves the sub index out, as with 12 and 3,
// which shows just 12. The other form shows both numbers and puts ">> " in front when the sub
// index is not zero.
TEST(BoardLabels, BothForms) {
    struct Case {
        const char* identifier;
        int hex;
        int sub;
        const char* label;
    } cases[] = {
        {"K-M4K2-200A", 0, 0, "K-M4K2-200A (Hex-Switch: 0)"},
        {"K-M4K2-200A", 12, 3, "K-M4K2-200A (Hex-Switch: 12)"},
        {"K-M4K6-100", 3, 0, "K-M4K6-100 (Hex: 3 Sub: 0)"},
        {"K-M4K6-100", 3, 2, ">> K-M4K6-100 (Hex: 3 Sub: 2)"},
        {"K-ROLM-1", 1, 1, ">> K-ROLM-1 (Hex: 1 Sub: 1)"},
        {"K-TARN-600", 5, 0, "K-TARN-600 (Hex: 5 Sub: 0)"},
        {"K-TARN-550A", 5, 1, "K-TARN-550A (Hex-Switch: 5)"},
        {"K-600-X", 2, 1, "K-600-X (Hex-Switch: 2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boards::Label(c.identifier, c.hex, c.sub), c.label) << c.identifier;
    }
}

TEST(Geometry, FractionsOfTheScreen) {
    EXPECT_EQ(FractionToPixels(0.5, 1280), 640);
    EXPECT_EQ(FractionToPixels(0.3, 1000), 300);
    EXPECT_EQ(FractionToPixels(0.2999, 1000), 300);  // rounded, not cut
    // 299.4 goes down to 299, the counterpart of 299.9 going up to 300 above.
    EXPECT_EQ(FractionToPixels(0.2994, 1000), 299);
    // A screen reported as 0 by 0 is replaced by 1024 by 768, so fractions never refer to an empty
    // screen here.
    const ScreenSize none = EffectiveScreen(0, 0);
    EXPECT_EQ(none.width, 1024);
    EXPECT_EQ(none.height, 768);
    const ScreenSize real = EffectiveScreen(1280, 1024);
    EXPECT_EQ(real.width, 1280);
}

TEST(Geometry, RecordsOnlyRealMovesAndSizes) {
    WindowGeometry g{10, 20, 300, 200};
    g.RecordMove(-32000, -32000);  // minimised
    g.RecordMove(-1, 40);
    EXPECT_EQ(g.x, 10);
    EXPECT_EQ(g.y, 20);
    g.RecordMove(0, 7);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 7);
    g.RecordSize(0, 100);
    EXPECT_EQ(g.w, 300);
    // A window being mapped or unmapped can report sizes no window has.
    g.RecordSize(468, -1141591184);
    g.RecordSize(-5, 200);
    g.RecordSize(40000, 200);  // beyond any window
    EXPECT_EQ(g.w, 300);
    EXPECT_EQ(g.h, 200);
    g.RecordSize(640, 480);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 480);
}

TEST(Geometry, StoreRoundTripInTheCLocaleWhateverTheProcessLocale) {
    // The store starts with no entries, so the first read has to return the defaults unchanged.
    wxStringInputStream empty("");
    wxFileConfig config(empty);
    const ScreenSize screen{1280, 1024};
    const WindowGeometry defaults{50, 50, 470, 360};
    const WindowGeometry read = ReadGeometry(config, "/MainFrame/", defaults, screen);
    EXPECT_EQ(read.x, 50);
    EXPECT_EQ(read.y, 50);
    EXPECT_EQ(read.w, 470);
    EXPECT_EQ(read.h, 360);

    // A locale with a decimal comma, when the machine has one, must not change the file.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The numbers are chosen to give fractions that binary floating point holds exactly: 640/1280
    // = 0.5, 256/1024 = 0.25, 320/1280 = 0.25 and 512/1024 = 0.5.
    WriteGeometry(config, "/MainFrame/", {640, 256, 320, 512}, screen);
    wxString text;
    // Read as text, because the decimal point itself is being checked and a numeric read would
    // hide it.
    config.Read("/MainFrame/x", &text);
    EXPECT_EQ(text, "0.5");
    const WindowGeometry back = ReadGeometry(config, "/MainFrame/", defaults, screen);
    // Put back after the second read, so writing and reading both ran under the comma locale, and
    // later tests in this process do not inherit it.
    if (comma) std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(back.x, 640);
    EXPECT_EQ(back.y, 256);
    EXPECT_EQ(back.w, 320);
    EXPECT_EQ(back.h, 512);
}

// A stored value that is no number or no place or size of a window (a half-written or
// hand-edited file) takes the default; the other keys are still read.
TEST(Geometry, StoredValuesThatFitNoWindowTakeTheDefaults) {
    struct Case {
        const char* key;
        const char* stored;
    };
    const Case cases[] = {
        {"h", "-0.5"}, {"h", "0"},    {"h", "1e300"}, {"h", "nan"}, {"h", "inf"},
        {"h", "abc"},  {"w", "-1e12"}, {"w", "40"},   {"x", "-0.1"}, {"y", "1e10"},
    };
    const ScreenSize screen{1280, 1024};
    const WindowGeometry defaults{50, 50, 470, 360};
    for (const Case& c : cases) {
        wxStringInputStream text(wxString::Format(
            "[MainFrame]\nx=0.5\ny=0.25\nw=0.25\nh=0.5\n%s=%s\n", c.key, c.stored));
        wxFileConfig config(text);
        const WindowGeometry g = ReadGeometry(config, "/MainFrame/", defaults, screen);
        const std::string key = c.key;
        EXPECT_EQ(g.x, key == "x" ? 50 : 640) << c.key << "=" << c.stored;
        EXPECT_EQ(g.y, key == "y" ? 50 : 256) << c.key << "=" << c.stored;
        EXPECT_EQ(g.w, key == "w" ? 470 : 320) << c.key << "=" << c.stored;
        EXPECT_EQ(g.h, key == "h" ? 360 : 512) << c.key << "=" << c.stored;
    }
}

namespace {
struct ConversionCase {
    const char* what;
    int code;
    // True when red is the first byte of a source pixel. It matters for the 24-bit and 32-bit
    // cases; the grey cases leave it false.
    bool rgbOrder;
    std::vector<uint8_t> source;   // one pixel (or a few)
    std::vector<uint8_t> display;  // grey, or blue, green, red
    std::vector<uint8_t> picture;  // red, green, blue
};
}  // namespace

// Words are stored low byte first and shifted down to one byte: 0x1234 >> 2 = 0x048D keeps 0x8D at
// 10 bits, 0x0ABC >> 4 = 0xAB at 12 bits, and 0x1234 >> 8 = 0x12 at 16 bits. Colour is blue first
// for the display and red first for the picture, whatever the source order.
TEST(PixelConversion, EveryCodeAsTheDisplayAndThePictureHoldIt) {
    const ConversionCase cases[] = {
        {"8-bit grey", 8, false, {0x00, 0x7F, 0xFF}, {0x00, 0x7F, 0xFF},
         {0, 0, 0, 0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"10-bit 1023", 10, false, {0xFF, 0x03}, {0xFF}, {0xFF, 0xFF, 0xFF}},
        {"10-bit word 0x1234 keeps the low byte of 0x048D", 10, false, {0x34, 0x12}, {0x8D},
         {0x8D, 0x8D, 0x8D}},
        {"12-bit 0x0ABC", 12, false, {0xBC, 0x0A}, {0xAB}, {0xAB, 0xAB, 0xAB}},
        {"16-bit 0x1234", 16, false, {0x34, 0x12}, {0x12}, {0x12, 0x12, 0x12}},
        {"24-bit red first", 24, true, {10, 20, 30}, {30, 20, 10}, {10, 20, 30}},
        {"24-bit blue first", 24, false, {10, 20, 30}, {10, 20, 30}, {30, 20, 10}},
        {"32-bit red first, fourth byte ignored", 32, true, {10, 20, 30, 0xEE}, {30, 20, 10},
         {10, 20, 30}},
        {"32-bit blue first, fourth byte ignored", 32, false, {10, 20, 30, 0x11, 1, 2, 3, 0x99},
         {10, 20, 30, 1, 2, 3}, {30, 20, 10, 3, 2, 1}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The number of pixels follows from the source: 8 bytes at 4 bytes per pixel make 2
        // pixels.
        const size_t count = c.source.size() / pixels::SourceBytes(c.code);
        // Filled with 0xCC so that a byte the conversion leaves unwritten shows up as a
        // difference.
        std::vector<uint8_t> display(count * pixels::DisplayBytes(c.code), 0xCC);
        ASSERT_TRUE(pixels::ToDisplay(c.source.data(), count, c.code, c.rgbOrder, display.data()));
        EXPECT_EQ(display, c.display);
        // The picture has three bytes per pixel even for grey, where the same value is repeated.
        std::vector<uint8_t> picture(count * 3, 0xCC);
        ASSERT_TRUE(pixels::ToRgb(c.source.data(), count, c.code, c.rgbOrder, picture.data()));
        EXPECT_EQ(picture, c.picture);
    }
    uint8_t pixel[4] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    // Codes have to match exactly: 7 and 31 are refused although 8 and 32 are valid. Both
    // conversions return false and the display type is -1.
    for (int code : {0, 7, 14, 15, 31, 48}) {
        EXPECT_FALSE(pixels::ToDisplay(pixel, 1, code, false, out)) << code;
        EXPECT_FALSE(pixels::ToRgb(pixel, 1, code, false, out)) << code;
        EXPECT_EQ(pixels::DisplayType(code), -1) << code;
    }
}

// The code the view uses never takes more bytes per pixel than the memory holds.
TEST(PixelConversion, DisplayCodeFollowsTheMemoryPixelSize) {
    struct Case {
        int memory;
        int camera;
        int code;
    } cases[] = {
        {8, 8, 8},    {8, 10, 8},   {8, 12, 8},   {8, 16, 8},   {16, 10, 10}, {16, 12, 12},
        {16, 16, 16}, {16, 14, 16}, {16, 8, 16},  {24, 24, 24}, {32, 24, 32}, {32, 8, 32},
    };
    for (const Case& c : cases) {
        // The camera's depth counts just when memory has 16 bits and the camera 10, 12 or 16.
        // Otherwise the memory size is the code, so 16/14 gives 16 and 8/12 gives 8.
        const int code = pixels::DisplayCode(c.memory, c.camera);
        EXPECT_EQ(code, c.code) << c.memory << "/" << c.camera;
        // Bits are rounded up to whole bytes, (16 + 7) / 8 = 2, so codes 10 and 12 must also read
        // two bytes per pixel.
        EXPECT_EQ(pixels::SourceBytes(code), (c.memory + 7) / 8) << c.memory << "/" << c.camera;
    }
}

// Long lines go through the wide path; every pixel must match the word's own rule.
TEST(PixelConversion, LongLinesOfWordsMatchThePixelRule) {
    // 87 pixels are five groups of sixteen and seven more, so the pixels left over after whole
    // groups are checked as well.
    const int count = 16 * 5 + 7;
    std::vector<uint8_t> source(2 * count);
    for (int i = 0; i < count; ++i) {
        // The unsigned product wraps by definition, so the same spread of 16-bit words comes out
        // on each run. Many exceed the 10-bit or 12-bit range on purpose.
        const unsigned v = (i * 2654435761u) >> 16;
        source[2 * i] = static_cast<uint8_t>(v);
        source[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Each code is paired with the shift that brings its top bits down to one byte.
    for (const auto& [code, shift] : {std::pair{10, 2}, std::pair{12, 4}, std::pair{16, 8}}) {
        std::vector<uint8_t> display(count);
        ASSERT_TRUE(pixels::ToDisplay(source.data(), count, code, false, display.data()));
        for (int i = 0; i < count; ++i) {
            const unsigned v = source[2 * i] | (source[2 * i + 1] << 8);
            // The cast keeps the low eight bits when a word is larger than its code allows: 0x1234
            // at 12 bits becomes 0x123 and then 0x23.
            ASSERT_EQ(display[i], static_cast<uint8_t>(v >> shift)) << code << " pixel " << i;
        }
    }
}

// Frames of more than 8 bits through a display range: black at `low`, white at `high`,
// a linear ramp between, clamped outside, the word cut to the code's bits.
TEST(DisplayRange, RampEndsClampsAndBits) {
    struct Case {
        int code;
        unsigned word;
        pixels::Range range;
        uint8_t want;
    } cases[] = {
        {12, 0x100, {0x100, 0x300}, 0},     // low is black
        {12, 0x300, {0x100, 0x300}, 255},   // high is white
        {12, 0x200, {0x100, 0x300}, 127},   // half way: 256 * 255 / 512, rounded down
        {12, 0x0FF, {0x100, 0x300}, 0},     // below the range
        {12, 0xFFF, {0x100, 0x300}, 255},   // above it
        {12, 0xF200, {0x100, 0x300}, 127},  // bits above the twelfth are no part of the value
        {12, 0xF2FF, {0x100, 0x300}, 254},  // 0x2FF: 511 * 255 / 512
        {16, 0xFFFF, {0, 0xFFFF}, 255},
        {16, 0x8000, {0, 0xFFFF}, 128},
        {10, 0x3FF, {0, 0x3FF}, 255},
        {10, 5, {4, 5}, 255},               // a range of one step
        {10, 4, {4, 4}, 0},                 // an empty range is a threshold
        {10, 5, {4, 4}, 255},
        {16, 70000 & 0xFFFF, {0, 100000}, 17},  // a high beyond the code's values is its maximum
    };
    for (const auto& c : cases) {
        const uint8_t src[2] = {static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)};
        uint8_t out = 0xAA;
        ASSERT_TRUE(pixels::ToDisplayRange(src, 1, c.code, c.range, &out));
        EXPECT_EQ(out, c.want) << "code " << c.code << " word " << c.word << " range "
                               << c.range.low << ".." << c.range.high;
    }
    uint8_t out = 0;
    const uint8_t src[2] = {0, 0};
    EXPECT_FALSE(pixels::ToDisplayRange(src, 1, 8, {0, 255}, &out));
    EXPECT_FALSE(pixels::ToDisplayRange(src, 1, 24, {0, 255}, &out));
}

// The long-line path (sixteen words at a time) gives what the pixel rule gives, for every
// position including the tail, and the minimum and maximum are found wherever they are.
TEST(DisplayRange, LongLinesAndMinMaxMatchThePixelRule) {
    const size_t count = 1000 + 13;
    for (int code : {10, 12, 16}) {
        std::vector<uint8_t> words(2 * count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned v = (i * 2654435761u) >> 7;
            words[2 * i] = static_cast<uint8_t>(v);
            words[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        const pixels::Range range{pixels::MaxRaw(code) / 5, pixels::MaxRaw(code) * 3 / 4};
        std::vector<uint8_t> all(count), one(count);
        ASSERT_TRUE(pixels::ToDisplayRange(words.data(), count, code, range, all.data()));
        for (size_t i = 0; i < count; ++i)
            pixels::ToDisplayRange(words.data() + 2 * i, 1, code, range, &one[i]);
        EXPECT_EQ(all, one) << code;

        // The smallest in the middle of a block, the largest in the tail.
        const unsigned mask = pixels::MaxRaw(code);
        for (size_t i = 0; i < count; ++i) {
            const unsigned v = 100 + (i % 50);
            words[2 * i] = static_cast<uint8_t>(v);
            words[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        words[2 * 517] = 7;
        words[2 * 517 + 1] = 0xF0;  // 0xF007: 7 once the upper bits are cut off (code 16: 0xF007)
        words[2 * (count - 2)] = 0xFF;
        words[2 * (count - 2) + 1] = 0x03;  // 0x3FF
        pixels::Range found, copied;
        ASSERT_TRUE(pixels::RawMinMax(words.data(), count, code, &found));
        // The copy that finds them on the way: the same bytes, the same range.
        std::vector<uint8_t> copy(words.size(), 0xEE);
        ASSERT_TRUE(pixels::CopyMinMax(words.data(), count, code, copy.data(), &copied));
        EXPECT_EQ(copy, words) << code;
        EXPECT_EQ(copied.low, found.low);
        EXPECT_EQ(copied.high, found.high);
        if (code == 16) {
            EXPECT_EQ(found.low, 100u);
            EXPECT_EQ(found.high, 0xF007u);
        } else {
            EXPECT_EQ(found.low, 7u) << code;
            EXPECT_EQ(found.high, 0x3FFu & mask) << code;
        }
    }
}

// The rate over windows of a second or more; a counter that goes back starts over.
TEST(FrameRate, OverWholeWindowsAndAfterARestart) {
    FrameRate rate;
    struct Step {
        double seconds;
        long frames;
        double want;
    } steps[] = {
        {10.0, 100, 0},     // the first reading only starts a window
        {10.5, 117, 0},     // half a second: no rate yet
        {11.0, 135, 35},    // 35 frames in the second
        {11.9, 160, 35},    // the window is not over: the last rate stays
        {13.0, 190, 27.5},  // 55 frames in 2 s
        {13.5, 3, 27.5},    // a new acquisition: starts over, keeps showing the last rate
        {14.5, 33, 30},
    };
    for (const auto& s : steps) {
        rate.Add(s.seconds, s.frames);
        EXPECT_DOUBLE_EQ(rate.Rate(), s.want) << s.seconds;
        EXPECT_EQ(rate.Frames(), s.frames);
    }
    rate.Reset();
    EXPECT_EQ(rate.Rate(), 0);
}
