// The formula language of the camera database: postfix expressions over numbers and the
// variables v0..vN, with + - * / min max int, and ";" starting a remark. The timing
// manager evaluates a camera's timing formulas with it.
#pragma once

// Results of EvaluateFormula.
enum FormulaResult {
    kFormulaOk = 0,
    kFormulaBadVariable = 1,     // "v" followed by no number, or by one not below the count
    kFormulaUnknownWord = 2,     // neither a number, an operator nor a variable
    kFormulaMissingOperand = 3,  // an operator found too few values on the stack
    kFormulaStackFull = 4,       // more values than the stack holds
    kFormulaNotFinite = 5,       // a value on the way is infinite or not a number (0 0 /)
    kFormulaOutOfRange = 6,      // "int" of a value outside the 32-bit integers
};

// Text for a result ("not finite", ...), for messages.
const char* FormulaResultText(int result);

// Values the evaluation stack holds.
constexpr int kFormulaStackDepth = 20;

// Evaluates `text` (at most its first 255 characters count) with `count` variables.
// Gives kFormulaOk with the value in *result, which is then always finite, or one of the
// error results above (then *result is unchanged). An empty formula gives kFormulaOk and 0.
int EvaluateFormula(const char* text, const double* variables, int count, double* result);
