// The kvhard command as a user runs it: on a fake sysfs tree, and on this machine's own
// PCI devices with and without the rights.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "test_support.h"

namespace kvhtest {
namespace {

// `args` holds only what a user types after the command name; the program path goes in front. The
// two directory settings are added after the caller's entries, so a test passes only what it
// needs, such as KVH_SYSFS.
RunResult Kvhard(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 bool asNobody = false) {
    std::vector<std::string> argv = {KVH_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> fullEnv = env;
    // No driver files of this machine are looked at.
    fullEnv.push_back("KVH_MODULES_DIR=/nonexistent");
    fullEnv.push_back("KVH_MODULES_LOAD_DIR=/nonexistent");
    return RunProgram(argv, fullEnv, asNobody);
}

TEST(Kvhard, WrongArgumentsSayWhatIsWrongAndExitWith2) {
    struct Row {
        std::vector<std::string> args;
        const char* reason;  // the first line on standard error
    };
    // The read and find rows that are refused for their arguments get that far only after main has
    // started the access library, because Read and Find check their own arguments. A library that
    // does not start would give exit status 1 in those rows instead of 2.
    const Row rows[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"read"}, "read needs a location and a register"},
        {{"read", "00:03.0"}, "read needs a location and a register"},
        {{"read", "zz:03.0", "0"}, "bad location zz:03.0 (want bus:device.function, e.g. 00:03.0)"},
        {{"read", "00:40.0", "0"}, "device number 64 of 00:40.0 is above 1f"},
        {{"read", "00:03.9", "0"}, "function number of 00:03.9 is above 7"},
        {{"read", "0001:00:03.0", "0"}, "PCI domain 0001 cannot be reached (only 0000)"},
        {{"read", "x:00:03.0", "0"}, "bad PCI domain in x:00:03.0"},
        {{"read", "00:03.0", "10000"}, "bad register 10000 (hexadecimal, at most ffff)"},
        {{"read", "00:03.0", "0", "qword"}, "bad width qword (byte, word or dword)"},
        {{"read", "00:03.0", "0", "word", "x"},
         "read takes at most a location, a register and a width"},
        {{"find", "10ee"}, "find needs a vendor and a device id"},
        {{"find", "10ee", "x"}, "bad device id x (hexadecimal, at most ffff)"},
        {{"find", "10eee", "7038"}, "bad vendor id 10eee (hexadecimal, at most ffff)"},
        {{"find", "10ee", "7038", "-1"}, "bad index -1 (hexadecimal, at most ffff)"},
    };
    for (const Row& row : rows) {
        const RunResult r = Kvhard(row.args);
        const std::string what = testing::PrintToString(row.args);
        EXPECT_EQ(r.exitCode, 2) << what;
        // Only the text before the first newline is compared, since the usage text follows the
        // reason on the same stream.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("kvhard: ") + row.reason) << what;
        EXPECT_NE(r.err.find("usage: kvhard"), std::string::npos) << what;
        EXPECT_EQ(r.out, "") << what;
    }
    // Help that was asked for goes to standard output with status 0; the same text after a mistake
    // goes to standard error with status 2.
    const RunResult help = Kvhard({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kvhard"), std::string::npos);
    EXPECT_NE(help.out.find("exit status: 0 success, 1 failure (list: a device could not be read), "
                            "2 wrong arguments"),
              std::string::npos);
    const RunResult version = Kvhard({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // KVH_PACKAGE_VERSION has to be a string literal, as the compiler joins it with its
    // neighbours. It must equal the KVHARD_VERSION the tool prints.
    EXPECT_EQ(version.out, "kvhard " KVH_PACKAGE_VERSION "\n");
}

TEST(Kvhard, ListsAndReadsAFakeTree) {
    TempDir tmp;
    FakeSysfs sysfs(tmp / "sys");
    // The devices are added out of order on purpose. The list counts location numbers upwards, so
    // 00:02.1 (0x0011) must come before 00:03.0 (0x0018) and 01:00.0 (0x0100).
    sysfs.AddDevice(1, 0, 0, 0x10EE, 0x7038);
    sysfs.AddDevice(0, 3, 0, 0x10EE, 0x7038);
    sysfs.AddDevice(0, 2, 1, 0x8086, 0x1234);
    const std::vector<std::string> env = {"KVH_SYSFS=" + sysfs.root()};

    const RunResult list = Kvhard({"list"}, env);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // Class code: bytes 9-11 of the numbered fake space.
    EXPECT_EQ(list.out,
              "00:02.1 8086:1234 class 0b0a09\n"
              "00:03.0 10ee:7038 class 0b0a09\n"
              "01:00.0 10ee:7038 class 0b0a09\n");

    // No width is given, so this is a word read. Register 2 is the upper half of the first dword,
    // 0x703810ee, and holds the device id.
    const RunResult word = Kvhard({"read", "00:03.0", "2"}, env);
    EXPECT_EQ(word.exitCode, 0);
    EXPECT_EQ(word.out, "0x7038\n");
    // The register is hexadecimal: bytes 44, 45, 46 and 47 hold their own numbers, and the lowest
    // address is the least significant byte.
    EXPECT_EQ(Kvhard({"read", "01:00.0", "44", "dword"}, env).out, "0x47464544\n");
    // The index counts from 0, so 1 asks for the second of the two 10ee:7038 devices.
    EXPECT_EQ(Kvhard({"find", "10ee", "7038", "1"}, env).out, "01:00.0\n");
    // The address as lspci -D and sysfs write it.
    EXPECT_EQ(Kvhard({"read", "0000:00:03.0", "2"}, env).out, "0x7038\n");

    const RunResult absent = Kvhard({"read", "00:04.0", "0"}, env);
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_NE(absent.err.find("no such device"), std::string::npos);
    // Register 1 is a valid number but not aligned for a word. The parser accepts it and the
    // library refuses it, hence status 1 and not 2.
    const RunResult odd = Kvhard({"read", "00:03.0", "1"}, env);
    EXPECT_EQ(odd.exitCode, 1);
    EXPECT_NE(odd.err.find("bad register number"), std::string::npos);
}

// A device that cannot be read is named on standard error; the list goes on past it.
TEST(Kvhard, ListGoesOnPastAnUnreadableDevice) {
    TempDir tmp;
    FakeSysfs sysfs(tmp / "sys");
    sysfs.AddDevice(0, 3, 0, 0x10EE, 0x7038);
    // Four bytes hold both ids, so the read at register 0 works and the one at register 8 fails.
    // The device has the lowest location of the three, so a list that stopped at the first failure
    // would print nothing.
    sysfs.AddDevice(0, 2, 0, 0x8086, 0x1234, 4);  // too short for the class word
    sysfs.AddDevice(0, 4, 0, 0x8086, 0x5678);
    const RunResult list = Kvhard({"list"}, {"KVH_SYSFS=" + sysfs.root()});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.out,
              "00:03.0 10ee:7038 class 0b0a09\n"
              "00:04.0 8086:5678 class 0b0a09\n");
    EXPECT_EQ(list.err, "kvhard: reading 00:02.0: bad register number\n");
}

// Locations of this machine's devices in the form the tool prints, so "0000:00:1f.3" becomes
// "00:1f.3". Empty when the directory cannot be opened.
std::set<std::string> MachineDevices() {
    std::set<std::string> names;
    DIR* d = opendir("/sys/bus/pci/devices");
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Searching backwards from position 0 matches only at the start of the name. This drops
        // "." and ".." as well as devices in other domains, which the tool cannot address.
        if (n.rfind("0000:", 0) == 0) names.insert(n.substr(5));
    }
    closedir(d);
    return names;
}

TEST(Kvhard, ListsThisMachineAndSaysWhenItLacksRights) {
    const auto devices = MachineDevices();
    if (devices.empty()) GTEST_SKIP() << "no PCI devices in /sys";
    const std::string first = *devices.begin();
    // sysfs writes the vendor id as 0x, four digits and a newline, just as the tool prints a word,
    // so the two texts can be compared directly.
    const std::string vendor = ReadFile("/sys/bus/pci/devices/0000:" + first + "/vendor");

    // The list and the ids need only registers below 64, so both runs must succeed with the same
    // output.
    for (bool asNobody : {false, true}) {
        const RunResult list = Kvhard({"list"}, {}, asNobody);
        EXPECT_EQ(list.exitCode, 0) << list.err;
        std::set<std::string> listed;
        // Takes the first seven characters of each line, the length of "00:03.0". A last line
        // without a newline moves `pos` to the end and so still ends the loop.
        for (size_t pos = 0; pos < list.out.size();) {
            const size_t end = list.out.find('\n', pos);
            listed.insert(list.out.substr(pos, 7));
            pos = end == std::string::npos ? list.out.size() : end + 1;
        }
        EXPECT_EQ(listed, devices) << (asNobody ? "as nobody" : "as root");
        const RunResult id = Kvhard({"read", first, "0"}, {}, asNobody);
        EXPECT_EQ(id.exitCode, 0);
        EXPECT_EQ(id.out, vendor);  // "0x8086\n" in both
    }

    // The space beyond 64 bytes is for root only.
    struct stat st {};
    ASSERT_EQ(stat(("/sys/bus/pci/devices/0000:" + first + "/config").c_str(), &st), 0);
    if (st.st_size <= 64) return;
    // Register 40 is hexadecimal, so this is byte 64, the first one beyond the part open to
    // everybody.
    const RunResult refused = Kvhard({"read", first, "40"}, {}, true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("permission denied; this needs root"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
    // The successful read can be expected only when the test itself runs as root.
    if (geteuid() == 0) {
        EXPECT_EQ(Kvhard({"read", first, "40"}).exitCode, 0);
    }
}

}  // namespace
}  // namespace kvhtest
