// Links planted at every path the library writes below the trees it is given: nothing
// outside the trees changes, and what is written stays inside them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "kv_hard.h"
#include "test_support.h"

namespace kvhtest {
namespace {

class Links : public HardTest {
protected:
    // Every file below <tmp>/outside with its bytes.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> files;
        DIR* d = opendir((tmp_ / "outside").c_str());
        if (!d) return files;
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') files[e->d_name] = ReadFile(tmp_ / "outside/" + e->d_name);
        }
        closedir(d);
        return files;
    }

    void Plant(const std::string& target, const std::string& link) {
        MakeDirs(link.substr(0, link.rfind('/')));
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    }
};

TEST_F(Links, NothingOutsideTheTreesIsWritten) {
    MakeDirs(tmp_ / "outside");
    WriteFile(tmp_ / "outside/config", std::string(256, 'o'));
    WriteFile(tmp_ / "outside/file", "outside");
    MakeDirs(tmp_ / "outside-device");
    WriteFile(tmp_ / "outside-device/config", std::string(256, 'd'));
    const std::string devices = tmp_ / "sys/bus/pci/devices/";

    // A device whose config is a link out of the tree, one whose directory is, one by an
    // absolute link; and a device linked the way sysfs links them, inside the tree.
    Plant(tmp_ / "outside/config", devices + "0000:00:02.0/config");
    Plant("../../../../outside-device", devices + "0000:00:03.0");
    Plant(tmp_ / "outside-device", devices + "0000:00:04.0");
    sysfs_.AddDevice(0, 5, 0, 0x10EE, 0x7038);
    MakeDirs(tmp_ / "sys/devices/pci0000:00");
    ASSERT_EQ(rename((devices + "0000:00:05.0").c_str(),
                     (tmp_ / "sys/devices/pci0000:00/0000:00:05.0").c_str()),
              0);
    Plant("../../../devices/pci0000:00/0000:00:05.0", devices + "0000:00:05.0");

    struct Row {
        uint16_t location;
        int result;
    };
    const Row rows[] = {{0x0010, EXDEV}, {0x0018, EXDEV}, {0x0020, EXDEV}, {0x0028, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(kvH_PCIWriteConfigDword(row.location, 0x40, 0x11223344), row.result)
            << std::hex << row.location;
        uint8_t value = 0;
        EXPECT_EQ(kvH_PCIReadConfigByte(row.location, 0x40, &value), row.result);
    }
    EXPECT_EQ(ReadFile(tmp_ / "sys/devices/pci0000:00/0000:00:05.0/config").substr(0x40, 4),
              "\x44\x33\x22\x11");
    EXPECT_EQ(ReadFile(tmp_ / "outside-device/config"), std::string(256, 'd'));

    // The module file and the autoload entry: a link where the copy goes and at the
    // temporary name an older version used are replaced or left alone, not written
    // through.
    WriteFile(modulesDir_ + "/KV_TEST.SYS", "module");
    Plant(tmp_ / "outside/file", modulesDir_ + "/KV_TEST.ko");
    Plant(tmp_ / "outside/file", tmp_ / "modules-load.d/KV_TEST.conf.tmp");
    ASSERT_EQ(kvH_DriverInstall(modulesDir_.c_str(), "KV_TEST"), 0);
    EXPECT_EQ(ReadFile(modulesDir_ + "/KV_TEST.ko"), "module");
    char target[256];
    EXPECT_EQ(readlink((modulesDir_ + "/KV_TEST.ko").c_str(), target, sizeof target), -1);

    EXPECT_EQ(Outside(), (std::map<std::string, std::string>{{"config", std::string(256, 'o')},
                                                             {"file", "outside"}}));
}

TEST_F(Links, AFifoInTheTreeDoesNotHoldTheCall) {
    MakeDirs(tmp_ / "sys/bus/pci/devices/0000:00:02.0");
    ASSERT_EQ(mkfifo((tmp_ / "sys/bus/pci/devices/0000:00:02.0/config").c_str(), 0600), 0);
    uint8_t value = 0;
    EXPECT_EQ(kvH_PCIReadConfigByte(0x0010, 0, &value), EINVAL);
    EXPECT_EQ(kvH_PCIWriteConfigByte(0x0010, 0, 1), ENXIO);  // no reader
}

TEST_F(Links, AnEntryThatIsALinkIsNotFollowedByDeinstall) {
    MakeDirs(tmp_ / "outside");
    WriteFile(tmp_ / "outside/KV_TEST.conf", "# image: /x\nKV_TEST\n");
    Plant(tmp_ / "outside/KV_TEST.conf", tmp_ / "modules-load.d/KV_TEST.conf");
    EXPECT_EQ(kvH_DriverDeinstall(nullptr, "KV_TEST"), 0);
    EXPECT_EQ(ReadFile(tmp_ / "outside/KV_TEST.conf"), "# image: /x\nKV_TEST\n");
}

// A relative tree would be chosen by the working directory of the caller.
TEST_F(Links, RelativeTreeVariablesAreRefused) {
    sysfs_.AddDevice(0, 2, 0, 0x10EE, 0x7038);
    WriteFile(modulesDir_ + "/KV_TEST.SYS", "module");
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    struct Row {
        const char* variable;
        const char* value;
    };
    const Row rows[] = {{"KVH_SYSFS", "sys"},
                        {"KVH_MODULES_DIR", "lib/modules/6.1.0-kvtest/extra"},
                        {"KVH_MODULES_LOAD_DIR", "modules-load.d"},
                        {"KVH_DEVMEM", "physmem"},
                        {"KVH_PAGEMAP", "pagemap"},
                        {"KVH_DEV_DIR", "dev"}};
    for (const Row& row : rows) {
        const std::string saved = getenv(row.variable);
        setenv(row.variable, row.value, 1);
        Reinit();
        const std::string variable = row.variable;
        uint8_t value = 0;
        void* mapped = nullptr;
        uint32_t physical = 0;
        if (variable == "KVH_SYSFS") {
            EXPECT_EQ(kvH_PCIReadConfigByte(0x0010, 0, &value), EINVAL);
            EXPECT_EQ(kvH_PCIWriteConfigByte(0x0010, 0x40, 1), EINVAL);
        } else if (variable == "KVH_DEVMEM") {
            EXPECT_EQ(kvH_GetMappedAddress(0, 0, 0, 0, 4096, &mapped), EINVAL);
        } else if (variable == "KVH_PAGEMAP") {
            EXPECT_EQ(kvH_GetPhysicalAddress(&value, &physical), EINVAL);
        } else if (variable == "KVH_DEV_DIR") {
            WriteFile(tmp_ / "dev/KV_HARD", "");
            EXPECT_EQ(kvH_DriverLoad("KV_HARD"), EINVAL);
        } else {
            EXPECT_EQ(kvH_PCIReadConfigByte(0x0010, 0, &value), 0);
            EXPECT_EQ(kvH_DriverInstall(modulesDir_.c_str(), "KV_TEST"), EINVAL) << row.variable;
        }
        setenv(row.variable, saved.c_str(), 1);
    }
    EXPECT_FALSE(Exists(tmp_ / "modules-load.d/KV_TEST.conf"));
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace kvhtest
