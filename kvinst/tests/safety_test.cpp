// What an installation run as root must never do: write through a link out of the sysfs
// tree or the store, wait on a FIFO or read without end, widen an INF's permissions,
// leave a copy behind when it fails. And which driver it binds the boards to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "driver_store.h"
#include "kvinst_fixture.h"
#include "pci_binding.h"

namespace {

namespace fs = std::filesystem;
using kvinsttest::Backend;
using kvinsttest::InstallTree;
using kvinsttest::ReadFile;
using kvinsttest::WriteFile;

const char* const kInf =
    "[Linux]\n"
    "Driver = kv_0003\n"
    "[M4K2.DeviceList]\n"
    "%M4K2.Desc% = Install, PCI\\VEN_1FCB&DEV_0003\n";

// Every file below `dir` with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
    }
    return files;
}

TEST(Links, NoWriteLeavesTheSysfsTree) {
    struct Row {
        const char* what;
        const char* link;    // below the board's directory, or "" for the board itself
        const char* target;  // below outside/
        int result;
        int installed;
    };
    const Row rows[] = {
        {"driver_override leads out", "driver_override", "file", 102, 0},
        {"the board's driver leads out", "driver", "driver", 102, 0},
        {"drivers_probe leads out", "../../drivers_probe", "file", 102, 0},
        // A board that cannot be read below the tree is not there: nothing to do.
        {"the board's directory leads out", "", "board", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InstallTree tree(Backend::kBuiltIn);
        const std::string outside = tree.File("outside");
        fs::create_directories(outside + "/driver");
        WriteFile(outside + "/file", "outside\n");
        WriteFile(outside + "/driver/unbind", "outside\n");
        kvinsttest::FakeSysfs board(outside + "/tree");
        board.AddDevice(kvinsttest::Board("0000:03:00.0"));
        fs::rename(outside + "/tree/bus/pci/devices/0000:03:00.0", outside + "/board");
        fs::remove_all(outside + "/tree");

        tree.Sysfs().AddDevice(kvinsttest::Board("0000:03:00.0"));
        const std::string device = tree.Sysfs().Root() + "/bus/pci/devices/0000:03:00.0";
        const std::string at = *row.link ? device + "/" + row.link : device;
        fs::remove_all(at);
        fs::create_symlink(outside + "/" + row.target, at);
        const auto before = Files(outside);

        const std::string inf = tree.File("m4k2.inf");
        WriteFile(inf, kInf);
        int reboot = 0, installed = 0;
        EXPECT_EQ(tree.Install(inf.c_str(), 0, 0, &reboot, &installed).result, row.result)
            << row.what;
        EXPECT_EQ(installed, row.installed) << row.what;
        EXPECT_EQ(Files(outside), before) << row.what;
    }
}

// A FIFO where an attribute is written fails the binding at once.
TEST(Links, AFifoInTheTreeDoesNotHoldTheInstallation) {
    InstallTree tree(Backend::kBuiltIn);
    tree.Sysfs().AddDevice(kvinsttest::Board("0000:03:00.0"));
    const std::string attribute =
        tree.Sysfs().Root() + "/bus/pci/devices/0000:03:00.0/driver_override";
    fs::remove(attribute);
    ASSERT_EQ(mkfifo(attribute.c_str(), 0600), 0);
    const std::string inf = tree.File("m4k2.inf");
    WriteFile(inf, kInf);
    int reboot = 0, installed = 0;
    EXPECT_EQ(tree.Install(inf.c_str(), 0, 0, &reboot, &installed).result, 102);
}

// sysfs links devices into the tree from elsewhere in it; those are followed.
TEST(Links, LinksInsideTheTreeAreFollowed) {
    InstallTree tree(Backend::kBuiltIn);
    kvinsttest::FakeSysfs& sysfs = tree.Sysfs();
    sysfs.AddDevice({"0000:03:00.0", 0x1FCB, 3, 0x1FCB, 3, 1, "other"});
    const std::string devices = sysfs.Root() + "/bus/pci/devices/";
    fs::create_directories(sysfs.Root() + "/devices/pci0000:00");
    fs::rename(devices + "0000:03:00.0", sysfs.Root() + "/devices/pci0000:00/0000:03:00.0");
    // The driver link, seen from the moved directory, now goes one level further up.
    const std::string moved = sysfs.Root() + "/devices/pci0000:00/0000:03:00.0";
    fs::remove(moved + "/driver");
    fs::create_directory_symlink("../../../bus/pci/drivers/other", moved + "/driver");
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:03:00.0",
                                 devices + "0000:03:00.0");
    const std::string inf = tree.File("m4k2.inf");
    WriteFile(inf, kInf);
    int reboot = 0, installed = 0;
    EXPECT_EQ(tree.Install(inf.c_str(), 0, 0, &reboot, &installed).result, 0);
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(ReadFile(moved + "/driver_override"), "kv_0003\n");
    EXPECT_EQ(sysfs.Unbind("other"), "0000:03:00.0\n");
    EXPECT_EQ(sysfs.DriversProbe(), "0000:03:00.0\n");
}

