/*
 * Checks a delivered frame against the picture its own stamp implies. The frame number is read
 * from the first four pixels, then each pixel is computed from it, encoded as it lies in memory
 * and compared bytewise. A wrong but consistent number gives no bad pixels, so callers must check
 * the stamp themselves.
 */
#include "camera_pattern.h"

#include <cstring>

namespace kvtest {
namespace {

uint32_t Period(int bits) { return bits >= 24 ? 256u : 1u << bits; }

void Encode(uint32_t v, int bits, uint8_t* out) {
    if (bits >= 24) {
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v + 85);
        out[2] = static_cast<uint8_t>(v + 170);
    } else if (bits > 8) {
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
    } else {
        out[0] = static_cast<uint8_t>(v);
    }
}

}  // namespace

int PixelBytes(int bits) { return bits >= 24 ? 3 : bits > 8 ? 2 : 1; }

uint32_t StampOf(const uint8_t* frame, int bits) {
    uint32_t n = 0;
    // Takes the lowest byte of each pixel, so the first line must hold at least four pixels.
    for (int k = 0; k < 4; ++k) n |= uint32_t{frame[k * PixelBytes(bits)]} << (8 * k);
    return n;
}

long BadPixels(const uint8_t* frame, int w, int h, size_t pitch, int x0, int y0, int bits,
               uint32_t* stamp) {
    const int pb = PixelBytes(bits);
    const uint32_t n = StampOf(frame, bits);
    if (stamp) *stamp = n;
    long bad = 0;
    uint8_t want[3];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At 8 bits, x = 200, y = 100 and frame 5 give 305 % 256 = 49.
            const uint32_t v =
                y == 0 && x < 4
                    ? (n >> (8 * x)) & 0xFF
                    : static_cast<uint32_t>((uint64_t{uint32_t(x0 + x)} + uint32_t(y0 + y) + n) %
                                            Period(bits));
            Encode(v, bits, want);
            if (std::memcmp(frame + size_t(y) * pitch + size_t(x) * pb, want, size_t(pb)) != 0)
                ++bad;
        }
    return bad;
}

}  // namespace kvtest
