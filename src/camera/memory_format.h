// The memory format of an acquisition channel or a frame buffer: nine 32-bit values, in
// the order the context file and the frame manager keep them.
#pragma once

#include <cstdint>

// Frame formats whose frames are fields: the window height counts lines of a field
// (bits 1 and 2 of the acquisition format do not count).
inline bool IsFieldFormat(int32_t acqFormat) {
    const int32_t f = acqFormat & ~6;
    return f == 1 || f == 16;
}

// Largest window or frame extent (pixels, lines, start positions) a context file or a
// camera type may give: the reach of the board's 16-bit input stage.
constexpr int32_t kMaxImageExtent = 65535;
// Largest of the camera's pixel divisors and multipliers (XDiv, PixMultipl, LineMultipl).
constexpr int32_t kMaxPixelFactor = 64;

struct MemoryFormat {
    int32_t SizeX = 640;        // pixels per line
    int32_t SizeY = 480;        // lines per frame
    int32_t StaticPitch = 640;  // pixels from line to line; 0: SizeX
    int32_t FrameCount = 1;
    int32_t MemPixelSize = 8;  // bits a pixel takes in memory
    int32_t PixelSize = 8;     // significant bits
    int32_t PackingMode = 8;
    int32_t StartPos = 0;
    int32_t AcqFormat = 1;

    // StaticPitch when it is not 0 and not below SizeX, else SizeX.
    int32_t LinePitch() const {
        return StaticPitch != 0 && StaticPitch >= SizeX ? StaticPitch : SizeX;
    }

    bool operator==(const MemoryFormat&) const = default;
};

// Sets MemPixelSize, PixelSize and PackingMode from a format code: 0x40000000 + memory
// bits * 256 + significant bits, or one of the older codes 0, 1, 2, 3, 7, 8, 9, 67, 71,
// 128. Any other code raises -24.
void ApplyFormatCode(MemoryFormat& format, int32_t code);
// Whether ApplyFormatCode takes `code`.
bool IsFormatCode(int32_t code);

// The format code of a camera delivering `pixelSize` bits: 10 -> 0x4000100A, 12 ->
// 0x4000100C, 16 -> 0x40001010, 20 -> 0x40002014, 24 -> 0x40001818, 32 -> 0x40002020,
// anything else 0x40000808.
int32_t CameraFormatCode(int32_t pixelSize);
