#include "sim/i2c_images.h"

#include <algorithm>
#include <cstring>

void FillIdentificationMemory(uint8_t (&bytes)[256], const std::string& identifier,
                              const std::string& revisions) {
    std::memset(bytes, 0xFF, sizeof bytes);
    std::memcpy(bytes + kIdentSignatureOffset, "KORVEL", 6);
    std::memset(bytes + kIdentIdentifierOffset, 0, kIdentIdentifierBytes);
    std::memcpy(bytes + kIdentIdentifierOffset, identifier.data(),
                std::min<size_t>(identifier.size(), kIdentIdentifierBytes));
    std::memset(bytes + kIdentRevisionOffset, 0, kIdentRevisionBytes);
    std::memcpy(bytes + kIdentRevisionOffset, revisions.data(),
                std::min<size_t>(revisions.size(), kIdentRevisionBytes));
}

uint8_t PresenceDetectChecksum(const uint8_t* bytes) {
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

void FillPresenceDetect(uint8_t (&bytes)[256]) {
    std::memset(bytes, 0, sizeof bytes);
    // JEDEC SDR SDRAM layout: 16M x 16 devices, 13 row / 9 column bits, 4 banks, two
    // module ranks of four devices, 64 bits wide, PC133 CL3 timing.
    static const uint8_t head[36] = {
        0x80,  //  0: bytes used by the module maker
        0x08,  //  1: log2 of the memory size (256)
        0x04,  //  2: memory type: SDRAM
        0x0D,  //  3: row address bits
        0x09,  //  4: column address bits
        0x02,  //  5: module ranks
        0x40,  //  6: data width, low byte (64)
        0x00,  //  7: data width, high byte
        0x01,  //  8: interface voltage: LVTTL
        0x75,  //  9: cycle time at the highest CAS latency: 7.5 ns
        0x54,  // 10: access time from clock: 5.4 ns
        0x00,  // 11: no error checking
        0x80,  // 12: refresh 15.625 µs, self refresh
        0x10,  // 13: primary device width: 16
        0x00,  // 14: error checking device width
        0x01,  // 15: minimum clock delay between random column accesses
        0x8F,  // 16: burst lengths 1, 2, 4, 8, page
        0x04,  // 17: banks per device
        0x06,  // 18: CAS latencies 2 and 3
        0x01,  // 19: CS latency 0
        0x01,  // 20: WE latency 0
        0x00,  // 21: module attributes: unbuffered
        0x0E,  // 22: device attributes
        0xA0,  // 23: cycle time at CAS latency 2: 10 ns
        0x60,  // 24: access time at CAS latency 2: 6 ns
        0x00,  // 25
        0x00,  // 26
        0x14,  // 27: tRP 20 ns
        0x0F,  // 28: tRRD 15 ns
        0x14,  // 29: tRCD 20 ns
        0x2D,  // 30: tRAS 45 ns
        0x40,  // 31: rank density: 128 MiB (two ranks)
        0x15,  // 32: address setup 1.5 ns
        0x08,  // 33: address hold 0.8 ns
        0x15,  // 34: data setup 1.5 ns
        0x08,  // 35: data hold 0.8 ns
    };
    std::memcpy(bytes, head, sizeof head);
    bytes[62] = 0x02;  // SPD revision 2
    bytes[63] = PresenceDetectChecksum(bytes);
    std::memcpy(bytes + 73, "KV-SODIMM-256M", 14);  // module part number
    bytes[126] = 0x85;                              // 133 MHz
    bytes[127] = 0xC7;
    std::memset(bytes + 128, 0xFF, 128);  // unused half of the device
}
