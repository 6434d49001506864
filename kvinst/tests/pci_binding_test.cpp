// Binding devices of a fake sysfs tree, directly and through the back end's update
// operation with the driver named by an INF file.
#include "pci_binding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "kvinst_fixture.h"

// Declared by hand to match the exported function. With C linkage the linker doesn't compare
// parameter types, so a change of the signature must be repeated here.
extern "C" int UpdateDriverForPlugAndPlayDevicesA(void*, const char*, const char*, unsigned, int*);

namespace {

namespace fs = std::filesystem;
using kvinsttest::FakePciDevice;
using kvinsttest::FakeSysfs;

// Sets vendor and device alone; a test that wants a narrower match sets the subsystem and revision
// fields itself.
HardwareId Id(uint16_t vendor, uint16_t device) {
    HardwareId id;
    id.vendor = vendor;
    id.device = device;
    return id;
}

// The attribute files are plain files, so writing to drivers_probe never makes a driver attach.
// That is why a matching device needs a reboot in each row except the one where its driver link
// already names kv_0003; there nothing is probed either. A device bound to "other" must first have
// its address written to that driver's unbind file.
TEST(BindDevices, Table) {
    const std::string kUnbound = "(null)\n";
    const struct {
        const char* what;
        FakePciDevice device;
        bool driverLoaded;
        HardwareId id;
        int error;
        bool reboot;
        std::string override_;  // driver_override afterwards
        std::string probe;      // drivers_probe afterwards
        // What drivers/other/unbind holds afterwards. Rows without that driver have no such file,
        // and ReadFile returns "" for it, so one comparison serves them all.
        std::string unbindOther;
    } rows[] = {
        {"unbound, driver not loaded", kvinsttest::Board("0000:03:00.0"), false, Id(0x1FCB, 3), 0,
         true, "kv_0003\n", "0000:03:00.0\n", ""},
        {"unbound, driver loaded but did not take it", kvinsttest::Board("0000:03:00.0"), true,
         Id(0x1FCB, 3), 0, true, "kv_0003\n", "0000:03:00.0\n", ""},
        {"bound to another driver",
         {"0000:03:00.0", 0x1FCB, 3, 0x1FCB, 3, 1, "other"},
         false,
         Id(0x1FCB, 3),
         0,
         true,
         "kv_0003\n",
         "0000:03:00.0\n",
         "0000:03:00.0\n"},
        {"already bound to the driver",
         {"0000:03:00.0", 0x1FCB, 3, 0x1FCB, 3, 1, "kv_0003"},
         true,
         Id(0x1FCB, 3),
         0,
         false,
         "kv_0003\n",
         "",
         ""},
        {"other device id", kvinsttest::Board("0000:03:00.0"), false, Id(0x1FCB, 2), ENODEV, false,
         kUnbound, "", ""},
        {"other vendor id", kvinsttest::Board("0000:03:00.0"), false, Id(0x1FCC, 3), ENODEV, false,
         kUnbound, "", ""},
    };
    for (const auto& row : rows) {
        // A new tree for each row, since the files keep what earlier calls wrote.
        kvinsttest::ScratchDir dir;
        FakeSysfs sysfs(dir.File("sys"));
        sysfs.AddDevice(row.device);
        if (row.driverLoaded) sysfs.AddDriver("kv_0003");
        // Starts as the opposite of the expected value, so a call that leaves it unwritten fails
        // the row.
        bool reboot = !row.reboot;
        EXPECT_EQ(BindDevices(sysfs.Root(), row.id, "kv_0003", &reboot), row.error) << row.what;
        EXPECT_EQ(reboot, row.reboot) << row.what;
        EXPECT_EQ(sysfs.DeviceFile(row.device.name, "driver_override"), row.override_) << row.what;
        EXPECT_EQ(sysfs.DriversProbe(), row.probe) << row.what;
        EXPECT_EQ(sysfs.Unbind("other"), row.unbindOther) << row.what;
    }
}

// All three devices share vendor and device id, which would be enough for a plain match. Only
// 0000:03:00.0 has both the wanted subsystem and revision 2, so its address must be the sole
// content of drivers_probe and the others keep "(null)".
TEST(BindDevices, SubsystemAndRevisionNarrowTheMatch) {
    kvinsttest::ScratchDir dir;
    FakeSysfs sysfs(dir.File("sys"));
    sysfs.AddDevice({"0000:01:00.0", 0x1FCB, 3, 0x1FCB, 3, 1, ""});
    sysfs.AddDevice({"0000:02:00.0", 0x1FCB, 3, 0x1234, 3, 1, ""});
    sysfs.AddDevice({"0000:03:00.0", 0x1FCB, 3, 0x1FCB, 3, 2, ""});
    HardwareId id = Id(0x1FCB, 3);
    id.hasSubsystem = true;
    id.subsystemVendor = 0x1FCB;
    id.subsystemDevice = 3;
    id.hasRevision = true;
    id.revision = 2;
    bool reboot = false;
    EXPECT_EQ(BindDevices(sysfs.Root(), id, "kv_0003", &reboot), 0);
    EXPECT_EQ(sysfs.DriversProbe(), "0000:03:00.0\n");
    EXPECT_EQ(sysfs.DeviceFile("0000:01:00.0", "driver_override"), "(null)\n");
    EXPECT_EQ(sysfs.DeviceFile("0000:02:00.0", "driver_override"), "(null)\n");
}

TEST(BindDevices, RefusalsLeaveTheTreeAlone) {
    kvinsttest::ScratchDir dir;
    FakeSysfs sysfs(dir.File("sys"));
    sysfs.AddDevice(kvinsttest::Board("0000:03:00.0"));
    bool reboot = false;
    // A kernel without driver_override: nothing is made in its place.
    fs::remove(sysfs.Root() + "/bus/pci/devices/0000:03:00.0/driver_override");
    EXPECT_EQ(BindDevices(sysfs.Root(), Id(0x1FCB, 3), "kv_0003", &reboot), ENOENT);
    EXPECT_FALSE(fs::exists(sysfs.Root() + "/bus/pci/devices/0000:03:00.0/driver_override"));
    // Driver names that would lead out of the drivers' directory or are no names.
    for (const char* name : {"", "..", "../x", "a/b", "kv 0003", "kv\n0003"}) {
        // driver_override is still missing at this point, which gave ENOENT for a proper name
        // above. EINVAL therefore shows that the name is refused before that attribute matters.
        EXPECT_EQ(BindDevices(sysfs.Root(), Id(0x1FCB, 3), name, &reboot), EINVAL) << name;
    }
    // No PCI bus in the tree.
    EXPECT_EQ(BindDevices(dir.File("nothing"), Id(0x1FCB, 3), "kv_0003", &reboot), ENOENT);
    // Covers all the calls above: none of them got as far as asking for a probe.
    EXPECT_EQ(sysfs.DriversProbe(), "");
}

TEST(UpdateDriverForPlugAndPlayDevices, TakesTheDriverFromTheInfFile) {
    kvinsttest::ScratchDir dir;
    FakeSysfs sysfs(dir.File("sys"));
    sysfs.AddDevice(kvinsttest::Board("0000:03:00.0"));
    // The update operation takes no tree argument, so the variable leads it to the fake one.
    // Declared after `dir`, it is restored before the directory is removed.
    kvinsttest::ScopedEnv env("KVINST_SYSFS", sysfs.Root());
    kvinsttest::WriteFile(dir.File("good.inf"), "[Linux]\nDriver = kv_0003\n");
    kvinsttest::WriteFile(dir.File("nodriver.inf"), "[Version]\n");
    kvinsttest::WriteFile(dir.File("baddriver.inf"), "[Linux]\nDriver = ../../evil\n");
    // Each failing row spoils one input and keeps the others good, so its errno can be traced to
    // that input. The first id lacks the DEV_ part; "absent device" is well formed but names
    // device 2, which the tree doesn't have.
    const struct {
        const char* what;
        const char* id;
        std::string inf;
        int ok;
        int error;
        int reboot;
    } rows[] = {
        {"bad hardware id", "PCI\\VEN_1FCB", dir.File("good.inf"), 0, EINVAL, 0},
        {"no driver key", "PCI\\VEN_1FCB&DEV_0003", dir.File("nodriver.inf"), 0, EINVAL, 0},
        {"driver key no name", "PCI\\VEN_1FCB&DEV_0003", dir.File("baddriver.inf"), 0, EINVAL, 0},
        {"no INF file", "PCI\\VEN_1FCB&DEV_0003", dir.File("none.inf"), 0, ENOENT, 0},
        {"absent device", "PCI\\VEN_1FCB&DEV_0002", dir.File("good.inf"), 0, ENODEV, 0},
        {"present device", "PCI\\VEN_1FCB&DEV_0003", dir.File("good.inf"), 1, 0, 1},
    };
    for (const auto& row : rows) {
        // 7 is neither expected value, so the operation has to store 0 on failure as well as 1 on
        // success.
        int reboot = 7;
        // Cleared so that an error left by the previous row can't pass for this one's.
        errno = 0;
        EXPECT_EQ(UpdateDriverForPlugAndPlayDevicesA(nullptr, row.id, row.inf.c_str(), 1, &reboot),
                  row.ok)
            << row.what;
        // errno means something only after a failure; a successful call may leave any value in it.
        if (!row.ok) {
            EXPECT_EQ(errno, row.error) << row.what;
        }
        EXPECT_EQ(reboot, row.reboot) << row.what;
    }
    EXPECT_EQ(sysfs.DeviceFile("0000:03:00.0", "driver_override"), "kv_0003\n");
}

}  // namespace
