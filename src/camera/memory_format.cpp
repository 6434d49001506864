#include "camera/memory_format.h"

#include "base/grabber_err.h"

void ApplyFormatCode(MemoryFormat& format, int32_t code) {
    int32_t mem;
    int32_t bits;
    // Bit 30 marks a code that spells out its own sizes, taken without a range check: 0x40002014
    // gives mem 0x20 = 32 and bits 0x14 = 20.
    if (code & 0x40000000) {
        mem = (code >> 8) & 0xFF;
        bits = code & 0xFF;
    } else {
        switch (code) {
            case 0:
                mem = 32;
                bits = 24;
                break;
            case 1:
                mem = 24;
                bits = 24;
                break;
            case 2:
            case 8:
                mem = 8;
                bits = 8;
                break;
            case 3:
            case 9:
            case 67:
                mem = 16;
                bits = 16;
                break;
            case 7:
            case 71:
                mem = 16;
                bits = 15;
                break;
            case 128:
                mem = 32;
                bits = 32;
                break;
            default:
                // Raised before the fields are written, so a refused code leaves `format`
                // unchanged.
                KV_RAISE(-24);
        }
    }
    format.MemPixelSize = mem;
    format.PixelSize = bits;
    format.PackingMode = code;
}

bool IsFormatCode(int32_t code) {
    MemoryFormat probe;
    try {
        ApplyFormatCode(probe, code);
    } catch (const GrabberErr&) {
        return false;
    }
    return true;
}

int32_t CameraFormatCode(int32_t pixelSize) {
    switch (pixelSize) {
        case 10:
            return 0x4000100A;
        case 12:
            return 0x4000100C;
        case 16:
            return 0x40001010;
        case 20:
            return 0x40002014;
        case 24:
            return 0x40001818;
        case 32:
            return 0x40002020;
        default:
            return 0x40000808;
    }
}
