// Board set-up shared by the stress and concurrency scenarios.
#pragma once

#include <cstdint>
#include <string>

namespace stresstest {

// Loads the board's first supported camera through a context file and makes a buffer of
// `frames` frames of the camera's window; gives its frame addresses (null on failure,
// with `why` saying what failed).
uint64_t* PrepareBoard(int board, int frames, int* width, int* height, std::string* why);

// The frame number the simulated camera stamps into the first four pixels.
inline uint32_t Stamp(uint64_t frameAddress) {
    const auto* p = reinterpret_cast<const uint8_t*>(frameAddress);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// "what: last error code text" of the calling thread.
std::string LastError(const char* what);

}  // namespace stresstest
