// Temporary trees for the installation tests: a copy of libkvinst.so with a chosen back
// end beside it, a fake sysfs tree, a driver store and INF files, all below one scratch
// directory in the build tree that is removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvinst.h"
#include "test_util.h"

namespace kvinsttest {

// A fresh directory below the build tree (where libraries may be mapped executable),
// removed with everything in it by the destructor.
class ScratchDir : public kvtest::TempDir {
public:
    ScratchDir() : kvtest::TempDir(KVINST_SCRATCH_BASE) {}
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
std::vector<std::string> Lines(const std::string& text);

// A PCI device as sysfs shows it.
struct FakePciDevice {
    std::string name;  // bus address, e.g. "0000:03:00.0"
    uint16_t vendor = 0x1FCB;
    uint16_t device = 0x0003;
    uint16_t subsystemVendor = 0x1FCB;
    uint16_t subsystemDevice = 0x0003;
    uint8_t revision = 1;
    std::string driver;  // the driver bound now; "" for none
};

// A board with the simulated machine's ids at `name`, driven by no driver.
inline FakePciDevice Board(std::string name) {
    FakePciDevice d;
    d.name = std::move(name);
    return d;
}

// bus/pci of a sysfs tree: devices with their attributes, the drivers with their unbind
// files, and drivers_probe. The files are plain files, so the test reads back what was
// written to them.
class FakeSysfs {
public:
    explicit FakeSysfs(std::string root);
    const std::string& Root() const { return root_; }
    void AddDevice(const FakePciDevice& device);
    // The driver appears as loaded (its directory exists).
    void AddDriver(const std::string& name);
    std::string DeviceFile(const std::string& device, const std::string& attribute) const;
    std::string DriversProbe() const;
    std::string Unbind(const std::string& driver) const;

private:
    std::string root_;
};

// Standard error of this process written to a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Ends the capture and returns what was written.
    std::string Stop();

private:
    std::string file_;
    int saved_ = -1;
};

// Environment variables set while the object lives, restored afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

enum class Backend { kNone, kBuiltIn, kFakeFull, kFakeNoUpdate, kFakeNoCopy };

// lib/ with copies of libkvinst.so and the chosen back end (as libkvinst_setup.so),
// sysfs/ with bus/pci, store/ for the driver store, modules/ for the kernel's modules
// tree; KVINST_SYSFS, KVINST_STORE and KVINST_MODULES point there while the object lives.
class InstallTree {
public:
    explicit InstallTree(Backend backend);
    ~InstallTree();
    InstallTree(const InstallTree&) = delete;
    InstallTree& operator=(const InstallTree&) = delete;

    std::string Path() const { return dir_.Path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    std::string Library() const { return dir_.File("lib/libkvinst.so"); }
    std::string BackendFile() const { return dir_.File("lib/libkvinst_setup.so"); }
    std::string Store() const { return dir_.File("store"); }
    std::string Modules() const { return dir_.File("modules"); }
    FakeSysfs& Sysfs() { return sysfs_; }

    // InstallWDMDriver of the copy in lib/.
    decltype(&InstallWDMDriver) Function();

    struct Run {
        int result = -99;
        std::string log;  // the debug log (standard error)
    };
    // Calls the copy's InstallWDMDriver; with `debug` the log is captured.
    Run Install(const char* inf, int justReportOS, int debug, int* reboot, int* installed);

    // Calls recorded by a fake back end (its calls.txt).
    std::vector<std::string> BackendCalls() const;

private:
    ScratchDir dir_;
    FakeSysfs sysfs_;
    ScopedEnv sysfsEnv_;
    ScopedEnv storeEnv_;
    ScopedEnv modulesEnv_;
    void* library_ = nullptr;
};

// Whether the file is mapped in this process now.
bool IsLoaded(const std::string& path);

// The "Running under" line of this machine's kernel.
std::string RunningUnderLine();

}  // namespace kvinsttest
