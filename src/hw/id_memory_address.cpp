/*
 * Selects the address by device number; the vendor matters only for devices 2 and 3, and a device
 * not listed gets 0xA2.
 */
#include "hw/id_memory_address.h"

uint8_t ExpectedIdentificationAddress(uint16_t vendorId, uint16_t deviceId) {
    switch (deviceId) {
        case 2:
            return vendorId == 0x1FCB ? 0xA6 : 0xA2;
        case 3:
            return vendorId == 0x1FCB ? 0xA8 : 0xA6;
        case 6:
            return 0xA6;
        case 7:
            return 0xAA;
        case 11:
        case 16:
        case 17:
        case 22:
        case 23:
        case 25:
            return 0xA8;
        default:
            return 0xA2;
    }
}
