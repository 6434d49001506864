// The vfio back end on a fake sysfs tree and VFIO directory: which boards it lists, the
// problem it names for each board it cannot use, the choice of back end, and its I/O
// address allocator. The back end against a device is the guest test (tests/guest).
#include <fcntl.h>
#include <grp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver/device_channel.h"
#include "driver/driver_contract.h"
#include "driver/drv_functions.h"
#include "driver/vfio_device.h"
#include "driver/vfio_iova.h"
#include "driver/vfio_share.h"
#include "driver/vfio_sysfs.h"
#include "gtest/gtest.h"
#include "test_util.h"

namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        if (old) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

struct FakeDevice {
    std::string address;
    uint16_t vendor, device;
    std::string driver;  // "" for none
    int group;           // -1: no IOMMU group
};

// A sysfs tree with PCI devices and IOMMU groups, and a VFIO directory with a node per
// group.
class FakeMachine {
public:
    explicit FakeMachine(const std::string& base = "")
        : dir_(base),
          sysfs_(dir_.File("sys")),
          vfio_(dir_.File("vfio")),
          sysfsEnv_("KVVIX716_SYSFS", sysfs_),
          vfioEnv_("KVVIX716_VFIO_DIR", vfio_),
          settingsEnv_("KVVIX716_SETTINGS", dir_.File("settings.ini")) {
        Mkdir(sysfs_ + "/bus/pci/devices");
        Mkdir(sysfs_ + "/kernel/iommu_groups");
        Mkdir(sysfs_ + "/bus/pci/drivers");
        Mkdir(vfio_);
        kvtest::WriteFile(vfio_ + "/vfio", "");
        kvtest::WriteFile(dir_.File("settings.ini"), "");
    }

    void Add(const FakeDevice& d, uint64_t bar0 = 0xF7000000, uint64_t bar1 = 0xF7010000) {
        const std::string dir = sysfs_ + "/bus/pci/devices/" + d.address;
        Mkdir(dir);
        kvtest::WriteFile(dir + "/vendor", Hex(d.vendor) + "\n");
        kvtest::WriteFile(dir + "/device", Hex(d.device) + "\n");
        kvtest::WriteFile(dir + "/subsystem_vendor", Hex(d.vendor) + "\n");
        kvtest::WriteFile(dir + "/subsystem_device", Hex(d.device) + "\n");
        char resource[256];
        std::snprintf(
            resource, sizeof resource,
            "0x%016llx 0x%016llx 0x0000000000040200\n"
            "0x%016llx 0x%016llx 0x0000000000040200\n",
            static_cast<unsigned long long>(bar0), static_cast<unsigned long long>(bar0 + 0xFFF),
            static_cast<unsigned long long>(bar1), static_cast<unsigned long long>(bar1 + 0xFFFF));
        kvtest::WriteFile(dir + "/resource",
                          std::string(resource) + "0x0000000000000000 0x0000000000000000 0x0\n");
        if (!d.driver.empty()) {
            Mkdir(sysfs_ + "/bus/pci/drivers/" + d.driver);
            Link("../../../bus/pci/drivers/" + d.driver, dir + "/driver");
        }
        if (d.group >= 0) {
            const std::string group = sysfs_ + "/kernel/iommu_groups/" + std::to_string(d.group);
            Mkdir(group + "/devices");
            Link("../../../kernel/iommu_groups/" + std::to_string(d.group), dir + "/iommu_group");
            Link("../../../../bus/pci/devices/" + d.address, group + "/devices/" + d.address);
            kvtest::WriteFile(vfio_ + "/" + std::to_string(d.group), "");
        }
    }
    // Configuration space header of a device: its header type says bridge or not.
    void HeaderType(const std::string& address, uint8_t type) {
        std::string config(64, '\0');
        config[0x0E] = static_cast<char>(type);
        kvtest::WriteFile(sysfs_ + "/bus/pci/devices/" + address + "/config", config);
    }
    void Settings(const std::string& text) { kvtest::WriteFile(dir_.File("settings.ini"), text); }
    std::string GroupNode(int group) const { return vfio_ + "/" + std::to_string(group); }
    // Readable by every user, as sysfs is.
    void OpenToAll() { ASSERT_EQ(std::system(("chmod -R a+rX '" + dir_.Path() + "'").c_str()), 0); }

private:
    static std::string Hex(uint16_t v) {
        char t[16];
        std::snprintf(t, sizeof t, "0x%04x", v);
        return t;
    }
    static void Mkdir(const std::string& path) {
        ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
    }
    static void Link(const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    }

