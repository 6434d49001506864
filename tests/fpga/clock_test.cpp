// The pixel clock synthesizers: the frequency search, the programming word, the
// ICD2061A-type path through the PCI FPGA's serial programmer and the CY22395 on the I2C
// bus, each checked against the simulated board's synthesizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/grabber_err.h"
#include "fpga_fixture.h"
#include "hw/cy22395.h"
#include "hw/cy22395_regs.h"
#include "hw/icd_pll.h"
#include "hw/pci_chip.h"
#include "hw/pci_fpga_regs.h"
#include "sim/clock_synth.h"
#include "sim/i2c_master.h"
#include "sim/pci_fpga_block.h"

namespace fpgatest {
namespace {

// Records what it is asked to program; fails on demand.
class RecordingPll : public IcdPll {
public:
    // The register number goes into the word from bit 21 up, which lets a test see it there.
    explicit RecordingPll(uint32_t reg) : IcdPll(reg) {}
    void Program(uint32_t word) override {
        // Raises before recording, so a failed call leaves no word behind.
        if (fail) KV_RAISE(-99);
        words.push_back(word);
    }
    void Disable() override {}
    std::vector<uint32_t> words;
    bool fail = false;
};

// One request in Hz with the parameters the search must choose and the frequency they give,
// rounded to whole Hz.
struct SearchCase {
    const char* what;
    double hz;
    uint16_t i, p, q, m;
    long long achievedHz;
};

// Each row satisfies achieved = 2 * 14318180 * P / (Q * 2^M). For 20 MHz that is 28636360 * 81 /
// (29 * 4) = 19996079. The 20, 40 and 80 MHz rows share I, P and Q and differ only in M, which
// halves the output with each step. Other tests reuse the rows against both simulated
// synthesizers, so a changed row affects them too.
const SearchCase kSearchCases[] = {
    {"pixel clock at construction", 14290000, 2, 129, 65, 2, 14208040},
    {"second clock", 66000000, 5, 53, 23, 0, 65988134},
    {"20 MHz", 20000000, 8, 81, 29, 2, 19996079},
    {"40 MHz", 40000000, 8, 81, 29, 1, 39992158},
    {"80 MHz", 80000000, 8, 81, 29, 0, 79984316},
    {"exactly 50 MHz: band 0", 50000000, 0, 110, 63, 0, 49999994},
    {"100 MHz: the lower of two bands", 100000000, 11, 129, 37, 0, 99840282},
    {"140 MHz: top of the last band", 140000000, 12, 88, 18, 0, 139999982},
};

TEST(IcdPllSearch, FrequenciesGiveTheirParametersAndWord) {
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.what);
        // Register 5 sets two separate bits in the word, so a lost or shifted register number
        // shows up.
        RecordingPll pll(5);
        const double achieved = pll.SetFrequency(c.hz);
        EXPECT_EQ(std::llround(achieved), c.achievedHz);
        EXPECT_EQ(std::llround(pll.AchievedHz()), c.achievedHz);
        EXPECT_EQ(pll.I(), c.i);
        EXPECT_EQ(pll.P(), c.p);
        EXPECT_EQ(pll.Q(), c.q);
        EXPECT_EQ(pll.M(), c.m);
        ASSERT_EQ(pll.words.size(), 1u);
        // P is stored less 3 and Q less 2. The first row gives 0xA00000 (register 5) + 0x40000 (I
        // 2) + 0x1F800 (P 126) + 0x100 (M 2) + 0x3F (Q 63) = 0xA5F93F.
        const uint32_t expected = 5u << 21 | uint32_t{c.i} << 17 | uint32_t(c.p - 3) << 10 |
                                  uint32_t{c.m} << 7 | uint32_t(c.q - 2);
        EXPECT_EQ(pll.words[0], expected);
    }
}

