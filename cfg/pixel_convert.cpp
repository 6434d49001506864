/*
 * Turns raw pixel memory into one grey byte or three colour bytes per pixel, and measures and
 * stretches the value range of 10, 12 and 16-bit grey. The pixel code steers everything: it gives
 * the bytes per pixel, these decide grey or colour, and Convert picks the matching loop for both
 * ToDisplay and ToRgb. For a contrast stretch, RawMinMax or CopyMinMax yields a Range that
 * ToDisplayRange maps to 0..255. No state is kept between calls. Where SSE2 is available, the word
 * loops take blocks of 16 pixels, and a scalar loop with the same results finishes the remainder.
 */
#include "pixel_convert.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pixels {

// Bytes one pixel occupies in memory. 10 and 12-bit values each fill a whole 16-bit word, and 0
// marks an unsupported code, which the functions below rely on.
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

// 0 for grey, 3 for colour, -1 for an unsupported code.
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

// Bytes per pixel that ToDisplay writes, so its target needs count times this. ToRgb writes 3 per
// pixel even for grey.
int DisplayBytes(int code) {
    const int type = DisplayType(code);
    return type == 0 ? 1 : (type == 3 ? 3 : 0);
}

// Picks the code from the memory layout, using the pixel size where it fits. Memory 16 with pixel
// size 12 gives 12, so the right shift is used later; memory 16 with pixel size 14 has no code of
// its own and gives 16.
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
        // The pack saturates signed words, so without the mask a shifted value above 255 would
        // become 255 or 0 instead of its low byte, and the block would differ from the scalar
        // tail.
        const __m128i ga = _mm_and_si128(_mm_srl_epi16(a, by), low);
        const __m128i gb = _mm_and_si128(_mm_srl_epi16(b, by), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(ga, gb));
    }
#endif
    for (; i < count; ++i) {
        const unsigned v = src[2 * i] | (unsigned(src[2 * i + 1]) << 8);
        dst[i] = static_cast<uint8_t>(v >> shift);
    }
}

// Grey into display bytes, repeated `repeat` times per pixel (1 display, 3 picture).
template <int Repeat>
bool Grey(const uint8_t* src, size_t count, int code, uint8_t* dst) {
    // The shift keeps the top 8 bits of the code's range: a 10-bit 0x200 becomes 0x80 with shift
    // 2.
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

// An unsupported code returns false with dst untouched.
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

bool HasRange(int code) { return code == 10 || code == 12 || code == 16; }

unsigned MaxRaw(int code) {
    switch (code) {
        case 10: return 0x3FF;
        case 12: return 0xFFF;
        case 16: return 0xFFFF;
        default: return 0xFF;
    }
}

unsigned RawValue(const uint8_t* src, int code, size_t i) {
    const int bytes = SourceBytes(code);
    // The mask drops bits above the code's range, as the vector loops do, so stray high bits can't
    // yield a value beyond MaxRaw.
    if (bytes == 2) return (src[2 * i] | (unsigned(src[2 * i + 1]) << 8)) & MaxRaw(code);
    return bytes > 0 ? src[size_t(bytes) * i] : 0;
}

namespace {
// The smallest and largest raw value of count words, copying them to `dst` when it is
// not null.
template <bool Copy>
void MinMax(const uint8_t* src, size_t count, int code, uint8_t* dst, Range* range) {
    const unsigned mask = MaxRaw(code);
    // Starts inverted, so the first value replaces both ends.
    unsigned low = mask;
    unsigned high = 0;
    size_t i = 0;
#ifdef __SSE2__
    // Unsigned 16-bit minimum and maximum through the signed ones, with the sign flipped;
    // sixteen words a round in two sets of accumulators.
    const __m128i keep = _mm_set1_epi16(static_cast<short>(mask));
    // SSE2 compares 16-bit words as signed. Flipping the top bit maps 0..0xFFFF onto -32768..32767
    // in the same order, and a second flip after the loop restores the values.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i mins[2], maxs[2];
    mins[0] = mins[1] = _mm_set1_epi16(0x7FFF);
    maxs[0] = maxs[1] = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 16 <= count; i += 16) {
        for (int k = 0; k < 2; ++k) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16 * k));
            // The copy takes the unmasked word, so dst is identical to src; the mask applies to
            // the measurement alone.
            if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16 * k), raw);
            const __m128i v = _mm_xor_si128(_mm_and_si128(raw, keep), flip);
            mins[k] = _mm_min_epi16(mins[k], v);
            maxs[k] = _mm_max_epi16(maxs[k], v);
        }
    }
    alignas(16) uint16_t lows[8], highs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows),
                    _mm_xor_si128(_mm_min_epi16(mins[0], mins[1]), flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(highs),
                    _mm_xor_si128(_mm_max_epi16(maxs[0], maxs[1]), flip));
    if (i > 0) {
        for (int k = 0; k < 8; ++k) {
            low = std::min<unsigned>(low, lows[k]);
            high = std::max<unsigned>(high, highs[k]);
        }
    }