    kvtest::TempDir dir_;
    std::string sysfs_, vfio_;
    ScopedEnv sysfsEnv_, vfioEnv_, settingsEnv_;
};

bool HasProblem(const VfioListing& l, const std::string& part) {
    for (const std::string& p : l.problems)
        if (p.find(part) != std::string::npos) return true;
    return false;
}

TEST(VfioListing, BoundKnownBoardsAreListedInAddressOrderWithTheirWindows) {
    FakeMachine m;
    m.Add({"0000:05:00.0", 0x1FCB, 0x0003, "vfio-pci", 7}, 0xF8000000, 0xF8010000);
    m.Add({"0000:03:00.0", 0x1FCB, 0x0003, "vfio-pci", 5});
    m.Add({"0000:04:00.0", 0x8086, 0x1533, "igb", 6});  // no board: not named at all
    const VfioListing l = ListVfioBoards(VfioIdentities());
    ASSERT_EQ(l.boards.size(), 2u);
    EXPECT_TRUE(l.problems.empty());
    EXPECT_EQ(l.boards[0].address, "0000:03:00.0");
    EXPECT_EQ(l.boards[0].group, 5);
    EXPECT_EQ(l.boards[0].bars[0].address, 0xF7000000u);
    EXPECT_EQ(l.boards[0].bars[0].length, 0x1000u);
    EXPECT_EQ(l.boards[0].bars[1].length, 0x10000u);
    EXPECT_TRUE(l.boards[0].bars[1].memory);
    EXPECT_EQ(l.boards[0].bars[2].length, 0u);
    EXPECT_EQ(l.boards[1].address, "0000:05:00.0");
    EXPECT_EQ(l.boards[1].bus, 5);
    EXPECT_EQ(l.boards[1].bars[0].address, 0xF8000000u);
}

TEST(VfioListing, SettingsAddIdentitiesWithTheirDeviceFacts) {
    FakeMachine m;
    m.Add({"0000:00:03.0", 0x1234, 0x11e8, "vfio-pci", 3});
    EXPECT_TRUE(ListVfioBoards(VfioIdentities()).boards.empty());
    m.Settings(
        "[Software\\Korvel\\kvvix716\\Vfio\\Device2]\nVendorId=0x1234\nDeviceId=0x11e8\n"
        "DmaBits=28\nIrqStatus=0x24\nIrqAcknowledge=0x64\nMsi=0\n");
    const VfioListing l = ListVfioBoards(VfioIdentities());
    ASSERT_EQ(l.boards.size(), 1u);
    EXPECT_EQ(l.boards[0].identity.dmaBits, 28u);
    EXPECT_EQ(l.boards[0].identity.irqStatus, 0x24u);
    EXPECT_EQ(l.boards[0].identity.irqAcknowledge, 0x64);
    EXPECT_FALSE(l.boards[0].identity.msi);
    // The family's boards keep their own facts.
    m.Add({"0000:03:00.0", 0x1FCB, 3, "vfio-pci", 5});
    const VfioListing both = ListVfioBoards(VfioIdentities());
    ASSERT_EQ(both.boards.size(), 2u);
    EXPECT_EQ(both.boards[1].identity.dmaBits, 32u);
    EXPECT_EQ(both.boards[1].identity.irqStatus, 0x18u);
    EXPECT_EQ(both.boards[1].identity.irqAcknowledge, -1);
    EXPECT_TRUE(both.boards[1].identity.msi);
}

// One board that is there but cannot be used per row: the problem names it and what to do.
TEST(VfioListing, EachUnusableBoardGetsItsOwnProblem) {
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"bound to another driver",
         {{"0000:03:00.0", 0x1FCB, 3, "kv_0003", 5}},
         {"board 0000:03:00.0 (1fcb:0003) is bound to kv_0003, not to vfio-pci", "kvinst"}},
        {"bound to no driver",
         {{"0000:03:00.0", 0x1FCB, 3, "", 5}},
         {"is bound to no driver, not to vfio-pci"}},
        {"no IOMMU",
         {{"0000:03:00.0", 0x1FCB, 3, "vfio-pci", -1}},
         {"has no IOMMU group", "intel_iommu=on", "firmware"}},
        {"group not viable",
         {{"0000:03:00.0", 0x1FCB, 3, "vfio-pci", 9},
          {"0000:03:00.1", 0x10DE, 0x0FB9, "snd_hda_intel", 9},
          {"0000:03:00.2", 0x10DE, 0x1AD8, "", 9},
          {"0000:03:00.3", 0x10DE, 0x1AD9, "xhci_hcd", 9}},
         {"IOMMU group 9 is not viable: 0000:03:00.1 (bound to snd_hda_intel), 0000:03:00.3 "
          "(bound to xhci_hcd) must be bound to vfio-pci"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        for (const FakeDevice& d : c.devices) m.Add(d);
        const VfioListing l = ListVfioBoards(VfioIdentities());
        EXPECT_TRUE(l.boards.empty());
        ASSERT_EQ(l.problems.size(), 1u);
        for (const std::string& part : c.expected)
            EXPECT_NE(l.problems[0].find(part), std::string::npos) << l.problems[0];
    }
}

