// A PCI hardware id as INF files write it: PCI\VEN_xxxx&DEV_yyyy[&SUBSYS_ssssvvvv][&REV_rr].
#pragma once

#include <cstdint>
#include <string>

struct HardwareId {
    uint16_t vendor = 0;
    uint16_t device = 0;
    bool hasSubsystem = false;
    uint16_t subsystemDevice = 0;  // SUBSYS_ssssvvvv: ssss is the subsystem's device id,
    uint16_t subsystemVendor = 0;  // vvvv its vendor id
    bool hasRevision = false;
    uint8_t revision = 0;
};

// False for anything else, including fields out of order, unknown fields, digits that
// are not hexadecimal or not exactly as many as the field has.
bool ParseHardwareId(const std::string& text, HardwareId* id);
