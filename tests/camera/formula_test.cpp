#include "camera/formula.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

namespace {

struct FormulaCase {
    const char* what;
    const char* text;
    int count;  // variables given (values: 100 + index)
    int result;
    double value;
};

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
    {"int beyond 32 bits", "1e12 int", 10, kFormulaOk, static_cast<double>(INT32_MIN)},
    {"int of a division by zero", "1 0 / int", 10, kFormulaOk, static_cast<double>(INT32_MIN)},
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
    for (int i = 0; i < 10; ++i) vars[i] = 100 + i;
    for (const auto& c : kCases) {
        double value = -12345.0;
        EXPECT_EQ(EvaluateFormula(c.text, vars, c.count, &value), c.result) << c.what;
        if (c.result == kFormulaOk)
            EXPECT_DOUBLE_EQ(value, c.value) << c.what;
        else
            EXPECT_EQ(value, -12345.0) << c.what << ": a failed evaluation leaves the result";
    }
}

TEST(Formula, OnlyTheFirst255CharactersCount) {
    // 127 "1 " pairs would overflow the stack, but the text is cut first; what is left is
    // the formula "9" followed by blanks up to the cut, then " 1 +" that is never seen.
    std::string text = "9" + std::string(254, ' ') + " 1 +";
    double value = 0;
    ASSERT_EQ(EvaluateFormula(text.c_str(), nullptr, 0, &value), kFormulaOk);
    EXPECT_EQ(value, 9.0);
}

TEST(Formula, NumbersAreReadInTheCLocale) {
    // A GUI toolkit may switch to a decimal comma; formulas must not notice.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
        if (!switched) switched = std::setlocale(LC_NUMERIC, name) != nullptr;
    double value = 0;
    EXPECT_EQ(EvaluateFormula("2.5 2 *", nullptr, 0, &value), kFormulaOk);
    EXPECT_EQ(value, 5.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma installed; checked in the C locale only";
}

}  // namespace