TEST(VfioListing, ABridgeInTheGroupKeepsItViable) {
    FakeMachine m;
    m.Add({"0000:00:1c.0", 0x8086, 0xA110, "pcieport", 9});
    m.HeaderType("0000:00:1c.0", 0x81);  // a bridge, multi-function
    m.Add({"0000:03:00.0", 0x1FCB, 3, "vfio-pci", 9});
    EXPECT_EQ(ListVfioBoards(VfioIdentities()).boards.size(), 1u);
    m.HeaderType("0000:00:1c.0", 0x80);  // a normal device bound to another driver
    const VfioListing l = ListVfioBoards(VfioIdentities());
    EXPECT_TRUE(l.boards.empty());
    EXPECT_TRUE(HasProblem(l, "0000:00:1c.0 (bound to pcieport)"));
}

TEST(VfioListing, AGroupNodeWithoutPermissionIsNamed) {
    FakeMachine m("/tmp");
    m.Add({"0000:03:00.0", 0x1FCB, 3, "vfio-pci", 12});
    m.OpenToAll();
    ASSERT_EQ(chmod(m.GroupNode(12).c_str(), 0600), 0);
    // Root passes every permission check: the listing runs as another user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
        const VfioListing l = ListVfioBoards(VfioIdentities());
        const bool ok = l.boards.empty() && HasProblem(l, "no permission on " + m.GroupNode(12)) &&
                        HasProblem(l, "group of the runtime directory");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(VfioListing, GroupOpenProblemsSayWhatHappened) {
    VfioBoard b;
    b.address = "0000:03:00.0";
    b.vendor = 0x1FCB;
    b.device = 3;
    EXPECT_NE(VfioGroupOpenProblem(b, "/dev/vfio/4", EBUSY).find("open in another process"),
              std::string::npos);
    EXPECT_NE(VfioGroupOpenProblem(b, "/dev/vfio/4", ENOENT).find("load the vfio-pci module"),
              std::string::npos);
    EXPECT_NE(VfioGroupOpenProblem(b, "/dev/vfio/4", EACCES).find("no permission on /dev/vfio/4"),
              std::string::npos);
}

TEST(VfioListing, TheLockedMemoryProblemNamesTheLimitAndTheRemedy) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &old), 0);
    rlimit lower = old;
    lower.rlim_cur = 256 * 1024;
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < lower.rlim_cur)
        lower.rlim_cur = old.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &lower), 0);
    const std::string text = VfioDmaMapProblem(8 << 20, ENOMEM);
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &old), 0);
    const std::string kib = std::to_string(lower.rlim_cur / 1024) + " KiB";
    EXPECT_NE(text.find("locking 8388608 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("RLIMIT_MEMLOCK, ulimit -l: " + kib), std::string::npos) << text;
    EXPECT_NE(text.find("/etc/security/limits.conf"), std::string::npos) << text;
    EXPECT_EQ(VfioDmaMapProblem(4096, EFAULT).find("RLIMIT_MEMLOCK"), std::string::npos);
}

TEST(VfioChoice, AutomaticChoiceTakesVfioOnlyForABoundKnownBoard) {
    FakeMachine m;
    ScopedEnv device("KVVIX716_DEVICE", "");
    const char* node = "kv_no_such_node";
    EXPECT_EQ(ChosenDeviceKind(node), DeviceKind::Sim);
    m.Add({"0000:03:00.0", 0x1FCB, 3, "kv_0003", 5});
    EXPECT_EQ(ChosenDeviceKind(node), DeviceKind::Sim);
    // Bound, even where its group has a problem: the user meant the board, and the back end
    // says what is wrong with it.
    m.Add({"0000:04:00.0", 0x1FCB, 3, "vfio-pci", -1});
    EXPECT_EQ(ChosenDeviceKind(node), DeviceKind::Vfio);
    ScopedEnv sim("KVVIX716_DEVICE", "sim");
    EXPECT_EQ(ChosenDeviceKind(node), DeviceKind::Sim);
    ScopedEnv vfio("KVVIX716_DEVICE", "vfio");
    EXPECT_EQ(ChosenDeviceKind(node), DeviceKind::Vfio);
}

// The driver interface of the program made again on the back end the environment chooses,
// for the time of a test.
struct DriverOnVfio {
    DriverOnVfio() {
        DrvExit();
        EXPECT_EQ(DrvInit(3), 0);
    }
    ~DriverOnVfio() {
        DrvExit();
        unsetenv("KVVIX716_DEVICE");
        DrvInit(3);
    }
};

// The contract's board list from the back end, through the driver layer.
TEST(VfioChannelTest, TheBoardListCarriesTheContractsRecords) {
    FakeMachine m;
    m.Add({"0000:03:00.0", 0x1FCB, 3, "vfio-pci", 5});
    m.Add({"0000:04:00.0", 0x1FCB, 3, "vfio-pci", -1});
    m.Add({"0000:06:00.0", 0x1FCB, 3, "vfio-pci", 8}, 0xF9000000, 0xF9010000);
    ScopedEnv device("KVVIX716_DEVICE", "vfio");
    DriverOnVfio driver;
    DrvBoardEntry entries[16] = {};
    int count = -1;
    EXPECT_EQ(DrvEnumBoards(0, entries, 16, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(entries[0].identity1, 0u);
    EXPECT_EQ(entries[0].identity2, 0x1FCB);
    EXPECT_EQ(entries[0].identity3, 3);
    EXPECT_EQ(entries[0].bar0Address, 0xF7000000u);
    EXPECT_EQ(entries[0].bar0Length, 0x1000u);
    EXPECT_EQ(entries[0].bar1Address, 0xF7010000u);
    EXPECT_EQ(entries[0].bar1Length, 0x10000u);
    EXPECT_EQ(entries[0].marker, 0xFF);
    EXPECT_EQ(entries[1].identity1, 1u);
    EXPECT_EQ(entries[1].bar0Address, 0xF9000000u);
    EXPECT_NE(VfioLastNote().find("0000:04:00.0 (1fcb:0003) has no IOMMU group"),
              std::string::npos);
    // The fake container is a plain file: opening a board fails with a note, and no window
    // is handed out.
    void* user = nullptr;
    DrvHandle handle = nullptr;
    EXPECT_NE(DrvGetMappedAddress(0, 5, 0, 0xF7000000, 0x1000, &user, &handle), 0);
    EXPECT_NE(VfioLastNote().find("offers no type1v2 IOMMU"), std::string::npos) << VfioLastNote();
}

TEST(VfioChannelTest, NoBoundBoardIsAnEmptyList) {
    FakeMachine m;
    ScopedEnv device("KVVIX716_DEVICE", "vfio");
    DriverOnVfio driver;
    DrvBoardEntry entries[16] = {};
    int count = -1;
    EXPECT_EQ(DrvEnumBoards(0, entries, 16, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VfioLastNote(), "no board is bound to vfio-pci");
}

// What a user sees: kvgrab on the vfio back end, standard output and error together.
std::string Kvgrab(const std::string& args) {
    const std::string tool = std::string(KV_TEST_BINARY_DIR) + "/tools/kvgrab";
    FILE* p = popen((tool + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
}

TEST(VfioKvgrab, ListSaysInOneLineThatNoBoardIsBound) {
    FakeMachine m;
    ScopedEnv device("KVVIX716_DEVICE", "vfio");
    EXPECT_EQ(Kvgrab("list"), "no boards bound to vfio-pci\n");
}

TEST(VfioKvgrab, ListAndInfoNameTheProblemOfABoardThatIsThere) {
    FakeMachine m;
    m.Add({"0000:03:00.0", 0x1FCB, 3, "vfio-pci", -1});
    ScopedEnv device("KVVIX716_DEVICE", "vfio");
    const std::string note = "kvvix716: vfio: board 0000:03:00.0 (1fcb:0003) has no IOMMU group";
    const std::string out = Kvgrab("list");
    EXPECT_NE(out.find(note), std::string::npos) << out;
    EXPECT_NE(out.find("no boards bound to vfio-pci\n"), std::string::npos) << out;
    const std::string info = Kvgrab("info 0");
    EXPECT_NE(info.find(note), std::string::npos) << info;
    EXPECT_NE(info.find("no board with number 0"), std::string::npos) << info;
}

// The holder of a group lends a board's descriptor to another process that asks for it by
// address, and stops lending when it lets go.
TEST(VfioShare, AnotherProcessBorrowsTheDescriptorOfAHeldBoard) {
    kvtest::TempDir dir;
    const std::string file = dir.File("device");
    kvtest::WriteFile(file, "x");
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat held {};
    ASSERT_EQ(fstat(fd, &held), 0);
    // What a process that does not hold the group gets: 0 same file, 1 nothing, 2 other.
    auto borrow = [&](const std::string& address) {
        const pid_t child = fork();
        if (child == 0) {
            const int got = VfioBorrowChecked(7, address, "", 1000, [](int) { return true; });
            struct stat st {};
            if (got < 0) _exit(1);
            _exit(fstat(got, &st) == 0 && st.st_ino == held.st_ino && st.st_dev == held.st_dev ? 0
                                                                                               : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(borrow("0000:03:00.0"), 1) << "nobody lends yet";
    {
        VfioLender lender;
        lender.Publish(7, "0000:03:00.0", fd);
        close(fd);  // the lender keeps its own copy
        EXPECT_EQ(borrow("0000:03:00.0"), 0);
        EXPECT_EQ(borrow("0000:03:00.1"), 1) << "a device the holder does not have";
        EXPECT_EQ(
            borrow("0000:03:00.0000000000000000000000000000000000000000000000000000000000000"), 1);
        EXPECT_EQ(VfioBorrow(8, "0000:03:00.0", ""), -1) << "another group";
        lender.Withdraw("0000:03:00.0");
        EXPECT_EQ(borrow("0000:03:00.0"), 1) << "withdrawn";
        EXPECT_TRUE(kvtest::FileExists(VfioShareSocketPath(7)));
        lender.CloseGroup(7);
        EXPECT_FALSE(kvtest::FileExists(VfioShareSocketPath(7)));
    }
}

// What is lent is taken only where it is a VFIO device: whoever listens on the socket
// first could hand out any file.
TEST(VfioShare, ABorrowerRefusesWhatIsNoVfioDevice) {
    const int fd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(IsVfioDeviceDescriptor(fd));
    VfioLender lender;
    lender.Publish(7, "0000:03:00.0", fd);
    close(fd);
    const pid_t child = fork();
    if (child == 0) _exit(VfioBorrow(7, "0000:03:00.0", "") < 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an eventfd was taken";
    lender.CloseGroup(7);
}

// The holder lends only to a process that could open the group's node itself.
TEST(VfioShare, TheHolderLendsOnlyToWhoMayOpenTheNode) {
    kvtest::TempDir dir;
    const std::string node = dir.File("7");
    kvtest::WriteFile(node, "");
    // The peer's own groups come from its status file: this process's, which are root's.
    const ucred self{getpid(), 4242, 4242};
    struct Case {
        mode_t mode;
        gid_t group;
        uid_t owner;
        bool lent;
        const char* what;
    } cases[] = {
        {0660, 0, 0, true, "a member of the node's group"},
        {0600, 0, 0, false, "the node's group may not open it"},
        {0640, 0, 0, false, "the node's group may only read"},
        {0660, 4243, 0, false, "not in the node's group"},
        {0600, 4243, 4242, true, "the node's owner"},
    };
    for (const Case& c : cases) {
        if (getuid() != 0) GTEST_SKIP() << "needs root to give the node away";
        ASSERT_EQ(chown(node.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(node.c_str(), c.mode), 0);
        EXPECT_EQ(VfioMayBorrow(self, node), c.lent) << c.what;
    }
    EXPECT_TRUE(VfioMayBorrow({getpid(), 0, 0}, "")) << "root";
    EXPECT_FALSE(VfioMayBorrow(self, "")) << "no node to go by";
    EXPECT_TRUE(VfioMayLend({1, 0, 0}, "")) << "root";
    EXPECT_TRUE(VfioMayLend({1, 4242, 4242}, node)) << "the node's owner";
    EXPECT_FALSE(VfioMayLend({1, 4243, 0}, node)) << "another user";

    // Through the socket: a user of the runtime directory's group whom the node keeps out
    // gets nothing.
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    VfioLender lender;
    lender.Publish(7, "0000:03:00.0", fd, node);
    close(fd);
    auto borrowAsNobody = [&] {
        const pid_t child = fork();
        if (child == 0) {
            const gid_t groups[] = {0};  // the runtime directory's group here
            if (setgroups(1, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const int got =
                VfioBorrowChecked(7, "0000:03:00.0", node, 1000, [](int) { return true; });
            _exit(got >= 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(chown(node.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);
    EXPECT_EQ(borrowAsNobody(), 0) << "a member of the node's group";
    ASSERT_EQ(chmod(node.c_str(), 0600), 0);
    EXPECT_EQ(borrowAsNobody(), 1) << "the node is root's alone";
    lender.CloseGroup(7);
}

// A child made by fork while another thread notes something can note and read notes: the
// lock of the notes is not left held by a thread the child does not have.
TEST(VfioNotes, AForkedChildCanNoteWhileAnotherThreadNotes) {
    VfioNote("a note of the test");
    std::atomic<bool> stop{false};
    std::thread noter([&] {
        while (!stop) VfioNote("a note of the test");
    });
    int hung = 0;
    for (int i = 0; i < 200 && hung == 0; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(5);  // a child that hangs on the lock is killed, not waited for
            VfioNote("a note of the child");
            _exit(VfioLastNote() == "a note of the child" ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) hung = i + 1;
    }
    stop = true;
    noter.join();
    EXPECT_EQ(hung, 0) << "child " << hung << " could not note";
}

TEST(VfioIova, AllocationsAreDisjointPagesBelowTheLimitOutsideTheMsiWindow) {
    VfioIovaSpace space(4096);
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(space.Allocate(8192, (1u << 28) - 1, &a));
    ASSERT_TRUE(space.Allocate(4096, (1u << 28) - 1, &b));
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a % 4096, 0u);
    EXPECT_GE(b, a + 8192);
    space.Release(a);
    ASSERT_TRUE(space.Allocate(4096, (1u << 28) - 1, &c));
    EXPECT_EQ(c, a);  // a freed range is used again
    EXPECT_FALSE(space.Allocate(1 << 28, (1u << 28) - 1, &c)) << "larger than the space";
    EXPECT_FALSE(space.Allocate(100, ~0ull, &c)) << "not whole pages";
    EXPECT_FALSE(space.Allocate(~0ull - 4095, ~0ull, &c)) << "a size that would wrap";
    // The last page below the limit is handed out, nothing beyond it.
    VfioIovaSpace tight(4096);
    uint64_t all = 0, more = 0;
    ASSERT_TRUE(tight.Allocate((1u << 28) - 0x100000, (1u << 28) - 1, &all));
    EXPECT_EQ(all, 0x100000u);
    EXPECT_FALSE(tight.Allocate(4096, (1u << 28) - 1, &more));
    EXPECT_FALSE(space.Allocate(0, ~0ull, &c));
    // A 32-bit board's range runs up to the MSI window and goes on above it only where the
    // limit allows.
    VfioIovaSpace wide(4096);
    uint64_t low = 0, high = 0;
    ASSERT_TRUE(wide.Allocate(0xFEE00000ull - 0x100000, 0xFFFFFFFFull, &low));
    EXPECT_TRUE(wide.Allocate(4096, 0xFFFFFFFFull, &high));
    EXPECT_GE(high, 0xFF000000ull);
    EXPECT_FALSE(wide.Allocate(0x1000000, 0xFFFFFFFFull, &high)) << "4 GiB reached";
    EXPECT_TRUE(wide.Allocate(0x1000000, 0x1FFFFFFFFull, &high));
    // Where the IOMMU names its valid ranges, a range lies wholly inside one of them.
    VfioIovaSpace ranged(4096);
    ranged.SetValidRanges({{0x100000, 0x1FFFFF}, {0x400000, 0x7FFFFF}});
    uint64_t r1 = 0, r2 = 0, r3 = 0;
    ASSERT_TRUE(ranged.Allocate(0x100000, ~0ull, &r1));
    EXPECT_EQ(r1, 0x100000u);
    ASSERT_TRUE(ranged.Allocate(0x2000, ~0ull, &r2));
    EXPECT_EQ(r2, 0x400000u) << "the first range is full";
    EXPECT_FALSE(ranged.Allocate(0x400000, ~0ull, &r3)) << "larger than what is left";
    EXPECT_TRUE(ranged.Allocate(0x3FE000, ~0ull, &r3));
    EXPECT_EQ(r3, 0x402000u);
    EXPECT_GT(high + 0x1000000, 0x100000000ull);
    EXPECT_LE(high + 0x1000000 - 1, 0x1FFFFFFFFull);
}

}  // namespace
