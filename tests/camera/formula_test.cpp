/*
 * Checks a postfix formula evaluator at two levels. EvaluateFormula is called directly with a
 * text, a variable array and its count, and answers with a result code while the value goes out
 * through a pointer. CameraRecord::FormulaValue is called on formulas stored by slot; it returns
 * the value or raises a GrabberErr whose message starts with the slot's name. Further tests cover
 * the length limit of a text and its independence of the process locale, which one test changes
 * and must put back.
 */
#include "camera/formula.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

#include "base/grabber_err.h"
#include "camera/camera_record.h"

namespace {

struct FormulaCase {
    const char* what;
    const char* text;
    // The count limits which variables a formula may name, not how many the test array holds: with
    // 8, v9 is refused although ten values are there.
    int count;  // variables given (values: 100 + index)
    int result;
    // Compared only when the result is kFormulaOk; the failing rows hold 0 as a filler.
    double value;
};

// Operands are pushed from left to right and an operator takes them from the top, so "3 9 min 4
// max" becomes 3, then max(3, 4) = 4. Values left below the top are no error: "2 3 4;* +" loses
// everything from the semicolon on and yields 4. An infinity is refused even when a later operator
// would remove it, since "1 0 / 5 min" would otherwise end as 5.
const FormulaCase kCases[] = {
    {"subtraction takes the lower value first", "5 3 -", 10, kFormulaOk, 2.0},
    {"division", "7 2 /", 10, kFormulaOk, 3.5},
    {"min and max", "3 9 min 4 max", 10, kFormulaOk, 4.0},
    {"an operator short of operands", "5 -", 10, kFormulaMissingOperand, 0},
    {"min with one operand", "5 min", 10, kFormulaMissingOperand, 0},
    {"int on an empty stack", "int", 10, kFormulaMissingOperand, 0},
    {"variable 9 of eight", "v9", 8, kFormulaBadVariable, 0},
    {"variable 7 of eight", "v7", 8, kFormulaOk, 107.0},
    {"v alone is variable 0", "v 1 +", 8, kFormulaOk, 101.0},
    {"a variable number that is not a number", "v3x", 8, kFormulaBadVariable, 0},
    {"a negative variable number", "v-1", 8, kFormulaBadVariable, 0},
    {"a huge variable number", "v99999999999999999999", 8, kFormulaBadVariable, 0},
    {"an unknown word", "2 sqrt", 10, kFormulaUnknownWord, 0},
    {"-0 is neither number nor operator", "-0", 10, kFormulaUnknownWord, 0},
    {"a remark cuts the rest", "2 3 ; 4 *", 10, kFormulaOk, 3.0},
    {"a remark inside a word", "2 3 4;* +", 10, kFormulaOk, 4.0},
    {"a word that begins the remark", "2 3 ;4 *", 10, kFormulaOk, 3.0},
    {"int of 1.5", "1.5 int", 10, kFormulaOk, 1.0},
    {"int of -1.5", "-1.5 int", 10, kFormulaOk, -1.0},
    {"int beyond 32 bits", "1e12 int", 10, kFormulaOutOfRange, 0},
    {"int just below 2^31", "2147483647.9 int", 10, kFormulaOk, 2147483647.0},
    {"int just above -2^31 - 1", "-2147483648.9 int", 10, kFormulaOk, -2147483648.0},
    {"int of 2^31", "2147483648 int", 10, kFormulaOutOfRange, 0},
    {"a division by zero", "1 0 / int", 10, kFormulaNotFinite, 0},
    {"zero by zero", "0 0 /", 10, kFormulaNotFinite, 0},
    {"a product beyond double", "1e300 1e300 *", 10, kFormulaNotFinite, 0},
    {"a number beyond double", "1e999", 10, kFormulaNotFinite, 0},
    {"inf as a word", "inf", 10, kFormulaNotFinite, 0},
    {"nan as a word", "nan 1 max", 10, kFormulaNotFinite, 0},
    {"an infinity that min would hide", "1 0 / 5 min", 10, kFormulaNotFinite, 0},
    {"large but finite", "1e300", 10, kFormulaOk, 1e300},
    {"zeros and dots count as numbers", "0 000 + .", 10, kFormulaOk, 0.0},
    {"upper case words", "V3 V2 MAX", 10, kFormulaOk, 103.0},
    {"commas, tabs and line feeds separate", "1,2\t+\n3 *", 10, kFormulaOk, 9.0},
    {"the result is the top of the stack", "1 2 3 +", 10, kFormulaOk, 5.0},
    {"an empty formula", "", 10, kFormulaOk, 0.0},
    {"only a remark", "; nothing", 10, kFormulaOk, 0.0},
    {"twenty values fit",
     "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 + + + + + + + + + + + + + + + + + + +", 10,
     kFormulaOk, 20.0},
    {"a twenty-first value does not", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", 10,
     kFormulaStackFull, 0},
    {"a twenty-first variable does not",
     "v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1 v1", 10, kFormulaStackFull, 0},
    {"exposure clamped like the database does", "v3 v2 * 12 v2 * max 1000000 v2 * min", 10,
     kFormulaOk, 103.0 * 102.0},
};

TEST(Formula, Cases) {
    double vars[10];
    // v0 is 100 and v9 is 109, so a result tells which variable was read: "V3 V2 MAX" gives 103.
    for (int i = 0; i < 10; ++i) vars[i] = 100 + i;
    for (const auto& c : kCases) {
        // No row expects this value, so finding it again after a failure shows that nothing was
        // written.
        double value = -12345.0;
        EXPECT_EQ(EvaluateFormula(c.text, vars, c.count, &value), c.result) << c.what;
        if (c.result == kFormulaOk)
            EXPECT_DOUBLE_EQ(value, c.value) << c.what;
        else
            EXPECT_EQ(value, -12345.0) << c.what << ": a failed evaluation leaves the result";
    }
}

TEST(Formula, VariablesThatAreNotFiniteAreRefused) {
    // The infinity sits at index 1, yet "v0" succeeds: a variable is judged when a formula uses
    // it, not when the array is passed in.
    const double vars[2] = {1.0, std::numeric_limits<double>::infinity()};
    double value = -1;
    EXPECT_EQ(EvaluateFormula("v0", vars, 2, &value), kFormulaOk);
    EXPECT_EQ(EvaluateFormula("v1 0 *", vars, 2, &value), kFormulaNotFinite);
    // Still the 1.0 that "v0" stored before the refused formula ran.
    EXPECT_EQ(value, 1.0);
}

// The camera record names formula and camera when a value cannot be used, and keeps each
// value within what its destination holds.
TEST(Formula, CameraRecordRefusesValuesTheBoardCannotUse) {
    const double vars[10] = {0, 0, 40.0, 1000.0, 0, 0, 0, 0, 0, 0};
    CameraRecord camera;
    camera.name = "Quilmar QA-1024-10 Trg.";
    // The limit depends on the slot: ExposeStopCalc takes 4294967295 but not one more,
    // RealIntervalCalc stops at 2147483647, and Const0Calc accepts 1e300. With v2 = 40 and v3 =
    // 1000, "v3 v2 *" gives 40000.
    const struct {
        int slot;
        const char* formula;
        const char* message;  // empty: accepted, the value is `value`
        double value;
    } kCases[] = {
        {kIntervalCalc, "0 0 /", "IntervalCalc: result not finite (camera Quilmar QA-1024-10 Trg.)",
         0},
        {kExposeStopCalc, "1e300", "ExposeStopCalc: value out of range (camera Quilmar QA-1024-",
         0},
        {kExposeStopCalc, "4294967295", "", 4294967295.0},
        {kExposeStopCalc, "4294967296", "ExposeStopCalc: value out of range", 0},
        {kRealIntervalCalc, "2147483647", "", 2147483647.0},
        {kRealIntervalCalc, "2147483648", "RealIntervalCalc: value out of range", 0},
        {kRealExposureCalc, "0 3e9 -", "RealExposureCalc: value out of range", 0},
        {kConst0Calc, "1e300", "", 1e300},
        {kConst1Calc, "1e300 1e10 *", "Const1Calc: result not finite", 0},
        {kPrinStartCalc, "v3 v2 *", "", 40000.0},
        {kPrinStopCalc, "v3 +", "PrinStopCalc: operand missing", 0},
        {kTrigoutStopCalc, "1e12 int", "TrigoutStopCalc: int of a value beyond 32 bits", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.formula);
        // Clears the formula of the row before, so that the slot under test is the only one
        // filled.
        camera.formulas.fill("");
        camera.formulas[c.slot] = c.formula;
        if (!*c.message) {
            EXPECT_EQ(camera.FormulaValue(c.slot, vars, 10), c.value);
            continue;
        }
        try {
            camera.FormulaValue(c.slot, vars, 10);
            // Reached only when the call returns instead of raising.
            ADD_FAILURE() << "accepted";
        } catch (const GrabberErr& e) {
            EXPECT_EQ(e.code, 0);
            // A search from position 0 backwards can match only at the very start, so this is a
            // prefix test; a row may leave out the camera part or stop partway through its name.
            EXPECT_EQ(std::string(e.message).rfind(c.message, 0), 0u) << e.message;
        }
    }
    camera.formulas.fill("");
    EXPECT_EQ(camera.FormulaValue(kIntervalCalc, vars, 10), 0.0) << "no formula";
}

// The 9 and 254 blanks fill exactly 255 characters. Were the tail read as well, the result would
// be 10 instead of 9.
TEST(Formula, OnlyTheFirst255CharactersCount) {
    // 127 "1 " pairs would overflow the stack, but the text is cut first; what is left is
    // the formula "9" followed by blanks up to the cut, then " 1 +" that is never seen.
    std::string text = "9" + std::string(254, ' ') + " 1 +";
    double value = 0;
    // A null variable array with count 0 is accepted here because the formula names no variable.
    ASSERT_EQ(EvaluateFormula(text.c_str(), nullptr, 0, &value), kFormulaOk);
    EXPECT_EQ(value, 9.0);
}

TEST(Formula, NumbersAreReadInTheCLocale) {
    // A GUI toolkit may switch to a decimal comma; formulas must not notice.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the first one returned.
    const std::string saved = old ? old : "C";
    bool switched = false;
    // A name that is not installed makes setlocale return null and leaves the locale as it was, so
    // the loop goes on until one is accepted.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
        if (!switched) switched = std::setlocale(LC_NUMERIC, name) != nullptr;
    double value = 0;
    // EXPECT rather than ASSERT, so that a failure still reaches the line that restores the locale
    // for the tests that follow.
    EXPECT_EQ(EvaluateFormula("2.5 2 *", nullptr, 0, &value), kFormulaOk);
    EXPECT_EQ(value, 5.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma installed; checked in the C locale only";
}

}  // namespace