TEST(IcdPllSearch, RequestsNothingFitsRaise46AndKeepThePreviousParameters) {
    // The first value is 1 Hz above the highest request in the table that still fits, and 300 kHz
    // is too low even with the largest M. NaN compares false with every number, so a check for
    // "too low or too high" alone would let it through.
    const double cases[] = {140000001.0, 1e9,      0.0,
                            -1.0,        300000.0, std::numeric_limits<double>::quiet_NaN()};
    RecordingPll pll(0);
    // Gives the object known parameters, which every refused request below must leave in place.
    pll.SetFrequency(14290000);
    for (double hz : cases) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(RaisedCode([&] { pll.SetFrequency(hz); }), -46);
        EXPECT_EQ(pll.P(), 129);
        EXPECT_EQ(pll.Q(), 65);
        EXPECT_EQ(pll.M(), 2);
        EXPECT_EQ(std::llround(pll.AchievedHz()), 14208040);
    }
    // Only the valid request reached Program; the refused ones ended in the search.
    EXPECT_EQ(pll.words.size(), 1u);
}

TEST(IcdPllSearch, AFailedProgrammingKeepsThePreviousParameters) {
    RecordingPll pll(0);
    pll.SetFrequency(66000000);
    // Now the search succeeds and Program fails, so new parameters may be stored only after
    // programming has worked.
    pll.fail = true;
    EXPECT_EQ(RaisedCode([&] { pll.SetFrequency(14290000); }), -99);
    EXPECT_EQ(pll.I(), 5);
    EXPECT_EQ(pll.P(), 53);
    EXPECT_EQ(pll.Q(), 23);
    EXPECT_EQ(pll.M(), 0);
    EXPECT_EQ(std::llround(pll.AchievedHz()), 65988134);
    // The target is kept as requested, 66.0, not as the 65.988 MHz achieved, and must go back
    // along with the rest.
    EXPECT_DOUBLE_EQ(pll.VcoTargetMHz(), 66.0);
}

// ---- the ICD2061A-type synthesizer behind register 0x08 ----------------------------------

class IcdPath : public FpgaTest {
protected:
    void SetUp() override {
        FpgaTest::SetUp();
        // An ASSERT inside UseBoard leaves only UseBoard; this wrapper stops SetUp too, before a
        // chip is built on windows that were not mapped.
        ASSERT_NO_FATAL_FAILURE(UseBoard({}));
        // No CY22395 answers: the board uses the serially programmed synthesizer.
        ASSERT_TRUE(SimI2cSetAckFromAttempt(*board_, cy22395_regs::kDeviceAddress, 1u << 30));
        // Built only after the I2C device has been silenced, because the constructor already
        // decides which synthesizer the board has.
        chip_ = MakeChip();
    }
    std::unique_ptr<PciChipDig> chip_;
};

TEST_F(IcdPath, ConstructionProgramsBothClocksWithTwoWordsEach) {
    // A null synthesizer object is the sign that the serial path was chosen.
    EXPECT_EQ(chip_->Synthesizer(), nullptr);
    const SimClockProgrammerState s = SimPciFpgaSnapshot(*board_).clock;
    // Two clocks with two words each; none may arrive while the programmer is still busy with the
    // one before.
    EXPECT_EQ(s.words, 4u);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.received, 0x9u) << "registers 0 and 3";
    // Pixel clock, register 0: I 2, P 129, M 2, Q 65, first word with bits 17..20 set.
    EXPECT_EQ(s.lastWord[0], 0x1FF93Fu);
    // Second clock, register 3: I 5, P 53, M 0, Q 23; its second word came last.
    EXPECT_EQ(s.lastWord[3], 0x6AC815u);
    EXPECT_EQ(std::llround(PixelClockHz(*board_)), 14208040);
    EXPECT_EQ(chip_->PixelClock().RegisterNumber(), 0u);
    EXPECT_EQ(chip_->SecondClock().RegisterNumber(), 3u);
}

