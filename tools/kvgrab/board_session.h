// An open board for the length of one kvgrab command.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "kvvix716.h"

namespace kvgrab {

// Gives the library's error code.
inline int PrintError(const char* what) {
    char text[256];
    const int code = kv_GetErrorCodeEx(text, sizeof text);
    std::fprintf(stderr, "kvgrab: %s failed (error %d): %s\n", what, code, text);
    return code;
}

// A board number 0..15 from a command line word; -1 when it is not one.
inline int BoardNumber(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 0);
    return (*end != '\0' || n < 0 || n > 15) ? -1 : static_cast<int>(n);
}

class BoardSession {
public:
    explicit BoardSession(int number) : handle_(kv_OpenHW(number, 0)) {
        // The library's text for a held board is only its code.
        if (handle_ < 0 && PrintError("kv_OpenHW") == 1)
            std::fprintf(stderr, "kvgrab: board %d is open in another program\n", number);
    }
    ~BoardSession() {
        if (handle_ >= 0 && kv_CloseHW(handle_) != 0) PrintError("kv_CloseHW");
    }
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    bool Ok() const { return handle_ >= 0; }
    int Handle() const { return handle_; }

private:
    int handle_;
};

}  // namespace kvgrab
