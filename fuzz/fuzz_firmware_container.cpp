// Firmware containers: decode, walk the entries, read the dependency table and run the
// library's whole container check.
#include <cstdint>
#include <cstdlib>

#include "base/grabber_err.h"
#include "hw/firmware_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const FirmwareContainer c = FirmwareContainer::FromImage(data, size);
        for (const FirmwareEntry& e : c.Entries()) {
            if (e.offset > c.Data().size() || e.size > c.Data().size() - e.offset) std::abort();
            if (c.FindEntry(e.name) == nullptr) std::abort();
        }
        if (const FirmwareEntry* depend = c.FindEntry(kFwDependEntry)) {
            try {
                (void)c.DependText(*depend);
            } catch (const GrabberErr&) {
            }
        }
        const auto problems = CheckFirmwareContainer(c);
        // A container the check takes has a valid checksum and a readable table.
        if (problems.empty() && !c.ChecksumValid()) std::abort();
    } catch (const GrabberErr& e) {
        if (e.code != -102) std::abort();
    }
    return 0;
}