TEST_F(IcdPath, ProgrammerBusyForUpToAHundredReadsIsWaitedFor) {
    struct Case {
        uint32_t readsPerWord;
        bool stuck;
        // Code 1 is what RaisedCode gives when the call raised nothing. With 99 busy reads the
        // hundredth finds the programmer idle; with 100 the allowance is used up, just as when it
        // is stuck.
        int code;
    } cases[] = {{99, false, 1}, {100, false, -99}, {0, true, -99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readsPerWord);
        SimClockProgrammerSetTiming(*board_, c.readsPerWord, c.stuck);
        const uint32_t wordsBefore = SimPciFpgaSnapshot(*board_).clock.words;
        // The frequency in force before the call; after a timeout the object must still report
        // this one.
        const double before = chip_->PixelClock().AchievedHz();
        int code = RaisedCode([&] { chip_->PixelClock().SetFrequency(20000000); });
        EXPECT_EQ(code, c.code);
        const SimClockProgrammerState s = SimPciFpgaSnapshot(*board_).clock;
        if (c.code == 1) {
            // A successful change sends two words, as each clock did at construction.
            EXPECT_EQ(s.words, wordsBefore + 2);
            EXPECT_EQ(std::llround(PixelClockHz(*board_)), 19996079);
        } else {
            // Compared exactly, since the old value has to be kept rather than computed again.
            EXPECT_EQ(chip_->PixelClock().AchievedHz(), before);
            EXPECT_EQ(s.dropped, 0u) << "a word was written while the programmer was busy";
        }
        // Puts the normal timing back and programs the starting frequency, so each case begins
        // alike. It also shows that the programmer can be used again after a timeout.
        SimClockProgrammerSetTiming(*board_, kSimClockWordReads, false);
        chip_->PixelClock().SetFrequency(14290000);
    }
}

TEST_F(IcdPath, TheSimulatedSynthesizerRunsAtTheReturnedFrequency) {
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.what);
        const double achieved = chip_->PixelClock().SetFrequency(c.hz);
        // The simulator works the frequency out from the words it received, so agreement within 1
        // mHz covers the whole path and not just the search.
        EXPECT_NEAR(PixelClockHz(*board_), achieved, 1e-3);
    }
}

// ---- the CY22395 ---------------------------------------------------------------------------

class Cy22395Path : public FpgaTest {
protected:
    void SetUp() override {
        FpgaTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(UseBoard({}));
        chip_ = MakeChip();
        // Fatal, because the tests below dereference the synthesizer without asking again.
        ASSERT_NE(chip_->Synthesizer(), nullptr);
    }
    // Reads the simulated device directly instead of through the chip object, so it shows what
    // really reached the chip and not the shadow copy.
    std::vector<uint8_t> Registers() {
        uint8_t bytes[256];
        EXPECT_TRUE(SimI2cReadDevice(*board_, cy22395_regs::kDeviceAddress, bytes));
        return {bytes, bytes + 256};
    }
    std::unique_ptr<PciChipDig> chip_;
};

TEST_F(Cy22395Path, ConstructionLeavesTheChipProgrammedAsTheBoardNeedsIt) {
    const std::vector<uint8_t> r = Registers();
    EXPECT_EQ(SimPciFpgaSnapshot(*board_).clock.words, 0u) << "no serial programming";
    EXPECT_EQ(r[0x0F], 0x50);
    EXPECT_EQ(r[0x10], 0x55);
    EXPECT_EQ(r[0x17], 0x61);
    EXPECT_EQ(r[0x0E], 0x0E) << "output 0 on PLL2, output 1 (object 2) on PLL3";
    // The divider is 2^M: output 0 has M 2 and divides by 4, object 2 has M 0 and divides by 1.
    // The others are expected at 0.
    const uint8_t dividers[6] = {4, 0, 1, 0, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r[0x08 + k], dividers[k]) << "output " << k;
    // PLL2 (group 1 at 0x11): Q 65, P 129, enabled; PLL3 (group 2 at 0x14): Q 23, P 53.
    EXPECT_EQ(r[0x11], 63);
    EXPECT_EQ(r[0x12], 126);
    EXPECT_EQ(r[0x13], 0x40);
    // The same offsets for the second clock: 23 - 2 = 21 and 53 - 3 = 50.
    EXPECT_EQ(r[0x14], 21);
    EXPECT_EQ(r[0x15], 50);
    EXPECT_EQ(r[0x16], 0x40);
    // These are all groups but 1 and 2; bit 0x40 in a group's third register enables its PLL and
    // must be clear here.
    for (uint32_t g : {0, 3, 4, 5, 6, 7, 8, 9})
        EXPECT_EQ(r[cy22395_regs::kPllBase[g] + 2] & 0x40, 0) << "group " << g << " enabled";
    EXPECT_EQ(std::llround(PixelClockHz(*board_)), 14208040);
    // Nothing else in this test measures the second clock, so its frequency is computed from the
    // register image.
    EXPECT_EQ(std::llround(SimCy22395OutputHz(
                  r.data(), cy22395_regs::OutputIndex(cy22395_regs::kSecondClockOutput))),
              65988134);
}

