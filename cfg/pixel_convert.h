// Conversion of acquired pixels for display and for saving. Codes: 8 (8-bit grey), 10, 12
// and 16 (grey in 16-bit little-endian words), 24 (three colour bytes) and 32 (three
// colour bytes and an ignored one). The display form is one grey byte per pixel, or blue,
// green, red for colour; the saving picture is always red, green, blue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixels {

// Bytes one source pixel takes, 0 for a code not displayed.
int SourceBytes(int code);
// 0 grey display (codes 8..16), 3 colour display (24, 32), -1 not displayed.
int DisplayType(int code);
// Bytes of the display form per pixel: 1 or 3 (0 for a code not displayed).
int DisplayBytes(int code);

// The code an image window shows for a port whose memory holds `memPixelSize`-bit pixels
// of a camera with `pixelSize` bits: the camera's bits when its pixels take as many bytes
// as the memory's, else the memory's own size, so the view never reads more bytes than
// the buffer holds.
int DisplayCode(int memPixelSize, int pixelSize);

// count pixels of `src` into `dst` (count x DisplayBytes). rgbOrder: the three colour bytes
// are red, green, blue in memory. False for a code not displayed.
bool ToDisplay(const uint8_t* src, size_t count, int code, bool rgbOrder, uint8_t* dst);
// count pixels of `src` into red, green, blue bytes (count x 3).
bool ToRgb(const uint8_t* src, size_t count, int code, bool rgbOrder, uint8_t* dst);

// Frames of more than 8 bits (codes 10, 12, 16) shown through a display range: the raw
// value (the word cut to the code's bits) `low` shows black, `high` white, the values
// between them a linear ramp, the values outside clamped.
struct Range {
    unsigned low = 0;
    unsigned high = 0;
};

// Whether the code's pixels have more than 8 bits (and so a display range).
bool HasRange(int code);
// The largest raw value of the code (1023, 4095, 65535; 255 for 8).
unsigned MaxRaw(int code);
// The raw value of pixel i: grey for codes 8..16, for colour codes the first byte.
unsigned RawValue(const uint8_t* src, int code, size_t i);
// The smallest and largest raw value of count pixels; false for a code without a range.
bool RawMinMax(const uint8_t* src, size_t count, int code, Range* range);
// Copies count pixels of 16-bit words to `dst` and finds their smallest and largest raw
// value on the way, in one pass; false (nothing copied) for a code without a range.
bool CopyMinMax(const uint8_t* src, size_t count, int code, uint8_t* dst, Range* range);
// count pixels into grey display bytes through `range`; false for a code without a range.
bool ToDisplayRange(const uint8_t* src, size_t count, int code, Range range, uint8_t* dst);

}  // namespace pixels