#endif
    if constexpr (Copy) std::memcpy(dst + 2 * i, src + 2 * i, 2 * (count - i));
    for (; i < count; ++i) {
        const unsigned v = RawValue(src, code, i);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    range->low = low;
    range->high = high;
}
}  // namespace

// Returns false and leaves the range unset for no pixels or a code without a range, 8-bit grey
// included.
bool RawMinMax(const uint8_t* src, size_t count, int code, Range* range) {
    if (!HasRange(code) || count == 0) return false;
    MinMax<false>(src, count, code, nullptr, range);
    return true;
}

bool CopyMinMax(const uint8_t* src, size_t count, int code, uint8_t* dst, Range* range) {
    if (!HasRange(code) || count == 0) return false;
    MinMax<true>(src, count, code, dst, range);
    return true;
}

namespace {
// The ramp in 16-bit fixed point: t = min(v - low, span) (0 below low), shifted up so the
// span fills 16 bits, times a factor that takes the span to 255 exactly.
struct Ramp {
    unsigned low;
    unsigned span;
    int shift;
    unsigned factor;

    explicit Ramp(Range range) : low(range.low) {
        // An empty or inverted range gets span 1, which avoids a division by zero and turns the
        // ramp into a threshold: low and below give 0, anything above gives 255.
        span = range.high > range.low ? range.high - range.low : 1;
        shift = 0;
        while ((span << (shift + 1)) <= 0xFFFF) ++shift;
        const unsigned full = span << shift;
        // Rounded up so the top reaches 255. For span 1023, shift is 6 and full 65472, giving
        // factor 256 and 65472 * 256 >> 16 = 255; a factor of 255 would end at 254. The excess
        // stays below one step, so 256 is never reached.
        factor = (255u * 65536u + full - 1) / full;
    }
    uint8_t operator()(unsigned v) const {
        const unsigned t = v > low ? std::min(v - low, span) : 0;
        return static_cast<uint8_t>(((t << shift) * factor) >> 16);
    }
};
}  // namespace

bool ToDisplayRange(const uint8_t* src, size_t count, int code, Range range, uint8_t* dst) {
    if (!HasRange(code)) return false;
    const unsigned mask = MaxRaw(code);
    // Limits both ends to the code's range, which also keeps low and span within the 16-bit lanes
    // below.
    range.low = std::min(range.low, mask);
    range.high = std::min(range.high, mask);
    const Ramp ramp(range);
    size_t i = 0;
#ifdef __SSE2__
    const __m128i keep = _mm_set1_epi16(static_cast<short>(mask));
    const __m128i low = _mm_set1_epi16(static_cast<short>(ramp.low));
    const __m128i span = _mm_set1_epi16(static_cast<short>(ramp.span));
    const __m128i factor = _mm_set1_epi16(static_cast<short>(ramp.factor));
    const __m128i shift = _mm_cvtsi32_si128(ramp.shift);
    const auto eight = [&](const uint8_t* p) {
        __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), keep);
        // Saturating subtraction gives 0 for values below low, as the scalar ramp does.
        __m128i t = _mm_subs_epu16(v, low);
        t = _mm_subs_epu16(t, _mm_subs_epu16(t, span));  // min(t, span)
        // The high half of the 16 by 16-bit product equals the scalar >> 16. With low 100 and high
        // 612, v = 356 gives t = 256, shifted by 6 to 16384, times 510, so 127.
        return _mm_mulhi_epu16(_mm_sll_epi16(t, shift), factor);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = eight(src + 2 * i);
        const __m128i b = eight(src + 2 * i + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < count; ++i) dst[i] = ramp(RawValue(src, code, i));
    return true;
}

}  // namespace pixels
