/*
 * Checks the pure calculations behind acquisition: timing values from a camera record and
 * settings, trigger setup, data modes, frame count words and interrupt masks. Inputs are built in
 * memory, except for one camera loaded from the shipped archive, and no board is involved.
 * Refusals come in two forms, a special return value or a raised GrabberErr whose code RaisedCode
 * hands back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "acq/irq_events.h"
#include "acq/timing_manager.h"
#include "base/grabber_err.h"
#include "camera/camera_archive.h"
#include "camera/camera_record.h"
#include "camera/settings_block.h"
#include "raised_code.h"

namespace {
using kvtest::RaisedCode;

// A missing name is a test failure but does not stop the caller, which goes on with the record as
// it stands; ASSERT cannot be used in a function that returns a value.
CameraRecord ShippedCamera(const char* name) {
    const std::string path = std::string(KV_TEST_SOURCE_DIR) + "/data/kvvix716.cam";
    CameraArchive db(path.c_str(), -1, nullptr, 0);
    db.Load();
    CameraRecord c;
    EXPECT_EQ(db.FindByName(name, c), 0) << name;
    return c;
}

}  // namespace

TEST(Timing, WorkedExampleCamera) {
    const CameraRecord c = ShippedCamera("Quilmar QA-1024-10 Trg.");
    SettingsBlock b;
    b.ExposureTime = 1000;
    b.ScrPara[0] = 1024;
    b.ScrPara[1] = 1024;
    b.ScrPara[2] = 8;
    const TimingValues v = ComputeTiming(c, b, 28375000.0);
    // 1000 µs at 28.375 MHz is 28375 clocks, and the last value, the interval, is one more than
    // the latest edge.
    const uint32_t expected[7] = {0, 0, 0, 28375, 0, 0, 28376};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(v.t[k], expected[k]) << "T" << k;
    EXPECT_EQ(v.exposureTime_us, 1000.0);
    EXPECT_EQ(v.cycleTime_us, 1000.0);
}

TEST(Timing, IntervalFollowsTheLatestEdgeAndFormulasScale) {
    CameraRecord c;
    c.formulas[kExposeStartCalc] = "1";
    c.formulas[kExposeStopCalc] = "21";
    SettingsBlock b;
    // The later of the two edges is at 21, so the interval is 22.
    EXPECT_EQ(ComputeTiming(c, b, 40e6).t[6], 22u);

    c.formulas[kExposeStopCalc] = "v3 v2 *";
    c.ExposeStop = 7;
    b.ExposureTime = 100;
    const TimingValues v = ComputeTiming(c, b, 40e6);
    // 100 µs at 40 MHz is 4000 clocks, and the record's ExposeStop adds 7 to the formula's result.
    EXPECT_EQ(v.t[1], 4007u);
    EXPECT_EQ(v.t[6], 4008u);
    EXPECT_EQ(v.exposureTime_us, 0.0) << "no RealExposureCalc";
}

TEST(Timing, TimesOutsideThirtyTwoBitsAndBadFormulasAreRefused) {
    SettingsBlock b;
    CameraRecord negative;
    negative.formulas[kPrinStopCalc] = "0 5 -";
    // 0 is the code of the raised error, not success: RaisedCode gives 1 when nothing is raised.
    // The formula is postfix, so "0 5 -" is -5.
    EXPECT_EQ(RaisedCode([&] { ComputeTiming(negative, b, 40e6); }), 0);
    CameraRecord huge;
    huge.formulas[kPrinStopCalc] = "4294967296";
    EXPECT_EQ(RaisedCode([&] { ComputeTiming(huge, b, 40e6); }), 0);
    CameraRecord bad;
    bad.formulas[kExposeStartCalc] = "v3 +";
    EXPECT_EQ(RaisedCode([&] { ComputeTiming(bad, b, 40e6); }), 0);
    CameraRecord fits;
    fits.formulas[kPrinStopCalc] = "4294967294";
    // The largest edge that fits is 4294967294, because the interval after it must still fit in 32
    // bits.
    EXPECT_EQ(ComputeTiming(fits, b, 40e6).t[6], 4294967295u);
}

TEST(Timing, TriggerTable) {
    CameraRecord area;
    CameraRecord line;
    line.fLineScan = true;
    line.fStartTiming = true;
    SettingsBlock b;
    b.StartY = 10;
    b.SizeY = 100;
    struct Case {
        int word;
        const CameraRecord* camera;
        // A line count of 110 is StartY + SizeY, 10 + 100; -1 marks the setups that carry no
        // count. The same word can give another mode for a line scan camera, as 0x102 does.
        int mode, start, lines;
    } cases[] = {
        {0x101, &area, 0, 1, -1},  {0x201, &area, 1, 0, -1},  {0x102, &area, 1, 0, -1},
        {0x102, &line, 3, 1, 110}, {0x202, &area, 4, 0, 110}, {0x201, &line, 1, 1, -1},
    };
    for (const Case& k : cases) {
        const TriggerSetup s = TriggerTable(k.word, *k.camera, b);
        EXPECT_EQ(s.generatorMode, k.mode) << std::hex << k.word;
        EXPECT_EQ(s.start, k.start) << std::hex << k.word;
        EXPECT_EQ(s.lines, k.lines) << std::hex << k.word;
    }
    EXPECT_EQ(RaisedCode([&] { TriggerTable(0x301, area, b); }), -24) << "soft line trigger";
    EXPECT_EQ(RaisedCode([&] { TriggerTable(0x103, area, b); }), -24);
    b.SizeY = 0x3FFF - 9;  // 10 + 16374 lines: one more than the counter holds
    EXPECT_EQ(RaisedCode([&] { TriggerTable(0x202, area, b); }), -24);
    b.SizeY = 0x3FFF - 10;
    // 10 + 16373 lines is 16383, exactly the counter's limit.
    EXPECT_EQ(TriggerTable(0x202, area, b).lines, 0x3FFF);
}

TEST(Timing, DataModeTableAndTranslation) {
    const bool one[4] = {true, false, false, false};
    const bool two[4] = {true, true, false, false};
    const bool three[4] = {true, true, true, false};
    const bool gap[4] = {true, false, true, false};
    const bool none[4] = {false, false, false, false};
    EXPECT_EQ(ComputeDataMode(8, two, -1, "m4k2"), 1);
    EXPECT_EQ(ComputeDataMode(8, one, -1, "m4k2"), 0);
    EXPECT_EQ(ComputeDataMode(24, one, -1, "m4k2"), 11);
    // A combination without a mode returns -1, whereas the gap between buffers further down raises
    // an error.
    EXPECT_EQ(ComputeDataMode(12, three, -1, "m4k2"), -1);
    EXPECT_EQ(ComputeDataMode(14, one, -1, "m4k2"), -1);
    // The camera's word holds a mode per byte: the low byte, 6, serves one buffer and the next
    // byte, 5, serves two.
    EXPECT_EQ(ComputeDataMode(8, one, 0x0506, "m4k2"), 6) << "the camera's own byte";
    EXPECT_EQ(ComputeDataMode(8, two, 0x0506, "m4k2"), 5);
    EXPECT_EQ(RaisedCode([&] { ComputeDataMode(8, gap, -1, "m4k2"); }), -97);
    // No buffer at all has no data mode (kv_Acquire's -24), also where the Camera Link
    // translation would turn a 14-bit single tap into a mode.
    EXPECT_EQ(ComputeDataMode(8, none, -1, "m4k2"), -1);
    EXPECT_EQ(ComputeDataMode(14, none, -1, "m4k2_cl"), -1);
    // Camera Link firmware: 2 and 3 trade places, 7 -> 6, 8 -> 7, 14-bit single tap -> 7.
    EXPECT_EQ(ComputeDataMode(32, one, -1, "m4k2_cl"), 3);
    EXPECT_EQ(ComputeDataMode(8, three, -1, "m4k2_cl"), 2);
    EXPECT_EQ(ComputeDataMode(12, one, -1, "m4k2_cl"), 6);
    EXPECT_EQ(ComputeDataMode(12, two, -1, "m4k2_cl"), 7);
    EXPECT_EQ(ComputeDataMode(14, one, -1, "m4k2_cl"), 7);
    EXPECT_EQ(ComputeDataMode(8, one, -1, "m4k2_cl"), 0);
}

TEST(Timing, FrameCountWords) {
    const uint32_t counters[3] = {5, 7, 0x1FF};
    const bool all[3] = {true, true, false};
    // The first counter goes into the lowest byte, 5, and the second into the next, 7.
    EXPECT_EQ(ComposeFrameCount(counters, all, 3, 2), 0xFF0705);
    EXPECT_EQ(ComposeFrameCount(counters, all, 2, 2), 0x0705);
    const bool second[3] = {false, true, false};
    // With a last argument of 1 the single flagged counter comes back unshifted, whatever its
    // position.
    EXPECT_EQ(ComposeFrameCount(counters, second, 3, 1), 7);
    const bool none[3] = {};
    EXPECT_EQ(RaisedCode([&] { ComposeFrameCount(counters, none, 3, 1); }), 0);
}

TEST(Irq, MasksBitsAndPriorities) {
    // Mask bits are translated, not copied: 0x04 alone becomes 0x01.
    EXPECT_EQ(IrqEnableBits(0x17), 0x63u);
    EXPECT_EQ(IrqEnableBits(0x04), 0x01u);
    EXPECT_EQ(IrqApplicationBits((1u << 21) | (1u << 16) | (1u << 18)), 0x05u);
    EXPECT_EQ(IrqApplicationBits(1u << 22), 0x10u);
    EXPECT_FALSE(IrqMaskValid(0));
    // Bit 3 is refused, while the other four of the low five bits are accepted together as 0x17.
    EXPECT_FALSE(IrqMaskValid(0x08));
    EXPECT_TRUE(IrqMaskValid(0x17));
    int nice = -1;
    // Just these seven priorities are tried as valid; 3 and -3 lie between them and are refused,
    // so the accepted set has gaps.
    for (int p : {-15, -2, -1, 0, 1, 2, 15}) EXPECT_TRUE(IrqNiceValue(p, &nice)) << p;
    EXPECT_FALSE(IrqNiceValue(3, &nice));
    EXPECT_FALSE(IrqNiceValue(-3, &nice));
}
