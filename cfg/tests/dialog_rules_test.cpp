// The settings dialogs' rules that need no window.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "dialog_rules.h"

namespace {

// One slider movement on one axis, with the start and length expected afterwards. In each case
// only the moved value may change; the other one limits it but stays put.
struct SliderCase {
    const char* what;
    int step, maximum, start, length;
    bool moveLength;  // else the start slider moves
    int to;
    int wantStart, wantLength;
};

TEST(SliderRules, StepsAndLimitsOfBothAxes) {
    // The limit is the maximum less the other value: at x 100 the width can reach 1024 - 100 =
    // 924, and with width 1000 the start can reach 1024 - 1000 = 24. Values between steps go down,
    // so 1001 becomes 1000 for steps of both 4 and 2. A length never drops below one step.
    const SliderCase cases[] = {
        {"width 1001 at x 0 rounds down to a step", 4, 1024, 0, 512, true, 1001, 0, 1000},
        {"width 1000 at x 100 stops at the camera's edge", 4, 1024, 100, 512, true, 1000, 100, 924},
        {"width 2 is raised to one step", 4, 1024, 0, 512, true, 2, 0, 4},
        {"width 0 is raised to one step", 4, 1024, 0, 512, true, 0, 0, 4},
        {"x start rounds down to a step", 4, 1024, 0, 512, false, 203, 200, 512},
        {"x start stops where the width still fits", 4, 1024, 0, 1000, false, 100, 24, 1000},
        {"height 1001 at y 0 rounds down to 2", 2, 1024, 0, 512, true, 1001, 0, 1000},
        {"height 1000 at y 100 stops at 924", 2, 1024, 100, 512, true, 1000, 100, 924},
        {"height 1 is raised to 2", 2, 1024, 0, 512, true, 1, 0, 2},
        {"y start 101 rounds down to 100", 2, 1024, 0, 512, false, 101, 100, 512},
        {"y start stops at maximum - height", 2, 1024, 0, 1000, false, 901, 24, 1000},
        {"negative slider value counts as 0", 4, 1024, 8, 512, false, -5, 0, 512},
    };
    for (const auto& c : cases) {
        // A new axis for each case keeps one movement from affecting the next.
        WindowAxis axis(c.step, c.maximum, c.start, c.length);
        if (c.moveLength)
            axis.MoveLength(c.to);
        else
            axis.MoveStart(c.to);
        EXPECT_EQ(axis.Start(), c.wantStart) << c.what;
        EXPECT_EQ(axis.Length(), c.wantLength) << c.what;
    }
}

TEST(TriggerSource, TableBothWays) {
    // Indexed by the library's input number: input 0 sits at position 3 of the radio box, and
    // input 2 at position 0.
    const int positionOfValue[] = {3, 4, 0, 1, 2, 5};
    for (int value = 0; value < 6; ++value) {
        const int position = TriggerSourceTable::PositionOf(value);
        EXPECT_EQ(position, positionOfValue[value]) << "value " << value;
        EXPECT_EQ(TriggerSourceTable::ValueOf(position), value) << "value " << value;
    }
    // The inverse of the table above, written out: position 3 gives input 0 again. Both directions
    // must be changed together.
    const int valueOfPosition[] = {2, 3, 4, 0, 1, 5};
    for (int position = 0; position < 6; ++position)
        EXPECT_EQ(TriggerSourceTable::ValueOf(position), valueOfPosition[position]);
    // Numbers outside 0 to 5 give -1 in both directions.
    for (int outside : {-1, 6, 1000}) {
        EXPECT_EQ(TriggerSourceTable::PositionOf(outside), -1);
        EXPECT_EQ(TriggerSourceTable::ValueOf(outside), -1);
    }
}

TEST(TriggerEnablingRules, ByCameraKindAndModes) {
    struct Case {
        bool area;
        int line, frame;
        bool lineBox, inputs, fifth;
    } cases[] = {
        {true, 1, 1, false, false, false},   // area camera: no line trigger
        {false, 1, 1, true, false, false},   // line camera, both auto
        {false, 2, 1, true, true, true},     // one external
        {false, 1, 2, true, true, true},
        {false, 2, 2, true, true, false},    // both external: the fifth input is off
        {false, 3, 2, true, true, true},
        {false, 3, 3, true, false, false},   // soft only
        {true, 1, 2, false, true, true},
    };
    for (const auto& c : cases) {
        const TriggerEnabling e = TriggerEnabling::For(c.area, c.line, c.frame);
        SCOPED_TRACE(testing::Message() << "area " << c.area << " line " << c.line << " frame "
                                        << c.frame);
        EXPECT_EQ(e.lineTriggerBox, c.lineBox);
        // Positions 0 to 4 are enabled or disabled together; position 5 has its own rule.
        for (int p = 0; p < 5; ++p) EXPECT_EQ(e.source[p], c.inputs) << "position " << p;
        EXPECT_EQ(e.source[5], c.fifth);
    }
}

// Differences up to 0.005 MHz count as unchanged and those from 0.02 MHz as changed, in both
// directions. This keeps a clock that was rounded to two decimals for display from looking edited.
TEST(PixelClockThreshold, HundredthOfAMegahertz) {
    EXPECT_FALSE(PixelClockChanged(40.00, 40.004));
    EXPECT_FALSE(PixelClockChanged(40.00, 39.995));
    EXPECT_FALSE(PixelClockChanged(40.00, 40.00));
    EXPECT_TRUE(PixelClockChanged(40.00, 40.02));
    EXPECT_TRUE(PixelClockChanged(40.00, 39.98));
    EXPECT_TRUE(PixelClockChanged(40.00, 66.6));
}

TEST(CameraName, LongNameIsCutToTheFieldAndTheRecordStaysIntact) {
    KV_CAM_FEATURES record;
    // The fill pattern makes a write outside the name field visible.
    std::memset(&record, 0xA5, sizeof record);
    const std::string longName(254, 'N');
    PutCameraName(record, longName);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[0], 0xA5) << "camera index";
    // Reading up to the terminator also proves that the name ends after 31 characters.
    EXPECT_EQ(std::string(record.name), std::string(31, 'N'));
    // The camera index takes byte 0 and the name with its terminator bytes 1 to 32, so everything
    // from byte 33 on must be untouched.
    for (size_t i = 33; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;

    PutCameraName(record, "Orvane OC-1024-8 FreeRun");
    EXPECT_STREQ(record.name, "Orvane OC-1024-8 FreeRun");
    EXPECT_EQ(bytes[33], 0xA5);
}

TEST(FieldNumbers, ParsedAndWrittenInTheCLocale) {
    EXPECT_EQ(ParseDouble("40.004"), 40.004);
    EXPECT_EQ(ParseDouble(" 5.00 "), 5.0);
    // A decimal comma is refused, as is trailing text, while surrounding blanks are accepted.
    EXPECT_FALSE(ParseDouble("40,00"));
    EXPECT_FALSE(ParseDouble("40.0x"));
    EXPECT_FALSE(ParseDouble(""));
    EXPECT_FALSE(ParseDouble("inf"));
    EXPECT_EQ(ParseInt("20000"), 20000);
    EXPECT_EQ(ParseInt("+12"), 12);
    // One more than the largest int, 2147483647.
    EXPECT_FALSE(ParseInt("2147483648")) << "does not fit: refused, not wrapped";
    EXPECT_FALSE(ParseInt("12.5"));
    EXPECT_EQ(FormatClockMHz(40.0), "40.00");
    // The number is padded to five characters, so 5.00 gets a leading blank.
    EXPECT_EQ(FormatClockMHz(5.0), " 5.00");
    EXPECT_EQ(FormatClockMHz(40.004), "40.00");
    EXPECT_EQ(ClockHz(40.0), 40000000);
    // 40.0000019 MHz is 40000001.9 Hz, and the fraction is dropped.
    EXPECT_EQ(ClockHz(40.0000019), 40000001) << "truncated, not rounded";
    // 3000 MHz would be 3000000000 Hz, more than a signed 32-bit int holds.
    EXPECT_FALSE(ClockHz(3000.0)) << "beyond 32 bits of hertz";
    EXPECT_FALSE(ClockHz(-1.0));
}

TEST(DialogTexts, RangeVersionAndBoard) {
    EXPECT_EQ(RangeMessage(20.0, 85.0), "Value out of range [20.00, 85.00]");
    // Both limits are padded to five characters, the lower one on its right and the upper one on
    // its left, which explains the uneven blanks.
    EXPECT_EQ(RangeMessage(5.0, 9.5), "Value out of range [5.00 ,  9.50]");
    EXPECT_EQ(ProgramVersionText(2, 7, 1), "V. 2.7 (Build 1)");
    EXPECT_EQ(GrabberInfoText(false, {}), "No grabber selected");
    BoardRevisions r;
    r.hwMajor = 1;
    r.hwMinor = 1;
    r.firmware[0] = 3;
    r.firmware[1] = 2;
    r.firmware[2] = 1;
    r.firmware[3] = 12;
    // Minor revision 1 is also shown as the letter B; the firmware numbers are joined in pairs,
    // 3.2 and 1.12.
    EXPECT_EQ(GrabberInfoText(true, r), "Hardware revision: 1.1 (1.B)\nFirmware revision: 3.2 / 1.12");
    // A negative minor revision has no letter, so the bracketed part is left out.
    r.hwMinor = -1;
    EXPECT_EQ(GrabberInfoText(true, r), "Hardware revision: 1.-1\nFirmware revision: 3.2 / 1.12");
}

}  // namespace
