/*
 * Turns acquired pixels into display bytes or a picture for saving through one shared converter.
 * ToDisplay and ToRgb differ in when they have the colour bytes reversed and in how many bytes a
 * grey pixel becomes. Convert picks the grey or the colour loop from the code, and an unknown code
 * ends in false with nothing written. No state is kept between calls, and the caller provides a
 * destination large enough for count pixels.
 */
#include "pixel_convert.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pixels {

int SourceBytes(int code) {
    switch (code) {
        case 8:
            return 1;
        case 10:
        case 12:
        case 16:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

int DisplayType(int code) {
    switch (SourceBytes(code)) {
        case 1:
        case 2:
            return 0;
        case 3:
        case 4:
            return 3;
        default:
            return -1;
    }
}

int DisplayBytes(int code) {
    const int type = DisplayType(code);
    return type == 0 ? 1 : (type == 3 ? 3 : 0);
}

// Bits are rounded up to whole bytes before the comparison. 16-bit memory with a 12-bit camera
// gives 2 bytes on both sides, so the code is 12 and the later shift is 4; 8-bit memory with that
// camera gives 1 against 2, so the code is 8.
int DisplayCode(int memPixelSize, int pixelSize) {
    if (memPixelSize == 32) return 32;
    const int memBytes = (memPixelSize + 7) / 8;
    if (SourceBytes(pixelSize) != 0 && SourceBytes(pixelSize) == memBytes) return pixelSize;
    if (memBytes == 2) return 16;
    return memPixelSize;
}

namespace {
// Grey of 16-bit little-endian words: the low 8 bits of each word shifted right.
void Words(const uint8_t* src, size_t count, int shift, uint8_t* dst) {
    size_t i = 0;
#ifdef __SSE2__
    // 16 words at a time: shift, keep the low byte, pack.
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i by = _mm_cvtsi32_si128(shift);
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
        // The mask keeps each word at 255 or less, so the saturating pack cannot clip. With shift
        // 2 the word 0x0400 becomes 0x0100 and then 0, the same as the cast in the loop below;
        // unmasked it would pack to 255.
        const __m128i ga = _mm_and_si128(_mm_srl_epi16(a, by), low);
        const __m128i gb = _mm_and_si128(_mm_srl_epi16(b, by), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(ga, gb));
    }
#endif
    // Takes the words left after the last full block of 16, or all of them without SSE2.
    for (; i < count; ++i) {
        const unsigned v = src[2 * i] | (unsigned(src[2 * i + 1]) << 8);
        dst[i] = static_cast<uint8_t>(v >> shift);
    }
}

// Grey into display bytes, repeated `repeat` times per pixel (1 display, 3 picture).
template <int Repeat>
bool Grey(const uint8_t* src, size_t count, int code, uint8_t* dst) {
    if constexpr (Repeat == 1) {
        switch (code) {
            case 8:
                std::memcpy(dst, src, count);
                return true;
            case 10:
                Words(src, count, 2, dst);
                return true;
            case 12:
                Words(src, count, 4, dst);
                return true;
            case 16:
                Words(src, count, 8, dst);
                return true;
        }
        return false;
    } else {
        // Convert passes only grey codes, so bytes is 1 or 2. Code 8 uses shift 0; code 10 joins
        // the bytes FF 03 to 0x3FF and shifts that to 255.
        const int bytes = SourceBytes(code);
        const int shift = code == 10 ? 2 : (code == 12 ? 4 : (code == 16 ? 8 : 0));
        for (size_t i = 0; i < count; ++i) {
            unsigned v = src[bytes * i];
            if (bytes == 2) v |= unsigned(src[2 * i + 1]) << 8;
            const uint8_t g = static_cast<uint8_t>(v >> shift);
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = g;
        }
        return true;
    }
}

// Colour pixels of `stride` bytes into three bytes; `swap` reverses the first three.
template <int Stride>
void Colour(const uint8_t* src, size_t count, bool swap, uint8_t* dst) {
    if (swap) {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = src + Stride * i;
            dst[3 * i] = p[2];
            dst[3 * i + 1] = p[1];
            dst[3 * i + 2] = p[0];
        }
    } else if (Stride == 3) {
        // Three-byte pixels already in the wanted order are copied whole; four-byte ones need the
        // loop to drop the fourth byte.
        std::memcpy(dst, src, 3 * count);
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = src + Stride * i;
            dst[3 * i] = p[0];
            dst[3 * i + 1] = p[1];
            dst[3 * i + 2] = p[2];
        }
    }
}

bool Convert(const uint8_t* src, size_t count, int code, bool swap, uint8_t* dst, bool picture) {
    switch (DisplayType(code)) {
        case 0:
            return picture ? Grey<3>(src, count, code, dst) : Grey<1>(src, count, code, dst);
        case 3:
            if (code == 24) {
                Colour<3>(src, count, swap, dst);
            } else {
                Colour<4>(src, count, swap, dst);
            }
            return true;
        default:
            return false;
    }
}
}  // namespace

// The display form is blue, green, red: memory in red-first order is reversed.
bool ToDisplay(const uint8_t* src, size_t count, int code, bool rgbOrder, uint8_t* dst) {
    return Convert(src, count, code, rgbOrder, dst, false);
}

// The picture is red, green, blue: memory in blue-first order is reversed.
bool ToRgb(const uint8_t* src, size_t count, int code, bool rgbOrder, uint8_t* dst) {
    return Convert(src, count, code, !rgbOrder, dst, true);
}

}  // namespace pixels
