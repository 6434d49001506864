// Machine descriptions (KVVIX716_SIM): a description that parses describes boards the
// documentation allows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/machine_description.h"

// Arbitrary text goes through the parser, and an accepted description is checked against fixed
// limits on board count, switch value, identifier and camera geometry. A refused one must come
// with an error message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    MachineDescription m;
    std::string error;
    if (!ParseMachineDescription(text, "fuzz", &m, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (m.boards.size() > 16) std::abort();
    for (const SimBoardDescription& b : m.boards) {
        // Identifiers hold 1 to 16 characters, each from 0x20 to 0x7E, so a tab or a UTF-8 byte
        // aborts.
        if (b.hexSwitch > 15 || b.identifier.empty() || b.identifier.size() > 16) std::abort();
        for (unsigned char c : b.identifier)
            if (c < 0x20 || c > 0x7E) std::abort();
        if (b.camera.width == 0 || b.camera.width > 16384 || b.camera.height == 0 ||
            b.camera.height > 16384 || b.camera.taps == 0 || b.camera.taps > 8)
            std::abort();
    }
    return 0;
}
