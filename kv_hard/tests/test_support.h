// What the kv_hard tests share: temporary directories, a fake sysfs tree, a fake module
// seam, a fake configuration-port device, a fixture that initialises the library in a
// private world of such fakes, and a way to run a check without root's rights.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvh/memory.h"
#include "kvh/module_control.h"
#include "kvh/port_io.h"
#include "test_util.h"

namespace kvhtest {

// The tests' scratch directory, with the names these tests use; readable by the unprivileged
// user the rights tests become.
class TempDir : public kvtest::TempDir {
public:
    TempDir();
    const std::string& path() const { return Path(); }
    std::string operator/(const std::string& name) const { return File(name); }
};

void MakeDirs(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// PCI devices under <root>/bus/pci/devices.
class FakeSysfs {
public:
    explicit FakeSysfs(std::string root) : root_(std::move(root)) {}
    // A device with its identity at offset 0 and the other bytes numbered 0, 1, 2, ...
    std::string AddDevice(int bus, int device, int function, uint16_t vendorId, uint16_t deviceId,
                          size_t size = 256);
    std::string ConfigPath(int bus, int device, int function) const;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Loads by creating <sysfs>/module/<name>; records what it was asked.
class FakeModuleControl final : public kvh::ModuleControl {
public:
    explicit FakeModuleControl(std::string sysfsRoot) : sysfs_(std::move(sysfsRoot)) {}
    int Load(const std::string& imagePath) override;
    int Unload(const std::string& module) override;

    std::vector<std::string> loads, unloads;

private:
    std::string sysfs_;
};

// PCI configuration spaces behind configuration mechanisms 1 and 2 on ports.
class FakeConfigPorts final : public kvh::PortIo {
public:
    int In(uint16_t port, int width, uint32_t* value) override;
    int Out(uint16_t port, int width, uint32_t value) override;

    void AddDevice(uint16_t location, uint32_t identity);
    std::array<uint8_t, 256>& Space(uint16_t location) { return spaces[location]; }

    std::map<uint16_t, std::array<uint8_t, 256>> spaces;
    std::set<int> busesLookedAt;
    std::vector<std::pair<uint16_t, uint32_t>> outputs;  // port, value
    std::vector<uint16_t> inputs;
    int refuse = 0;  // errno given for every access when set

private:
    // The device and register an access to `port` reaches; false for no device.
    bool Target(uint16_t port, uint16_t* location, unsigned* reg);
    uint32_t address1_ = 0;               // mechanism 1 address register
    uint8_t enable2_ = 0, forward2_ = 0;  // mechanism 2 registers
};

// Pins nothing, for memory that a file stands in for; notes the ranges and can refuse.
class FakePinner final : public kvh::PagePinner {
public:
    int Pin(void* begin, size_t length, int* token) override;
    void Unpin(int token) override;

    std::map<int, std::pair<void*, size_t>> pinned;
    int refuse = 0;  // errno given for every pin when set
    int next = 1000;
};

// Installs a port seam for the scope of the object.
class ScopedPortIo {
public:
    explicit ScopedPortIo(kvh::PortIo* io) : previous_(kvh::SetPortIo(io)) {}
    ~ScopedPortIo() { kvh::SetPortIo(previous_); }
    ScopedPortIo(const ScopedPortIo&) = delete;
    ScopedPortIo& operator=(const ScopedPortIo&) = delete;

private:
    kvh::PortIo* previous_;
};

// The library initialised against fakes: <tmp>/sys (sysfs), a modules tree
// <tmp>/lib/modules/<kFakeRelease> whose extra/ holds the module files,
// <tmp>/modules-load.d, <tmp>/dev, <tmp>/physmem (physical memory), <tmp>/pagemap.
class HardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Closes and initialises again, taking the environment as it is now.
    void Reinit();

    static constexpr const char* kFakeRelease = "6.1.0-kvtest";
    TempDir tmp_;
    const std::string modulesDir_ = tmp_ / "lib/modules/6.1.0-kvtest/extra";
    FakeSysfs sysfs_{tmp_ / "sys"};
    FakeModuleControl modules_{tmp_ / "sys"};
    kvh::ModuleControl* previousModules_ = nullptr;
    FakePinner pinner_;
    kvh::PagePinner* previousPinner_ = nullptr;
};

// Runs `body` in a child process that has dropped to the user "nobody" and gives its
// result (or -1000 when the child did not end normally).
int RunAsNobody(const std::function<int()>& body);

// Runs a program with arguments and environment additions; gives its exit code and
// what it wrote.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {}, bool asNobody = false);

}  // namespace kvhtest
