// PCI configuration space: sysfs, configuration mechanisms 1 and 2 on a fake
// configuration-port device, the method switch, and ports.
#include <gtest/gtest.h>
#include <sys/io.h>
#include <sys/stat.h>

#include <cerrno>

#include "kv_hard.h"
#include "test_support.h"

namespace kvhtest {
namespace {

// Packs bus, device and function as the library's calls expect them: Loc(0, 0x1F, 3) is 0x00FB and
// Loc(1, 0, 0) is 0x0100. Nothing is masked, so device must stay below 32 and function below 8 or
// they spill into the field above.
constexpr uint16_t Loc(int bus, int device, int function) {
    return static_cast<uint16_t>(bus << 8 | device << 3 | function);
}

// Five fake devices in sysfs for the tests of file-based access. Two identities occur twice, so
// that an index can pick the second match, and one device has the 4096-byte extended space.
class Pci : public HardTest {
protected:
    void SetUp() override {
        HardTest::SetUp();
        // Made out of order: the scan must sort them.
        sysfs_.AddDevice(1, 0, 0, 0x10EE, 0x7038);
        sysfs_.AddDevice(0, 0x1F, 3, 0x8086, 0x1234);
        sysfs_.AddDevice(0, 3, 0, 0x10EE, 0x7038);
        sysfs_.AddDevice(0, 2, 0, 0x8086, 0x1234);
        sysfs_.AddDevice(0, 5, 0, 0x1AF4, 0x1000, 4096);
    }
};

TEST_F(Pci, FindDeviceCountsMatchesInBusOrder) {
    struct Row {
        uint16_t vendor, device, index;
        int result;
        uint16_t location;  // 0xBEEF: left as it was
    };
    // The index counts from 0 among the matches only. 8086:1234 sits at 00:02.0 and 00:1f.3, so
    // index 1 is the latter, even though it was created first.
    const Row rows[] = {
        {0x10EE, 0x7038, 0, 0, Loc(0, 3, 0)},
        {0x10EE, 0x7038, 1, 0, Loc(1, 0, 0)},
        {0x8086, 0x1234, 1, 0, Loc(0, 0x1F, 3)},
        {0x1AF4, 0x1000, 0, 0, Loc(0, 5, 0)},
        {0x1AF4, 0x1000, 1, KVH_PCI_DEVICE_NOT_FOUND, 0xBEEF},
        {0x1234, 0x5678, 0, KVH_PCI_DEVICE_NOT_FOUND, 0xBEEF},
    };
    for (const Row& row : rows) {
        uint16_t location = 0xBEEF;
        EXPECT_EQ(kvH_PCIFindPCIDevice(row.vendor, row.device, row.index, &location), row.result)
            << std::hex << row.vendor << ":" << row.device << " #" << row.index;
        EXPECT_EQ(location, row.location) << std::hex << row.vendor << " #" << row.index;
    }
}

TEST_F(Pci, ReadsWithAlignmentAndLimits) {
    const uint16_t dev = Loc(0, 3, 0);
    uint8_t b = 0xAA;
    uint16_t w = 0xAAAA;
    uint32_t d = 0xAAAAAAAA;
    // Words need an even register and double words a multiple of 4; anything else is refused
    // before data is stored.
    EXPECT_EQ(kvH_PCIReadConfigWord(dev, 1, &w), KVH_PCI_BAD_REGISTER);
    EXPECT_EQ(kvH_PCIReadConfigDword(dev, 2, &d), KVH_PCI_BAD_REGISTER);
    EXPECT_EQ(kvH_PCIReadConfigByte(dev, 0x100, &b), KVH_PCI_BAD_REGISTER);  // 256-byte space
    EXPECT_EQ(kvH_PCIReadConfigByte(Loc(0, 9, 0), 0, &b), KVH_PCI_DEVICE_NOT_FOUND);
    // All of the failed reads above must have left their targets alone, so one look at the three
    // fill values covers them.
    EXPECT_EQ(b, 0xAA);
    EXPECT_EQ(w, 0xAAAA);
    EXPECT_EQ(d, 0xAAAAAAAAu);
    EXPECT_EQ(kvH_PCIReadConfigByte(dev, 1, &b), 0);
    // The vendor 10EE is stored low byte first, so register 1 holds its high byte.
    EXPECT_EQ(b, 0x10);
    EXPECT_EQ(kvH_PCIReadConfigWord(dev, 2, &w), 0);
    EXPECT_EQ(w, 0x7038);
    EXPECT_EQ(kvH_PCIReadConfigDword(dev, 0x44, &d), 0);
    // The fake fills each register with its own offset, so 44 45 46 47 reads as a little-endian
    // 0x47464544.
    EXPECT_EQ(d, 0x47464544u);
    EXPECT_EQ(kvH_PCIReadConfigDword(Loc(0, 5, 0), 0x100, &d), 0);  // extended space
    EXPECT_EQ(kvH_PCIReadConfigWord(dev, 0, nullptr), KVH_ERR_NULL);
}

TEST_F(Pci, WritesReachTheConfigFileAtTheirOffset) {
    const uint16_t dev = Loc(1, 0, 0);
    const std::string path = sysfs_.ConfigPath(1, 0, 0);
    // The expected file is built from the real one and compared whole, so a stray byte anywhere
    // would show, including one from the two refused writes.
    std::string expected = ReadFile(path);
    EXPECT_EQ(kvH_PCIWriteConfigByte(dev, 0x41, 0xA5), 0);
    EXPECT_EQ(kvH_PCIWriteConfigWord(dev, 0x46, 0xBEEF), 0);
    EXPECT_EQ(kvH_PCIWriteConfigDword(dev, 0x48, 0x12345678), 0);
    EXPECT_EQ(kvH_PCIWriteConfigWord(dev, 0x4B, 0xFFFF), KVH_PCI_BAD_REGISTER);
    EXPECT_EQ(kvH_PCIWriteConfigDword(dev, 0x4E, 0xFFFFFFFF), KVH_PCI_BAD_REGISTER);
    // Multi-byte values go in low byte first: BEEF at 0x46 becomes EF BE.
    expected[0x41] = '\xA5';
    expected.replace(0x46, 2, "\xEF\xBE");
    expected.replace(0x48, 4, "\x78\x56\x34\x12");
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(Pci, WithoutRightsWritesFailAndChangeNothing) {
    const std::string path = sysfs_.ConfigPath(1, 0, 0);
    const std::string before = ReadFile(path);
    const int result = RunAsNobody([] {
        // Started afresh after the drop, so that nothing opened with the parent's rights is used
        // for the write.
        kvH_CloseDriverLib();
        kvH_InitDriverLib();
        return kvH_PCIWriteConfigByte(Loc(1, 0, 0), 0x40, 0x00);
    });
    EXPECT_EQ(result, EACCES);
    EXPECT_EQ(ReadFile(path), before);
}

// The kernel hands callers without rights only the first 64 bytes of a real device's
// configuration space; the rest must come back as refused, not as data.
TEST(PciSystem, BeyondTheFirst64BytesNeedsRights) {
    uint16_t location = 0;
    bool found = false;
    // Walks all 65536 locations of domain 0000 and takes the first with at least 256 bytes. The
    // counter is wider than 16 bits, since a uint16_t could not exceed 0xFFFF and the loop would
    // not end on a machine without a match.
    for (unsigned l = 0; l <= 0xFFFF && !found; ++l) {
        char name[64];
        std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x/config", l >> 8,
                      (l >> 3) & 0x1F, l & 7);
        struct stat st {};
        if (stat(name, &st) == 0 && st.st_size >= 256) {
            location = static_cast<uint16_t>(l);
            found = true;
        }
    }
    if (!found) GTEST_SKIP() << "no PCI device in /sys";
    const int packed = RunAsNobody([location] {
        setenv("KVH_MODULES_DIR", "/nonexistent", 1);  // no driver files of this machine
        setenv("KVH_MODULES_LOAD_DIR", "/nonexistent", 1);
        kvH_CloseDriverLib();
        kvH_InitDriverLib();
        uint32_t low = 0, high = 0x5A5A5A5A;
        const int a = kvH_PCIReadConfigDword(location, 0, &low);
        const int b = kvH_PCIReadConfigDword(location, 0x40, &high);
        // Packs both results and the state of the second value into the one integer the child can
        // return. The first read must give 0, the second EACCES, and the low bit says that high
        // kept its fill value.
        return a << 16 | b << 8 | (high == 0x5A5A5A5A ? 1 : 0);
    });
    EXPECT_EQ(packed, 0 << 16 | EACCES << 8 | 1);
}

TEST_F(Pci, MethodWordSelectsTheAccess) {
    FakeConfigPorts ports;
    // The two sources disagree about the device number on purpose: a word read at register 2 gives
    // 0x9999 through the ports and 0x7038 through sysfs, which reveals the path in use.
    ports.AddDevice(Loc(0, 3, 0), 0x99991234);  // sysfs says 10EE:7038
    ScopedPortIo scoped(&ports);
    struct Row {
        uint32_t in;
        int result;
        uint32_t out;
        uint16_t identity;  // what a word read at register 2 of 00:03.0 gives then
    };
    // The rows depend on their order, because the selected method stays until the next successful
    // call. The refused 7 therefore still reads 0x9999, and 0 comes back as 1 and returns to
    // sysfs.
    const Row rows[] = {
        {2, 0, 2, 0x9999}, {1, 0, 1, 0x7038},
        {3, 0, 3, 0x9999}, {7, KVH_ERR_NOT_OFFERED, 7, 0x9999},  // mechanism 2 stays in use
        {0, 0, 1, 0x7038},
    };
    for (const Row& row : rows) {
        uint32_t method = row.in;
        ports.outputs.clear();
        EXPECT_EQ(kvH_PCIBiosPresent(&method), row.result) << row.in;
        EXPECT_EQ(method, row.out) << row.in;
        EXPECT_TRUE(ports.outputs.empty()) << "present touched the hardware, method " << row.in;
        uint16_t w = 0;
        EXPECT_EQ(kvH_PCIReadConfigWord(Loc(0, 3, 0), 2, &w), 0) << row.in;
        EXPECT_EQ(w, row.identity) << row.in;
    }
    EXPECT_EQ(kvH_PCIBiosPresent(nullptr), KVH_ERR_NULL);

    // Without a PCI tree the call must also clear the caller's method word, which is why it starts
    // as 1. Starting the library itself still has to succeed, as Reinit checks.
    setenv("KVH_SYSFS", (tmp_ / "nothing").c_str(), 1);
    Reinit();
    uint32_t method = 1;
    EXPECT_EQ(kvH_PCIBiosPresent(&method), -1);
    EXPECT_EQ(method, 0u);
}

// Runs the port-based mechanisms against simulated registers. ports_ is declared before scoped_,
// so the fake outlives its installation.
class Mechanism : public HardTest {
protected:
    // The method is taken by value because the library writes to the word it is given. Clearing
    // the records afterwards leaves only the traffic of the test's own calls. A failed assertion
    // here returns from this helper, not from the test.
    void Use(uint32_t method) {
        ASSERT_EQ(kvH_PCIBiosPresent(&method), 0);
        ports_.outputs.clear();
        ports_.inputs.clear();
    }
    FakeConfigPorts ports_;
    ScopedPortIo scoped_{&ports_};
};

TEST_F(Mechanism, OneReadsBytesAndWordsOutOfTheDoubleWord) {
    ports_.AddDevice(Loc(0, 4, 0), 0x12345678);
    Use(KVH_PCI_METHOD_MECHANISM1);
    uint8_t b = 0;
    uint16_t w = 0xAAAA;
    uint32_t d = 0;
    EXPECT_EQ(kvH_PCIReadConfigByte(Loc(0, 4, 0), 3, &b), 0);
    EXPECT_EQ(b, 0x12);
    ASSERT_FALSE(ports_.outputs.empty());
    // The address word names the aligned double word, here 0x80002000, although register 3 was
    // asked for. The byte is then picked out of that double word, whose top byte is 0x12.
    EXPECT_EQ(ports_.outputs[0], std::make_pair(uint16_t{0xCF8}, 0x80000000u | Loc(0, 4, 0) << 8));
    EXPECT_EQ(kvH_PCIReadConfigWord(Loc(0, 4, 0), 1, &w), KVH_PCI_BAD_REGISTER);
    EXPECT_EQ(w, 0xAAAA);
    EXPECT_EQ(kvH_PCIReadConfigWord(Loc(0, 4, 0), 2, &w), 0);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(kvH_PCIReadConfigDword(Loc(0, 4, 0), 0x10, &d), 0);
    EXPECT_EQ(d, 0x53525150u);
    EXPECT_EQ(kvH_PCIReadConfigDword(Loc(0, 4, 0), 6, &d), KVH_PCI_BAD_REGISTER);
    // Cut to eight bits this register would become 4 and return real data, so it must be refused.
    EXPECT_EQ(kvH_PCIReadConfigByte(Loc(0, 4, 0), 0x104, &b), KVH_PCI_BAD_REGISTER);

    EXPECT_EQ(kvH_PCIWriteConfigByte(Loc(0, 4, 0), 0x21, 0xC3), 0);
    EXPECT_EQ(kvH_PCIWriteConfigWord(Loc(0, 4, 0), 0x26, 0xBEEF), 0);
    EXPECT_EQ(kvH_PCIWriteConfigDword(Loc(0, 4, 0), 0x28, 0xCAFEF00D), 0);
    const auto& s = ports_.Space(Loc(0, 4, 0));
    // Registers in the fake start as 0x40 plus their offset. 0x60 and 0x62 on either side show
    // that the byte write left its neighbours as they were.
    EXPECT_EQ(s[0x20], 0x60);
    EXPECT_EQ(s[0x21], 0xC3);
    EXPECT_EQ(s[0x22], 0x62);
    EXPECT_EQ(s[0x26] | s[0x27] << 8, 0xBEEF);
    EXPECT_EQ(s[0x28] | s[0x29] << 8 | s[0x2A] << 16 | uint32_t(s[0x2B]) << 24, 0xCAFEF00Du);
}

TEST_F(Mechanism, TwoReportsAbsentDevicesAndSplitsDoubleWords) {
    ports_.AddDevice(Loc(2, 6, 1), 0xABCD1234);
    Use(KVH_PCI_METHOD_MECHANISM2);
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    // An empty place answers with all ones. In this mechanism the value reaches the caller even
    // though the call fails, unlike the sysfs reads, which keep the caller's value.
    EXPECT_EQ(kvH_PCIReadConfigByte(Loc(2, 7, 0), 0, &b), KVH_PCI_BAD_REGISTER);
    EXPECT_EQ(b, 0xFF);  // stored before the code
    EXPECT_EQ(kvH_PCIReadConfigWord(Loc(2, 7, 0), 0, &w), KVH_PCI_BAD_REGISTER);
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(kvH_PCIReadConfigDword(Loc(2, 6, 1), 0, &d), 0);
    EXPECT_EQ(d, 0xABCD1234u);
    // bus to the forward port, function to the enable port, then two word inputs.
    using Outputs = std::vector<std::pair<uint16_t, uint32_t>>;
    // The enable value 0x12 has a non-zero upper half, which opens the data ports, and function 1
    // shifted left by one in the lower half.
    const Outputs selects = {{0xCFA, 2}, {0xCF8, 0x12}};
    // Earlier reads left records too, so only the last two entries belong to this double word.
    // Data port C600 is device 6 at register 0, and C602 is the same device at register 2.
    EXPECT_EQ(Outputs(ports_.outputs.end() - 2, ports_.outputs.end()), selects);
    EXPECT_EQ(std::vector<uint16_t>(ports_.inputs.end() - 2, ports_.inputs.end()),
              (std::vector<uint16_t>{0xC600, 0xC602}));

    EXPECT_EQ(kvH_PCIWriteConfigDword(Loc(2, 6, 1), 0x30, 0x11223344), 0);
    EXPECT_EQ(kvH_PCIReadConfigDword(Loc(2, 6, 1), 0x30, &d), 0);
    EXPECT_EQ(d, 0x11223344u);
    EXPECT_EQ(kvH_PCIWriteConfigWord(Loc(2, 6, 1), 0x31, 1), KVH_PCI_BAD_REGISTER);

    // Devices 16-31 have no data port; nothing is touched for them.
    ports_.outputs.clear();
    ports_.inputs.clear();
    // The data port has only four bits for the device, so 16 would otherwise spill out of the
    // C000-CFFF range.
    EXPECT_EQ(kvH_PCIReadConfigByte(Loc(0, 16, 0), 0, &b), KVH_PCI_DEVICE_NOT_FOUND);
    EXPECT_TRUE(ports_.outputs.empty() && ports_.inputs.empty());
}

TEST_F(Mechanism, ScanStopsAfterTheFirstEmptyBusAndBeforeBus20) {
    struct Row {
        const char* what;
        std::vector<int> buses;  // a device 1234:5678 at device 1 of each
        uint16_t wantedVendor;
        int result;
        std::set<int> looked;
    };
    // Buses 0 to 19 are what a full scan may visit, while the fake below fills buses 0 to 25 so
    // that the limit, not an empty bus, ends it.
    std::set<int> upTo19;
    for (int b = 0; b < 20; ++b) upTo19.insert(b);
    std::vector<int> upTo25;
    for (int b = 0; b <= 25; ++b) upTo25.push_back(b);
    // In the first row bus 2 is visited and found empty, which ends the scan, so bus 3 is not
    // reached. In the last row the match on bus 1 ends it before the gap.
    const Row rows[] = {
        {"gap at bus 2", {0, 1, 3}, 0x9999, KVH_PCI_DEVICE_NOT_FOUND, {0, 1, 2}},
        {"all buses populated", upTo25, 0x9999, KVH_PCI_DEVICE_NOT_FOUND, upTo19},
        {"found on bus 1", {0, 1, 3}, 0x1234, 0, {0, 1}},
    };
    for (uint32_t method : {KVH_PCI_METHOD_MECHANISM1, KVH_PCI_METHOD_MECHANISM2}) {
        for (const Row& row : rows) {
            ports_.spaces.clear();
            for (int b : row.buses) ports_.AddDevice(Loc(b, 1, 0), 0x56781234);
            Use(method);
            // Cleared after the method is selected, so the set holds only the buses visited by the
            // search itself.
            ports_.busesLookedAt.clear();
            uint16_t location = 0xBEEF;
            // For the successful row index 1 skips the match on bus 0 and takes the one on bus 1.
            // The failing rows look for a vendor that no device has.
            const uint16_t index = row.result == 0 ? 1 : 0;
            EXPECT_EQ(kvH_PCIFindPCIDevice(row.wantedVendor, 0x5678, index, &location), row.result)
                << row.what << ", method " << method;
            EXPECT_EQ(ports_.busesLookedAt, row.looked) << row.what << ", method " << method;
            EXPECT_EQ(location, row.result == 0 ? Loc(1, 1, 0) : 0xBEEF) << row.what;
        }
    }
}

TEST_F(Mechanism, ScanLooksAtFunctionZeroOnly) {
    // The wanted identity is at function 1 only. Function 0 is occupied by another device, so the
    // slot is not empty and the scan has a reason to go on.
    ports_.AddDevice(Loc(0, 2, 0), 0x00011111);
    ports_.AddDevice(Loc(0, 2, 1), 0x56781234);
    Use(KVH_PCI_METHOD_MECHANISM1);
    uint16_t location = 0xBEEF;
    EXPECT_EQ(kvH_PCIFindPCIDevice(0x1234, 0x5678, 0, &location), KVH_PCI_DEVICE_NOT_FOUND);
    EXPECT_EQ(location, 0xBEEF);
}

TEST_F(Mechanism, RefusedPortsAreReportedNotReadAsData) {
    ports_.AddDevice(Loc(0, 1, 0), 0x56781234);
    Use(KVH_PCI_METHOD_MECHANISM1);
    // From here each port access returns this code before the fake records or stores anything. The
    // search has to pass it on, because an answer of not found would claim that the bus had been
    // looked at.
    ports_.refuse = EPERM;
    uint32_t d = 0x5A5A5A5A;
    uint16_t location = 0xBEEF;
    EXPECT_EQ(kvH_PCIReadConfigDword(Loc(0, 1, 0), 0, &d), EPERM);
    EXPECT_EQ(kvH_PCIWriteConfigDword(Loc(0, 1, 0), 0, 0), EPERM);
    EXPECT_EQ(kvH_PCIFindPCIDevice(0x1234, 0x5678, 0, &location), EPERM);
    EXPECT_EQ(d, 0x5A5A5A5Au);
    EXPECT_EQ(location, 0xBEEF);
}

TEST_F(Mechanism, PortsGoThroughTheSeam) {
    ports_.AddDevice(Loc(0, 1, 0), 0x56781234);
    // No method is selected in this test: plain port calls reach the fake regardless. 0x80000800
    // addresses 00:01.0, register 0.
    EXPECT_EQ(kvH_OutPortDword(0xCF8, 0x80000800u), 0);
    uint32_t d = 0;
    EXPECT_EQ(kvH_InPortDword(0xCFC, &d), 0);
    EXPECT_EQ(d, 0x56781234u);
    EXPECT_EQ(kvH_OutPortByte(0x80, 0x5A), 0);
    EXPECT_EQ(ports_.outputs.back(), std::make_pair(uint16_t{0x80}, 0x5Au));
    ports_.inputs.clear();
    EXPECT_EQ(kvH_InPortByte(0x60, nullptr), 0);  // performed without a place for the value
    EXPECT_EQ(ports_.inputs, std::vector<uint16_t>{0x60});
    // Cut to 16 bits this would be port 0. The double word below starts at a valid port, but its
    // last two bytes would lie past FFFF.
    EXPECT_EQ(kvH_InPortWord(0x10000, nullptr), EINVAL);  // no such port: refused, not cut
    EXPECT_EQ(kvH_OutPortDword(0xFFFE, 0), EINVAL);
    // Still only the read of port 0x60: the refused call did not reach the fake.
    EXPECT_EQ(ports_.inputs.size(), 1u);
}

// The system's own answer (EPERM, or ENOSYS on a kernel without port permissions) comes
// back, and nothing is stored.
TEST(Ports, WithoutRightsTheSystemRefuses) {
    const int result = RunAsNobody([] {
        // The child asks the system first and uses that answer as the expectation, so the test
        // holds on kernels with different error codes. Ports up to 3FFh are covered by ioperm,
        // those above need iopl.
        const int expected = ioperm(0x80, 1, 1) == 0 ? 0 : errno;
        const int expectedHigh = iopl(3) == 0 ? 0 : errno;
        // If either right is granted there is no refusal to compare with, and -1 makes the test
        // fail instead of passing on equal zeros.
        if (expected == 0 || expectedHigh == 0) return -1;
        kvH_InitDriverLib();
        uint8_t b = 0x5A;
        const int in = kvH_InPortByte(0x80, &b);
        const int out = kvH_OutPortWord(0xC000, 0);  // above 3FFh: another permission
        return (in == expected && out == expectedHigh && b == 0x5A) ? 1 : 0;
    });
    EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace kvhtest
