/*
 * Evaluates a postfix formula in one pass over a lowercased copy of its text, with a small stack
 * of doubles. Each word is tried as a number, an operator, a function name and a variable, in that
 * order. The first failure returns its code at once and leaves *result alone. Values are checked
 * for being finite as they are pushed or computed, so the one handed back is finite too.
 */
#include "camera/formula.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Formulas are read in the C locale whatever the application set.
double ToDouble(const char* word) {
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(word, nullptr, cLocale);
}

// A word counts as a number when it converts to a value other than 0, or when what
// stands before its first "." is nothing but zeros ("0", "000", ".5", ".").
bool IsNumber(const char* word, double* value) {
    *value = ToDouble(word);
    // A NaN also compares unequal to 0, so "nan" passes as a number here and is refused by the
    // caller's finite check.
    if (*value != 0.0) return true;
    for (const char* p = word; *p && *p != '.'; ++p)
        if (*p != '0') return false;
    return true;
}

// The integer part as a 32-bit integer; false for a value outside that range.
bool IntegerPart(double& x) {
    // The open bounds allow for the cut towards zero: 2147483647.9 still becomes 2147483647.
    // Written as a negated test, it also turns away NaN.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
    x = static_cast<double>(static_cast<int32_t>(x));
    return true;
}

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }

}  // namespace

int EvaluateFormula(const char* text, const double* variables, int count, double* result) {
    // Without an array, any variable word ends in kFormulaBadVariable instead of a read through
    // null.
    if (!variables) count = 0;
    char buffer[256] = {};
    // The buffer starts zeroed and its last byte is not copied over, so a longer text is cut but
    // still terminated.
    if (text) std::strncpy(buffer, text, sizeof buffer - 1);
    for (char* p = buffer; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');

    double stack[kFormulaStackDepth];
    int depth = 0;
    char* p = buffer;
    bool remark = false;
    while (!remark) {
        while (*p && IsSeparator(*p)) ++p;
        if (!*p) break;
        char* word = p;
        while (*p && !IsSeparator(*p)) ++p;
        if (*p) *p++ = '\0';

        // A remark may touch the last word: "2;note" still evaluates 2, and the flag then ends the
        // loop.
        if (char* semicolon = std::strchr(word, ';')) {
            remark = true;
            *semicolon = '\0';
            if (semicolon == word) break;
        }

        double value;
        // Numbers come first so that "-5" is a value, while "-" alone falls through to the
        // operators.
        if (IsNumber(word, &value)) {
            if (depth == kFormulaStackDepth) return kFormulaStackFull;
            if (!std::isfinite(value)) return kFormulaNotFinite;  // 1e999, inf, nan
            stack[depth++] = value;
        } else if (word[1] == '\0' && std::strchr("+-*/", word[0])) {
            if (depth < 2) return kFormulaMissingOperand;
            const double b = stack[--depth];
            // The result replaces the left operand in place: "10 4 -" pops 4 and leaves 6.
            double& a = stack[depth - 1];
            switch (word[0]) {
                case '+':
                    a = a + b;
                    break;
                case '-':
                    a = a - b;
                    break;
                case '*':
                    a = a * b;
                    break;
                default:
                    a = a / b;
                    break;
            }
            // Catches a division by zero as well as an overflow.
            if (!std::isfinite(a)) return kFormulaNotFinite;
        } else if (std::strcmp(word, "min") == 0 || std::strcmp(word, "max") == 0) {
            if (depth < 2) return kFormulaMissingOperand;
            const double b = stack[--depth];
            double& a = stack[depth - 1];
            a = word[1] == 'i' ? std::min(a, b) : std::max(a, b);
        } else if (std::strcmp(word, "int") == 0) {
            if (depth < 1) return kFormulaMissingOperand;
            if (!IntegerPart(stack[depth - 1])) return kFormulaOutOfRange;
        } else if (word[0] == 'v') {
            // "v" alone is variable 0; otherwise only decimal digits may follow.
            long n = 0;
            for (const char* d = word + 1; *d; ++d) {
                // Testing n before each further digit stops a long number early: with 3 variables,
                // "v999" fails at its second digit.
                if (*d < '0' || *d > '9' || n >= count) return kFormulaBadVariable;
                n = n * 10 + (*d - '0');
            }
            if (n >= count) return kFormulaBadVariable;
            if (depth == kFormulaStackDepth) return kFormulaStackFull;
            if (!std::isfinite(variables[n])) return kFormulaNotFinite;
            stack[depth++] = variables[n];
        } else {
            return kFormulaUnknownWord;
        }
    }
    *result = depth > 0 ? stack[depth - 1] : 0.0;
    // Only the top value counts; others may remain below it, so "3 4" gives 4.
    return kFormulaOk;
}

const char* FormulaResultText(int result) {
    switch (result) {
        case kFormulaOk:
            return "ok";
        case kFormulaBadVariable:
            return "unknown variable";
        case kFormulaUnknownWord:
            return "unknown word";
        case kFormulaMissingOperand:
            return "operand missing";
        case kFormulaStackFull:
            return "too many values";
        case kFormulaNotFinite:
            return "result not finite";
        case kFormulaOutOfRange:
            return "int of a value beyond 32 bits";
    }
    return "failed";
}