// A link in the store is not one of its copies: not reused, not written through.
TEST(Links, ALinkInTheStoreIsNoCopy) {
    kvinsttest::ScratchDir dir;
    WriteFile(dir.File("a.inf"), "[A]\n");
    WriteFile(dir.File("outside"), "[A]\n");
    fs::create_directories(dir.File("store"));
    fs::create_symlink(dir.File("outside"), dir.File("store/oem0.inf"));
    std::string copy;
    ASSERT_EQ(CopyIntoStore(dir.File("store"), dir.File("a.inf"), SIZE_MAX, &copy), 0);
    EXPECT_EQ(copy, dir.File("store/oem1.inf"));
    EXPECT_EQ(ReadFile(dir.File("outside")), "[A]\n");
    EXPECT_TRUE(fs::is_symlink(dir.File("store/oem0.inf")));
}

// Inputs that are no INF file are refused at once, whatever they are.
TEST(Inputs, OnlyRegularFilesOfAnINFsSize) {
    InstallTree tree(Backend::kBuiltIn);
    const std::string fifo = tree.File("fifo.inf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = tree.File("large.inf");
    WriteFile(large, std::string(kInf) + std::string((1u << 20) + 1, ';'));
    fs::create_directories(tree.File("dir.inf"));
    for (const std::string& input : {std::string("/dev/zero"), fifo, large, tree.File("dir.inf")}) {
        int reboot = 0, installed = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(tree.Install(input.c_str(), 0, 0, &reboot, &installed).result, 12) << input;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << input;
    }
    EXPECT_FALSE(fs::exists(tree.Store() + "/oem0.inf"));
}

TEST(Store, ACopyKeepsThePermissionBitsOfTheINF) {
    for (const mode_t mode : {0600, 0640, 0444, 0664}) {
        kvinsttest::ScratchDir dir;
        WriteFile(dir.File("a.inf"), "[A]\n");
        ASSERT_EQ(chmod(dir.File("a.inf").c_str(), mode), 0);
        std::string copy;
        ASSERT_EQ(CopyIntoStore(dir.File("store"), dir.File("a.inf"), SIZE_MAX, &copy), 0);
        struct stat st {};
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

// A store whose copy's name would not fit the destination buffer: the copy fails, and
// neither the copy nor its temporary file stays.
TEST(Store, APathOverTheLimitLeavesNothingBehind) {
    InstallTree tree(Backend::kBuiltIn);
    tree.Sysfs().AddDevice(kvinsttest::Board("0000:03:00.0"));
    const std::string store = tree.File(std::string(150, 's') + "/" + std::string(150, 't'));
    kvinsttest::ScopedEnv env("KVINST_STORE", store);
    const std::string inf = tree.File("m4k2.inf");
    WriteFile(inf, kInf);
    int reboot = 0, installed = 0;
    EXPECT_EQ(tree.Install(inf.c_str(), 0, 0, &reboot, &installed).result, 101);
    ASSERT_TRUE(fs::is_directory(store));
    EXPECT_TRUE(fs::is_empty(store));
    EXPECT_EQ(tree.Sysfs().DeviceFile("0000:03:00.0", "driver_override"), "(null)\n");
}

TEST(Store, AStoreNameWithAControlCharacterIsRefused) {
    InstallTree tree(Backend::kBuiltIn);
    kvinsttest::ScopedEnv env("KVINST_STORE", tree.File("store\nx"));
    const std::string inf = tree.File("m4k2.inf");
    WriteFile(inf, kInf);
    int reboot = 0, installed = 0;
    EXPECT_EQ(tree.Install(inf.c_str(), 0, 0, &reboot, &installed).result, 101);
    EXPECT_FALSE(fs::exists(tree.File("store\nx")));
}

// The INF names its drivers, the preferred first: the first that is loaded, else the
// first whose module the running kernel has, else the first.
TEST(Driver, ChosenFromTheINFByWhatIsLoadedAndInstalled) {
    struct Row {
        const char* what;
        std::vector<std::string> loaded;
        const char* modulesDep;
        const char* chosen;
        const char* why;
    };
    const Row rows[] = {
        {"board driver loaded", {"kv_0003", "vfio-pci"}, "", "kv_0003", "loaded"},
        {"only vfio-pci loaded", {"vfio-pci"}, "extra/kv_0003.ko:\n", "vfio-pci", "loaded"},
        {"none loaded, board driver installed",
         {},
         "kernel/drivers/vfio/pci/vfio-pci.ko.xz: kernel/drivers/vfio/vfio.ko.xz\n"
         "updates/kv-0003.ko:\n",
         "kv_0003",
         "installed, not loaded"},
        {"none loaded, only vfio-pci installed",
         {},
         "kernel/drivers/vfio/pci/vfio-pci.ko.xz: kernel/drivers/vfio/vfio.ko.xz\n",
         "vfio-pci",
         "installed, not loaded"},
        {"nothing at all",
         {},
         "kernel/drivers/net/e1000.ko:\n",
         "kv_0003",
         "neither loaded nor installed"},
    };
    for (const Row& row : rows) {
        kvinsttest::ScratchDir dir;
        kvinsttest::FakeSysfs sysfs(dir.File("sys"));
        for (const std::string& d : row.loaded) sysfs.AddDriver(d);
        fs::create_directories(dir.File("modules"));
        WriteFile(dir.File("modules/modules.dep"), row.modulesDep);
        std::string why;
        EXPECT_EQ(ChooseDriver({"kv_0003", "vfio-pci"}, sysfs.Root(), dir.File("modules"), &why),
                  row.chosen)
            << row.what;
        EXPECT_EQ(why, row.why) << row.what;
    }
}

// With vfio-pci the debug log tells each board's IOMMU group, or that it has none.
TEST(Driver, VfioBoardsWithTheirIommuGroupInTheLog) {
    InstallTree tree(Backend::kBuiltIn);
    kvinsttest::FakeSysfs& sysfs = tree.Sysfs();
    sysfs.AddDevice(kvinsttest::Board("0000:03:00.0"));
    sysfs.AddDevice(kvinsttest::Board("0000:04:00.0"));
    sysfs.AddDriver("vfio-pci");
    fs::create_directories(sysfs.Root() + "/kernel/iommu_groups/12");
    fs::create_directory_symlink("../../../../kernel/iommu_groups/12",
                                 sysfs.Root() + "/bus/pci/devices/0000:03:00.0/iommu_group");
    const std::string inf = tree.File("m4k2.inf");
    WriteFile(inf,
              "[Linux]\nDriver = kv_0003, vfio-pci\n[M4K2.DeviceList]\n"
              "%M4K2.Desc% = Install, PCI\\VEN_1FCB&DEV_0003\n");
    int reboot = 0, installed = 0;
    const InstallTree::Run run = tree.Install(inf.c_str(), 0, 1, &reboot, &installed);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(sysfs.DeviceFile("0000:03:00.0", "driver_override"), "vfio-pci\n");
    EXPECT_NE(run.log.find("    Driver : vfio-pci (loaded)\n"
                           "    Board 0000:03:00.0 : driver none, IOMMU group 12\n"
                           "    Board 0000:04:00.0 : driver none, IOMMU group none\n"
                           "    (vfio-pci drives a board only in an IOMMU group: turn the IOMMU "
                           "on)\n"),
              std::string::npos)
        << run.log;
}

}  // namespace
