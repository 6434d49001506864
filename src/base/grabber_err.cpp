/*
 * Builds the error record and throws it, with its strings cut to fit fixed, zero-terminated
 * fields. Raising runs through the four-argument constructor, which stores only the bare source
 * file name.
 */
#include "base/grabber_err.h"

#include <cstring>

namespace {
void CopyMessage(char (&field)[80], const char* message) {
    std::memset(field, 0, sizeof field);
    // A null message leaves the field empty, which makes the last-error code use the text for the
    // code.
    if (message) std::strncpy(field, message, sizeof field - 1);
}
}  // namespace

GrabberErr::GrabberErr() : code(0), line(-1) {
    std::memset(file, 0, sizeof file);
    std::strcpy(file, "default error class");
    CopyMessage(message, "default error class");
}

GrabberErr::GrabberErr(int32_t c, const char* sourceFile, int32_t l, const char* msg)
    : code(c), line(l) {
    CutSourceFileName(sourceFile ? sourceFile : "", file);
    CopyMessage(message, msg);
}

void CutSourceFileName(const char* path, char (&field)[256]) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, path, 255);
    // Search backwards from index 254 down to 1; a separator at index 0 keeps the path.
    for (int i = 254; i >= 1; --i) {
        if (field[i] == '\\' || field[i] == '/') {
            // For "src/base/a.cpp", i is 8 and tail 247, leaving "a.cpp". Copying restarts from
            // path, which must not overlap the cleared field.
            const size_t tail = 255 - static_cast<size_t>(i);
            std::memset(field, 0, sizeof field);
            std::strncpy(field, path + i + 1, tail);
            break;
        }
    }
}

void RaiseGrabberErr(int32_t code, const char* sourceFile, int32_t line, const char* message) {
    throw GrabberErr(code, sourceFile, line, message);
}
