/*
 * Default memory access goes straight through the given address as one volatile load or store of
 * 8, 16 or 32 bits, and messages go to stderr.
 */
#include "kvh/driver_interface.h"

#include <cstdio>

namespace kvh {

void DriverInterface::WriteMemoryByte(uintptr_t address, uint8_t value) {
    *reinterpret_cast<volatile uint8_t*>(address) = value;
}

// The address must be mapped and 2-byte aligned; volatile keeps the compiler from dropping or
// merging the store.
void DriverInterface::WriteMemoryWord(uintptr_t address, uint16_t value) {
    *reinterpret_cast<volatile uint16_t*>(address) = value;
}

void DriverInterface::WriteMemoryDword(uintptr_t address, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}

uint8_t DriverInterface::ReadMemoryByte(uintptr_t address) {
    return *reinterpret_cast<volatile uint8_t*>(address);
}

uint16_t DriverInterface::ReadMemoryWord(uintptr_t address) {
    return *reinterpret_cast<volatile uint16_t*>(address);
}

uint32_t DriverInterface::ReadMemoryDword(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

int ShowMessage(const char* text, const char* caption) {
    // Null pointers become empty strings, because passing null to %s is undefined.
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    return 1;
}

}  // namespace kvh
