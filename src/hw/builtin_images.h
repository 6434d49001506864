// Data images built into the library by the build (cmake/embed.cmake turns each file
// into a generated source of kvcore).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The firmware container "m4k2.frw" made by kvfw from data/firmware/.
extern const unsigned char kBuiltinFirmware[];
extern const size_t kBuiltinFirmwareSize;

inline std::span<const uint8_t> BuiltinFirmwareImage() {
    return {kBuiltinFirmware, kBuiltinFirmwareSize};
}
