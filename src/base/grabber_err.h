// The library's one error record. Every failure inside the library is thrown as a
// GrabberErr; only the exported functions catch it.
#pragma once

#include <cstdint>

struct GrabberErr {
    int32_t code;
    int32_t line;
    char file[256];
    char message[80];

    // The default record: code 0, line -1, "default error class" as file and message.
    GrabberErr();
    GrabberErr(int32_t code, const char* sourceFile, int32_t line, const char* message);
};

// Copies `path` into a 256-byte field and keeps only what follows the last path
// separator. Both '\\' and '/' count, since sources are named with either.
void CutSourceFileName(const char* path, char (&field)[256]);

[[noreturn]] void RaiseGrabberErr(int32_t code, const char* sourceFile, int32_t line,
                                  const char* message = nullptr);

#define KV_RAISE(code) RaiseGrabberErr((code), __FILE__, __LINE__, nullptr)
#define KV_RAISE_MSG(code, msg) RaiseGrabberErr((code), __FILE__, __LINE__, (msg))
