// Hardware ids as INF files write them.
#include "hardware_id.h"

#include <gtest/gtest.h>

namespace {

// Feeds a table of texts to ParseHardwareId and checks each field of an accepted id, or that a
// refused text left the output alone. The accepted form is PCI with a vendor and a device of four
// hex digits each, then optionally a subsystem of eight digits and a revision of two, in that
// order and with nothing after them. Letter case does not matter.
TEST(HardwareId, Table) {
    struct Expect {
        uint16_t vendor, device;
        bool hasSubsystem;
        // The subsystem digits hold the device first and the vendor second: 12345678 gives device
        // 0x1234 and vendor 0x5678.
        uint16_t subsystemDevice, subsystemVendor;
        bool hasRevision;
        // Read as hexadecimal, so REV_0A gives 10.
        uint8_t revision;
    };
    const struct {
        const char* text;
        bool valid;
        Expect id;
    } rows[] = {
        {"PCI\\VEN_1FCB&DEV_0003", true, {0x1FCB, 0x0003, false, 0, 0, false, 0}},
        {"pci\\ven_1fcb&dev_000a", true, {0x1FCB, 0x000A, false, 0, 0, false, 0}},
        {"PCI\\VEN_1FCB&DEV_0003&SUBSYS_00031FCB",
         true,
         {0x1FCB, 3, true, 0x0003, 0x1FCB, false, 0}},
        {"PCI\\VEN_1FCB&DEV_0003&SUBSYS_12345678&REV_0A",
         true,
         {0x1FCB, 3, true, 0x1234, 0x5678, true, 10}},
        {"PCI\\VEN_1FCB&DEV_0003&REV_01", true, {0x1FCB, 3, false, 0, 0, true, 1}},
        {"PCI\\VEN_1FCB", false, {}},
        {"PCI\\DEV_0003&VEN_1FCB", false, {}},
        {"PCI\\VEN_1FCB&DEV_003", false, {}},
        {"PCI\\VEN_1FCB&DEV_00003", false, {}},
        {"PCI\\VEN_1FCG&DEV_0003", false, {}},
        {"PCI\\VEN_1FCB&DEV_0003&REV_01&SUBSYS_00031FCB", false, {}},
        {"PCI\\VEN_1FCB&DEV_0003&CC_0400", false, {}},
        {"PCI\\VEN_1FCB&DEV_0003&", false, {}},
        {"PCI\\VEN_1FCB&DEV_0003 ; comment", false, {}},
        {"PCI\\VEN_+FCB&DEV_0003", false, {}},
        {"USB\\VID_1FCB&PID_0003", false, {}},
        {"PCI\\", false, {}},
        {"", false, {}},
    };
    for (const auto& row : rows) {
        HardwareId id;
        // A vendor no row contains, so a parser that stores fields before it has accepted the
        // whole text is caught.
        id.vendor = 0xEEEE;
        ASSERT_EQ(ParseHardwareId(row.text, &id), row.valid) << row.text;
        if (!row.valid) {
            EXPECT_EQ(id.vendor, 0xEEEE) << "left alone: " << row.text;
            continue;
        }
        EXPECT_EQ(id.vendor, row.id.vendor) << row.text;
        EXPECT_EQ(id.device, row.id.device) << row.text;
        EXPECT_EQ(id.hasSubsystem, row.id.hasSubsystem) << row.text;
        EXPECT_EQ(id.subsystemDevice, row.id.subsystemDevice) << row.text;
        EXPECT_EQ(id.subsystemVendor, row.id.subsystemVendor) << row.text;
        EXPECT_EQ(id.hasRevision, row.id.hasRevision) << row.text;
        EXPECT_EQ(id.revision, row.id.revision) << row.text;
    }
}

}  // namespace
