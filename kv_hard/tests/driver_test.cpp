// Library frame and driver service control: initialisation, the 255 of an
// uninitialised library, kernel-module stand-ins for the driver service, the driver
// connection and its version queries, messages and the interlocked counters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "kv_hard.h"
#include "test_support.h"

namespace kvhtest {
namespace {

TEST(NotInitialised, EveryDriverCallGives255) {
    // Forces the uninitialised state, whatever ran earlier in this process.
    kvH_CloseDriverLib();
    int32_t flag = 0, major = 0, minor = 0;
    uint16_t word = 0;
    uint8_t byte = 0;
    uint32_t count = 0;
    KVH_HANDLE handle = nullptr;
    void* mapped = nullptr;
    // The lambdas capture the outputs by reference, so a call that wrote to one despite its
    // refusal would show in the checks after the loop.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"DriverStart", [] { return kvH_DriverStart("KV_HARD"); }},
        {"DriverInstall", [] { return kvH_DriverInstall("/tmp", "KV_HARD"); }},
        {"DriverIsStarted", [&] { return kvH_DriverIsStarted("KV_HARD", &flag); }},
        {"DriverLoad", [] { return kvH_DriverLoad("KV_HARD"); }},
        {"DriverVersion", [&] { return kvH_DriverVersion(&major, &minor); }},
        {"GetErrorText", [] { return kvH_GetErrorText(0, nullptr, 0, 0); }},
        {"GetSystemPageSize", [] { return kvH_GetSystemPageSize(); }},
        {"PCIReadConfigWord", [&] { return kvH_PCIReadConfigWord(0, 0, &word); }},
        {"InPortByte", [&] { return kvH_InPortByte(0x80, &byte); }},
        {"NumOfFreePages", [&] { return kvH_NumOfFreePages(&count); }},
        {"LockMemory", [&] { return kvH_LockMemory(&count, 4, &handle); }},
        {"GetMappedAddress", [&] { return kvH_GetMappedAddress(0, 0, 0, 0, 4096, &mapped); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), KVH_NOT_INITIALISED) << name;
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(handle, nullptr);
    volatile int32_t counter = 5;
    EXPECT_EQ(kvH_InterlockedIncrement(&counter), 6);  // needs no initialisation
    // Closing a library that is not initialised also succeeds.
    EXPECT_EQ(kvH_CloseDriverLib(), 0);
}

using Driver = HardTest;

TEST_F(Driver, SecondInitialisationKeepsTheFirstObject) {
    sysfs_.AddDevice(0, 2, 0, 0x10EE, 0x7038);
    TempDir other;
    // This second tree has a device directory but no devices. If the second initialisation
    // switched to it, the read below would find nothing.
    MakeDirs(other / "bus/pci/devices");
    setenv("KVH_SYSFS", other.path().c_str(), 1);
    EXPECT_EQ(kvH_InitDriverLib(), 0);
    uint16_t identity = 0;
    // Location 0010h is bus 0, device 2 (10h >> 3), function 0, the device added above; register 0
    // holds its vendor id.
    EXPECT_EQ(kvH_PCIReadConfigWord(0x0010, 0, &identity), 0);  // still the first tree
    EXPECT_EQ(identity, 0x10EE);
}

TEST_F(Driver, PageSizeIsTheSystems) {
    EXPECT_EQ(kvH_GetSystemPageSize(), static_cast<int32_t>(sysconf(_SC_PAGESIZE)));
}

TEST_F(Driver, InstallAppendsSysOnlyWhenMissing) {
    struct Row {
        const char* name;
        const char* image;   // file name in the modules directory
        const char* module;  // name of the autoload entry and the module
    };
    const Row rows[] = {
        {"KV_TEST", "KV_TEST.SYS", "KV_TEST"},
        {"kv_lower.sys", "kv_lower.sys", "kv_lower"},
        {"Kv_Mixed.SyS", "Kv_Mixed.SyS", "Kv_Mixed"},
    };
    const std::string dir = modulesDir_;
    for (const Row& row : rows) {
        WriteFile(dir + "/" + row.image, "module");
        ASSERT_EQ(kvH_DriverInstall((dir + "/").c_str(), row.name), 0) << row.name;
        const std::string entry = ReadFile(tmp_ / "modules-load.d/" + row.module + ".conf");
        EXPECT_EQ(entry, "# image: " + dir + "/" + row.module + ".ko\n" + row.module + "\n")
            << row.name;
        EXPECT_EQ(ReadFile(dir + "/" + row.module + ".ko"), "module") << row.name;
        int32_t installed = 0;
        EXPECT_EQ(kvH_DriverIsInstalled(row.name, &installed), 0);
        EXPECT_EQ(installed, 1) << row.name;
    }
}

TEST_F(Driver, InstallingAnInstalledDriverChangesNothing) {
    const std::string entry = tmp_ / "modules-load.d/KV_TEST.conf";
    WriteFile(entry, "# image: /elsewhere/KV_TEST.SYS\nKV_TEST\n");
    WriteFile(modulesDir_ + "/KV_TEST.SYS", "module");
    EXPECT_EQ(kvH_DriverInstall(modulesDir_.c_str(), "KV_TEST"), 0);
    EXPECT_EQ(ReadFile(entry), "# image: /elsewhere/KV_TEST.SYS\nKV_TEST\n");
}

TEST_F(Driver, InstallRefusesAMissingModuleFileAndBadNames) {
    EXPECT_EQ(kvH_DriverInstall(modulesDir_.c_str(), "KV_ABSENT"), ENOENT);
    EXPECT_FALSE(Exists(tmp_ / "modules-load.d/KV_ABSENT.conf"));
    // A name that could leave the directory, split a line of the entry or is no module
    // name; a directory with a line break would put a second line into the entry.
    WriteFile(modulesDir_ + "/KV_TEST.SYS", "module");
    for (const char* name : {"../KV_ESCAPE", "", ".SYS", "..", "KV_TEST\nevil", "KV\tTEST",
                             "KV.TEST", "KV TEST", "KV_TEST\x7f"})
        EXPECT_EQ(kvH_DriverInstall(modulesDir_.c_str(), name), EINVAL) << name;
    EXPECT_EQ(kvH_DriverInstall((modulesDir_ + "\nevil").c_str(), "KV_TEST"), EINVAL);
    EXPECT_EQ(kvH_DriverInstall(nullptr, "KV_TEST"), KVH_ERR_NULL);
    EXPECT_EQ(ReadFile(tmp_ / "modules-load.d/KV_TEST.conf"), "");
    EXPECT_FALSE(Exists(tmp_ / "modules-load.d/KV_TEST.conf"));
}

// The boot-time loader reads the names in the autoload entries and finds each module
// through the index of the modules tree; modprobe's own lookup shows what it would load.
TEST_F(Driver, TheBootTimeLoaderFindsAnInstalledDriver) {
    if (access("/usr/sbin/modprobe", X_OK) != 0 && access("/sbin/modprobe", X_OK) != 0)
        GTEST_SKIP() << "modprobe (package kmod) is not installed";
    WriteFile(modulesDir_ + "/KV_TEST.SYS", "module");
    ASSERT_EQ(kvH_DriverInstall(modulesDir_.c_str(), "KV_TEST"), 0);
    const RunResult run =
        RunProgram({"/bin/sh", "-c",
                    "PATH=/usr/sbin:/sbin:$PATH; for m in $(grep -v '^[#;]' " +
                        (tmp_ / "modules-load.d/KV_TEST.conf") + "); do modprobe -d " +
                        tmp_.path() + " -S " + kFakeRelease + " --show-depends $m; done"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "insmod " + modulesDir_ + "/KV_TEST.ko \n");

    // Deinstalling takes the module out of the tree and the index again.
    ASSERT_EQ(kvH_DriverDeinstall(nullptr, "KV_TEST"), 0);
    EXPECT_FALSE(Exists(modulesDir_ + "/KV_TEST.ko"));
    EXPECT_EQ(ReadFile(tmp_.path() + "/lib/modules/" + kFakeRelease + "/modules.dep"), "");
}

TEST_F(Driver, IsStartedForAMissingModuleLeavesTheFlag) {
    // Several presets are needed: with 0 alone, an untouched flag would look the same as a written
    // "not started".
    for (int32_t preset : {0, 1, 7}) {
        int32_t flag = preset;
        EXPECT_EQ(kvH_DriverIsStarted("KV_MISSING", &flag), 0);
        EXPECT_EQ(flag, preset);
    }
    // Unlike the started query, this one does write its answer for a missing module, so the preset
    // 9 has to become 0.
    int32_t installed = 9;
    EXPECT_EQ(kvH_DriverIsInstalled("KV_MISSING", &installed), 0);
    EXPECT_EQ(installed, 0);
}

TEST_F(Driver, ServiceLifecycleGoesThroughTheModuleSeam) {
    WriteFile(modulesDir_ + "/KV_TEST.SYS", "module");
    EXPECT_EQ(kvH_DriverStart("KV_TEST"), ENOENT);  // not installed
    ASSERT_EQ(kvH_DriverInstall(modulesDir_.c_str(), "KV_TEST"), 0);
    int32_t started = 5;
    EXPECT_EQ(kvH_DriverIsStarted("KV_TEST", &started), 0);
    EXPECT_EQ(started, 0);

    EXPECT_EQ(kvH_DriverStart("KV_TEST"), 0);
    EXPECT_EQ(kvH_DriverStart("KV_TEST"), 0);  // already running: no second load
    ASSERT_EQ(modules_.loads, std::vector<std::string>{modulesDir_ + "/KV_TEST.ko"});
    EXPECT_EQ(kvH_DriverIsStarted("KV_TEST", &started), 0);
    EXPECT_EQ(started, 1);

    EXPECT_EQ(kvH_DriverStop("KV_TEST"), 0);
    EXPECT_EQ(kvH_DriverStop("KV_TEST"), 0);  // not running: nothing to do
    EXPECT_EQ(modules_.unloads, std::vector<std::string>{"KV_TEST"});
    EXPECT_EQ(kvH_DriverIsStarted("KV_TEST", &started), 0);
    EXPECT_EQ(started, 0);

    EXPECT_EQ(kvH_DriverDeinstall(nullptr, "KV_TEST"), 0);
    int32_t installed = 1;
    EXPECT_EQ(kvH_DriverIsInstalled("KV_TEST", &installed), 0);
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(kvH_DriverDeinstall(nullptr, "KV_TEST"), 0);  // not installed
}

TEST_F(Driver, VersionQueriesNeedTheConnection) {
    int32_t major = 11, minor = 12;
    EXPECT_EQ(kvH_DriverVersion(&major, &minor), KVH_ERR_NO_DEVICE);
    EXPECT_EQ(kvH_DLLVersionNeeded(&major, &minor), KVH_ERR_NO_DEVICE);
    EXPECT_EQ(kvH_DriverLoad("KV_HARD"), ENOENT);  // no device file

    // A module file and a device: loading installs, starts and opens it. A regular file
    // stands in for the device and refuses the request like a device without it.
    WriteFile(modulesDir_ + "/KV_HARD.SYS", "module");
    WriteFile(tmp_ / "dev/KV_HARD", "");
    EXPECT_EQ(kvH_DriverLoad("KV_HARD"), 0);
    EXPECT_TRUE(Exists(tmp_ / "modules-load.d/KV_HARD.conf"));
    EXPECT_TRUE(Exists(tmp_ / "sys/module/KV_HARD"));
    EXPECT_EQ(kvH_DriverVersion(&major, &minor), ENOTTY);
    EXPECT_EQ(major, 11);
    EXPECT_EQ(minor, 12);

    EXPECT_EQ(kvH_DriverUnload("KV_HARD"), 0);
    EXPECT_EQ(kvH_DriverVersion(&major, &minor), KVH_ERR_NO_DEVICE);
}

TEST_F(Driver, InitialisationOpensAnExistingDriver) {
    // The file has to exist before Reinit, as the device is looked for during initialisation. No
    // module file is written here: opening a device that is already there does not need one.
    WriteFile(tmp_ / "dev/KV_HARD", "");
    Reinit();
    int32_t major = 0, minor = 0;
    EXPECT_EQ(kvH_DriverVersion(&major, &minor), ENOTTY);  // reached the device
}

TEST_F(Driver, ErrorTextAndMessageGoToStandardError) {
    // Capturing starts before both calls, because their output is compared as one text, in order.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvH_GetErrorText(5, nullptr, 0, 0), KVH_ERR_NOT_OFFERED);
    EXPECT_EQ(kvH_Message("Board missing", "kvtest"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kvH_GetErrorText: Not yet implemented\nkvtest: Board missing\n");
}

TEST(Interlocked, CountsFromManyThreadsWithoutLoss) {
    volatile int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) kvH_InterlockedIncrement(&counter);
            for (int i = 0; i < 10000; ++i) kvH_InterlockedDecrement(&counter);
        });
    }
    // All threads must have finished before the total is read.
    for (auto& t : threads) t.join();
    // Each thread adds 20000 and takes away 10000, so four leave 4 × 10000 = 40000. An update lost
    // between threads would shift the total.
    EXPECT_EQ(counter, 40000);
    // The result is the value after the decrement, not before it.
    EXPECT_EQ(kvH_InterlockedDecrement(&counter), 39999);
}

}  // namespace
}  // namespace kvhtest