TEST_F(Cy22395Path, TheSimulatedChipRunsAtTheFrequencySetFrequencyReturned) {
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.what);
        const double achieved = chip_->PixelClock().SetFrequency(c.hz);
        // The same table as for the ICD2061A: both paths must choose the same parameters and
        // return the same frequency.
        EXPECT_EQ(std::llround(achieved), c.achievedHz);
        EXPECT_NEAR(PixelClockHz(*board_), achieved, 1e-3);
    }
}

TEST_F(Cy22395Path, ADividerTooLargeForTheChipIsRefusedBeforeTheClockStops) {
    // 500 kHz needs M = 7: the ICD2061A takes it, the CY22395's divider of 127 at most not.
    EXPECT_EQ(RaisedCode([&] { chip_->PixelClock().SetFrequency(500000); }), -46);
    // 2^7 = 128 is one more than the divider can hold. The old frequency still being there shows
    // that the refusal came before any register was changed.
    EXPECT_EQ(std::llround(PixelClockHz(*board_)), 14208040);
    EXPECT_EQ(chip_->PixelClock().M(), 2);
}

TEST_F(Cy22395Path, OutputAndPllNumbersMapToTheirObjects) {
    CY22395& chip = *chip_->Synthesizer();
    // Walks the whole number table; the two fixed pairs below also catch a mistake in the table
    // itself, which this loop would agree with.
    for (const auto& m : cy22395_regs::kOutputNumbers)
        EXPECT_EQ(chip.GetOutput(m.number).index, m.index) << m.number;
    for (const auto& m : cy22395_regs::kPllNumbers)
        EXPECT_EQ(chip.GetPll(m.number).group, m.index) << m.number;
    EXPECT_EQ(chip.GetOutput(16).index, 1);
    EXPECT_EQ(chip.GetPll(0x71).group, 9);
    // Numbers between and beyond the valid ones must raise -24 rather than fall to a neighbouring
    // output.
    for (uint32_t bad : {3u, 5u, 15u, 18u, 0xFFFFFFFFu})
        EXPECT_EQ(RaisedCode([&] { chip.GetOutput(bad); }), -24) << bad;
    for (uint32_t bad : {0u, 4u, 0x10u, 0x12u, 0x81u})
        EXPECT_EQ(RaisedCode([&] { chip.GetPll(bad); }), -24) << bad;
}

TEST_F(Cy22395Path, SourcesAreCheckedAndKeptInTheShadow) {
    CY22395& chip = *chip_->Synthesizer();
    Cy22395Output& out = chip.GetOutput(2);  // object 4: source bits 5..4
    // The source field has two bits, so 3 is the highest value and 4 would spill into the next
    // output's field. The second call shows that source 0 does not go with the flag set.
    EXPECT_EQ(RaisedCode([&] { CY22395::SetSource(out, 4, 0); }), -24);
    EXPECT_EQ(RaisedCode([&] { CY22395::SetSource(out, 0, 1); }), -24);
    // Taken from the device before the change, to show that SetSource alters the shadow only.
    const uint32_t before = Registers()[0x0E];
    CY22395::SetSource(out, 3, 1);
    EXPECT_EQ(out.source.Read(kReadShadow), 3u);
    EXPECT_EQ(out.flag.Read(kReadShadow), 1u);
    EXPECT_EQ(Registers()[0x0E], before) << "written to the chip without a flush";
    // The chip object drives no clock itself.
    EXPECT_EQ(RaisedCode([&] { chip.SetFrequency(20000000); }), -24);
}

TEST_F(Cy22395Path, DisableStopsThePixelClock) {
    chip_->PixelClock().Disable();
    // An exact 0.0 means stopped. The next SetFrequency must start the clock again by itself, with
    // no separate enabling call.
    EXPECT_EQ(PixelClockHz(*board_), 0.0);
    chip_->PixelClock().SetFrequency(40000000);
    EXPECT_EQ(std::llround(PixelClockHz(*board_)), 39992158);
}

}  // namespace
}  // namespace fpgatest
