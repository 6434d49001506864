// Power-up contents of the simulated boards' I2C memories.
#pragma once

#include <cstdint>
#include <string>

// Identification memory: "KORVEL" at 0, the identifier (up to 16 bytes, not terminated
// when it fills them) at 16, the revision history as character pairs, oldest first, at
// 112 (14 bytes, unused pairs zero); all other bytes erased (0xFF).
void FillIdentificationMemory(uint8_t (&bytes)[256], const std::string& identifier,
                              const std::string& revisions);

// Serial presence detect data of a 256 MiB PC133 SDRAM SO-DIMM, with its checksum in
// byte 63.
void FillPresenceDetect(uint8_t (&bytes)[256]);

// The presence-detect checksum: sum of bytes 0 to 62 modulo 256.
uint8_t PresenceDetectChecksum(const uint8_t* bytes);

constexpr int kIdentSignatureOffset = 0;
constexpr int kIdentIdentifierOffset = 16;
constexpr int kIdentIdentifierBytes = 16;
constexpr int kIdentRevisionOffset = 112;
constexpr int kIdentRevisionBytes = 14;
