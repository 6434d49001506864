#include "hw/bitstream_format.h"

#include <zlib.h>

#include <cstring>

#include "base/grabber_err.h"

namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Words per configuration frame of the filler: frames are mostly empty, as in a real
// design that leaves much of the device unused, so the container compresses like one.
constexpr size_t kFrameWords = 81;

}  // namespace

// Chains two zlib runs, over bytes 0..43 and then from 48 to the end, so the result does not
// depend on what its own four bytes hold. No length is passed: the caller must supply all
// kSyntheticBitstreamSize bytes.
uint32_t SyntheticBitstreamCrc(const uint8_t* data) {
    uLong crc = crc32(0L, data, kBitstreamCrcOffset);
    crc = crc32(crc, data + kBitstreamBodyOffset,
                static_cast<uInt>(kSyntheticBitstreamSize - kBitstreamBodyOffset));
    return static_cast<uint32_t>(crc);
}

bool ParseSyntheticBitstream(const uint8_t* data, size_t size, SyntheticBitstreamInfo* info) {
    // The exact size is tested first, because the reads below use fixed offsets with no bounds
    // checks of their own.
    if (!data || size != kSyntheticBitstreamSize) return false;
    if (std::memcmp(data, kBitstreamPreamble, sizeof kBitstreamPreamble) != 0) return false;
    if (std::memcmp(data + kBitstreamMagicOffset, kBitstreamMagic, sizeof kBitstreamMagic) != 0)
        return false;
    if (Le32(data + kBitstreamLengthOffset) != kSyntheticBitstreamSize) return false;
    if (data[kBitstreamVersionOffset + 3] != 0) return false;
    if (Le32(data + kBitstreamCrcOffset) != SyntheticBitstreamCrc(data)) return false;
    const char* field = reinterpret_cast<const char*>(data + kBitstreamDesignOffset);
    const size_t length = strnlen(field, kBitstreamDesignLength);
    // No NUL within the 24 bytes means an unterminated name, which is refused.
    if (length == kBitstreamDesignLength) return false;
    const std::string_view design(field, length);
    bool known = false;
    for (const char* name : kSyntheticDesigns) known = known || design == name;
    if (!known) return false;
    // Filled only after the last check, so a refused image leaves the caller's info untouched.
    if (info) {
        info->design = std::string(design);
        std::memcpy(info->version, data + kBitstreamVersionOffset, 3);
    }
    return true;
}

bool CheckSyntheticBitstream(const uint8_t* data, size_t size, std::string* design) {
    SyntheticBitstreamInfo info;
    if (!ParseSyntheticBitstream(data, size, &info)) return false;
    if (design) *design = std::move(info.design);
    return true;
}

std::vector<uint8_t> MakeSyntheticBitstream(std::string_view design, uint8_t major, uint8_t minor,
                                            uint8_t patch) {
    if (design.empty() || design.size() >= kBitstreamDesignLength)
        KV_RAISE_MSG(0, "design name empty or too long");
    // Zeroed, so a name of at most 23 bytes keeps its NUL and byte 19 stays zero as the parser
    // demands.
    std::vector<uint8_t> out(kSyntheticBitstreamSize, 0);
    std::memcpy(out.data(), kBitstreamPreamble, sizeof kBitstreamPreamble);
    std::memcpy(out.data() + kBitstreamMagicOffset, kBitstreamMagic, sizeof kBitstreamMagic);
    PutLe32(out.data() + kBitstreamLengthOffset, kSyntheticBitstreamSize);
    out[kBitstreamVersionOffset] = major;
    out[kBitstreamVersionOffset + 1] = minor;
    out[kBitstreamVersionOffset + 2] = patch;
    std::memcpy(out.data() + kBitstreamDesignOffset, design.data(), design.size());

    // xorshift32 seeded by FNV-1a of design and version: fixed bytes for every build.
    uint32_t x = 2166136261u;
    auto mix = [&x](uint8_t b) { x = (x ^ b) * 16777619u; };
    for (char ch : design) mix(uint8_t(ch));
    mix(major);
    mix(minor);
    mix(patch);
    // Xorshift maps zero to zero, so a zero seed would produce nothing but zeros.
    if (x == 0) x = 1;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // (166980 - 48) / 4 gives 41733 words: 515 full frames of 81 and a last one of 18.
    const size_t words = (kSyntheticBitstreamSize - kBitstreamBodyOffset) / 4;
    bool frameUsed = false;
    for (size_t i = 0; i < words; ++i) {
        if (i % kFrameWords == 0) frameUsed = next() % 8 < 3;
        uint32_t w = 0;
        // Numbers are drawn only in used frames; adding, dropping or reordering a draw changes the
        // filler after it.
        if (frameUsed && next() % 4 == 0) w = next() & 0x0F0F33C3u;
        PutLe32(out.data() + kBitstreamBodyOffset + 4 * i, w);
    }
    PutLe32(out.data() + kBitstreamCrcOffset, SyntheticBitstreamCrc(out.data()));
    return out;
}
