// The simulated camera's own picture as the tests expect it: a diagonal ramp
// (x + y + frame number) over the sensor, modulo the pixel's range (256 for RGB, whose
// three bytes are v, v + 85 and v + 170), with the frame number's bytes, least
// significant first, in the first four pixels of the first line delivered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtest {

// Bytes a pixel of `bits` bits takes in memory: 1, 2 (10 to 16 bits) or 3 (24, RGB).
int PixelBytes(int bits);
// The frame number stamped into `frame`.
uint32_t StampOf(const uint8_t* frame, int bits = 8);
// Pixels of `frame` (w x h at sensor offset x0, y0, lines `pitch` bytes apart) that differ
// from the pattern of the frame number stamped into it, which goes to `*stamp`.
long BadPixels(const uint8_t* frame, int w, int h, size_t pitch, int x0, int y0, int bits,
               uint32_t* stamp = nullptr);

}  // namespace kvtest
