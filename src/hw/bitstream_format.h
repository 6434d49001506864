// Layout of the synthetic bitstreams that our firmware container carries in place of
// product bitstreams, shared by their generator (mkbitstream) and the simulated
// application FPGA, which checks what it was sent.
//
// The loader sends the stored bytes as little-endian 32-bit words, so word i of the
// configuration data is bytes 4i..4i+3 of this layout.
//
//   offset  size  content
//   0       8     FF FF FF FF 55 99 AA 66: dummy words and the sync word, bits of each
//                 byte reversed as in every stored bitstream
//   8       4     "KVSB"
//   12      4     total length, little-endian (kSyntheticBitstreamSize)
//   16      3     version major, minor, patch; byte 19 is zero
//   20      24    design name ("m4k2", "m4k2_so", "m4k2_cl"), NUL-padded
//   44      4     integrity word: CRC-32 (zlib) of every byte except these four,
//                 little-endian
//   48      ...   configuration frames (deterministic filler)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kSyntheticBitstreamSize = 166980;
inline constexpr uint8_t kBitstreamPreamble[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
inline constexpr size_t kBitstreamMagicOffset = 8;
inline constexpr char kBitstreamMagic[4] = {'K', 'V', 'S', 'B'};
inline constexpr size_t kBitstreamLengthOffset = 12;
inline constexpr size_t kBitstreamVersionOffset = 16;
inline constexpr size_t kBitstreamDesignOffset = 20;
inline constexpr size_t kBitstreamDesignLength = 24;
inline constexpr size_t kBitstreamCrcOffset = 44;
inline constexpr size_t kBitstreamBodyOffset = 48;

// The designs the simulated application FPGA knows.
inline constexpr const char* kSyntheticDesigns[] = {"m4k2", "m4k2_so", "m4k2_cl"};

struct SyntheticBitstreamInfo {
    std::string design;
    uint8_t version[3] = {0, 0, 0};
};

// True when the bytes are a complete, intact synthetic bitstream of a known design;
// `info` (may be null) then receives its design and version.
bool ParseSyntheticBitstream(const uint8_t* data, size_t size, SyntheticBitstreamInfo* info);
// The same, giving only the design name.
bool CheckSyntheticBitstream(const uint8_t* data, size_t size, std::string* design);

// The integrity word the layout wants for `data` (kSyntheticBitstreamSize bytes).
uint32_t SyntheticBitstreamCrc(const uint8_t* data);

// Makes the bitstream of a design and version; the filler is a function of both, so every
// build makes the same bytes. Any design name of at most 23 characters is accepted, so
// tests can make bitstreams the FPGA refuses.
std::vector<uint8_t> MakeSyntheticBitstream(std::string_view design, uint8_t major, uint8_t minor,
                                            uint8_t patch);
