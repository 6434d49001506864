// The formula language: ten variables from the first bytes, the rest is the formula.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/grabber_err.h"
#include "camera/camera_record.h"
#include "camera/formula.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    double variables[10] = {};
    // An input under 80 bytes, the size of ten doubles, leaves the remaining variables at zero and
    // the formula empty. Raw bytes can also form NaN or infinite variables, which the evaluator
    // has to cope with.
    const size_t take = std::min(size, sizeof variables);
    std::memcpy(variables, data, take);
    const std::string text(reinterpret_cast<const char*>(data) + take, size - take);

    double result = 12345.0;
    const int rc = EvaluateFormula(text.c_str(), variables, 10, &result);
    if (rc < kFormulaOk || rc > kFormulaOutOfRange) std::abort();
    if (rc == kFormulaOk && !std::isfinite(result)) std::abort();
    if (rc != kFormulaOk && result != 12345.0) std::abort();  // untouched on failure

    CameraRecord camera;
    camera.name = "fuzz";
    for (int slot = 0; slot < kFormulaCount; ++slot) camera.formulas[slot] = text;
    for (int slot = 0; slot < kFormulaCount; ++slot) {
        try {
            // The same text now goes through a camera's formula slots. Here a failure arrives as
            // GrabberErr and is swallowed, but a returned value must be finite.
            const double v = camera.FormulaValue(slot, variables, 10);
            if (!std::isfinite(v)) std::abort();
        } catch (const GrabberErr&) {
        }
    }
    return 0;
}
