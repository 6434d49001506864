#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kv_hard.h"

extern char** environ;

namespace kvhtest {
namespace {

// Named mutexes of this program (and of the processes it starts) live in a directory of
// their own, so no other program's lock is ever taken.
struct PrivateRuntimeDir {
    kvtest::TempDir dir{"/tmp"};
    PrivateRuntimeDir() { setenv("KVVIX716_RUNTIME_DIR", dir.Path().c_str(), 1); }
} g_runtimeDir;

// Dropping the user makes the process undumpable, which hides its /proc files from it;
// a process started by that user would see them.
bool DropToNobody() {
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. The dumpable flag follows, since changing the user resets it.
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
           prctl(PR_SET_DUMPABLE, 1) == 0;
}

}  // namespace

TempDir::TempDir() { chmod(Path().c_str(), 0755); }

void MakeDirs(const std::string& path) {
    // Creates each prefix in turn: /tmp/a/b makes /tmp, /tmp/a and /tmp/a/b. Results are ignored
    // because existing parents are normal. Starting at 1 skips a leading slash, and an empty path
    // does nothing.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) MakeDirs(path.substr(0, slash));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// ---- fake sysfs ---------------------------------------------------------------------

std::string FakeSysfs::ConfigPath(int bus, int device, int function) const {
    char name[64];
    std::snprintf(name, sizeof name, "/bus/pci/devices/0000:%02x:%02x.%x/config", bus, device,
                  function);
    return root_ + name;
}

std::string FakeSysfs::AddDevice(int bus, int device, int function, uint16_t vendorId,
                                 uint16_t deviceId, size_t size) {
    // Each byte holds its offset modulo 256, then the two identities overwrite the first four, low
    // byte first. size must therefore be at least 4.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i);
    bytes[0] = static_cast<char>(vendorId & 0xFF);
    bytes[1] = static_cast<char>(vendorId >> 8);
    bytes[2] = static_cast<char>(deviceId & 0xFF);
    bytes[3] = static_cast<char>(deviceId >> 8);
    const std::string path = ConfigPath(bus, device, function);
    WriteFile(path, bytes);
    return path;
}

// ---- fake module seam -----------------------------------------------------------------

int FakeModuleControl::Load(const std::string& imagePath) {
    loads.push_back(imagePath);
    std::string module = imagePath.substr(imagePath.rfind('/') + 1);
    if (module.size() > 3) module.resize(module.size() - 3);  // the ".ko"
    MakeDirs(sysfs_ + "/module/" + module);
    return 0;
}

int FakeModuleControl::Unload(const std::string& module) {
    unloads.push_back(module);
    // The directory stands for the loaded module, so unloading one that is not there returns the
    // error from rmdir. The attempt is recorded either way.
    return rmdir((sysfs_ + "/module/" + module).c_str()) == 0 ? 0 : errno;
}

// ---- fake configuration ports ---------------------------------------------------------

void FakeConfigPorts::AddDevice(uint16_t location, uint32_t identity) {
    auto& space = spaces[location];
    for (size_t i = 0; i < space.size(); ++i) space[i] = static_cast<uint8_t>(0x40 + i);
    for (int i = 0; i < 4; ++i) space[i] = static_cast<uint8_t>(identity >> (8 * i));
}

// Translates a data port into location and register using the last selection. With 0x80002000
// selected, port CFF is location 0x0020, register 3. With bus 2 and enable value 0x12, port C602
// is location 0x0231, register 2. Returns false for other ports and for absent devices.
bool FakeConfigPorts::Target(uint16_t port, uint16_t* location, unsigned* reg) {
    if (port >= 0xCFC && port <= 0xCFF && (address1_ & 0x80000000u)) {
        *location = static_cast<uint16_t>(address1_ >> 8);
        *reg = (address1_ & 0xFC) + (port - 0xCFCu);
    } else if (port >= 0xC000 && port <= 0xCFFF && (enable2_ & 0xF0)) {
        *location = static_cast<uint16_t>(forward2_ << 8 | ((port >> 8) & 0xF) << 3 |
                                          ((enable2_ >> 1) & 7));
        *reg = port & 0xFF;
    } else {
        return false;
    }
    // Noted before the presence check, so a scan's visit to an empty bus counts too.
    busesLookedAt.insert(*location >> 8);
    return spaces.count(*location) != 0;
}

int FakeConfigPorts::In(uint16_t port, int width, uint32_t* value) {
    if (refuse) return refuse;
    inputs.push_back(port);
    uint16_t location = 0;
    unsigned reg = 0;
    // Nothing there reads as all ones of the given width. Four bytes are handled apart because
    // shifting a 32-bit value by 32 is undefined.
    if (!Target(port, &location, &reg)) {
        *value = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        return 0;
    }
    uint32_t v = 0;
    // Starts at the highest byte so that the lowest register ends up in the low bits. Registers
    // wrap at 256.
    for (int i = width - 1; i >= 0; --i) v = v << 8 | spaces[location][(reg + i) & 0xFF];
    *value = v;
    return 0;
}

int FakeConfigPorts::Out(uint16_t port, int width, uint32_t value) {
    if (refuse) return refuse;
    outputs.emplace_back(port, value);
    // Both mechanisms use port CF8, and the width tells them apart: four bytes set the address,
    // one byte is the enable value.
    if (port == 0xCF8 && width == 4) {
        address1_ = value;
        return 0;
    }
    if (port == 0xCF8 && width == 1) {
        enable2_ = static_cast<uint8_t>(value);
        return 0;
    }
    if (port == 0xCFA && width == 1) {
        forward2_ = static_cast<uint8_t>(value);
        return 0;
    }
    uint16_t location = 0;
    unsigned reg = 0;
    // A write that reaches no device is dropped and still succeeds, since a port write gives no
    // sign of failure.
    if (!Target(port, &location, &reg)) return 0;
    for (int i = 0; i < width; ++i)
        spaces[location][(reg + i) & 0xFF] = static_cast<uint8_t>(value >> (8 * i));
    return 0;
}

int FakePinner::Pin(void* begin, size_t length, int* token) {
    if (refuse) return refuse;
    *token = next++;
    pinned[*token] = {begin, length};
    return 0;
}

void FakePinner::Unpin(int token) { pinned.erase(token); }

// ---- fixture --------------------------------------------------------------------------

void HardTest::SetUp() {
    for (const char* d : {"sys/bus/pci/devices", "sys/module", "modules-load.d", "dev"})
        MakeDirs(tmp_ / d);
    MakeDirs(modulesDir_);
    WriteFile(tmp_ / "physmem", std::string(64 * 4096, '\0'));
    WriteFile(tmp_ / "pagemap", "");
    setenv("KVH_SYSFS", (tmp_ / "sys").c_str(), 1);
    setenv("KVH_DEVMEM", (tmp_ / "physmem").c_str(), 1);
    setenv("KVH_PAGEMAP", (tmp_ / "pagemap").c_str(), 1);
    setenv("KVH_DEV_DIR", (tmp_ / "dev").c_str(), 1);
    setenv("KVH_MODULES_DIR", modulesDir_.c_str(), 1);
    setenv("KVH_MODULES_LOAD_DIR", (tmp_ / "modules-load.d").c_str(), 1);
    previousModules_ = kvh::SetModuleControl(&modules_);
    previousPinner_ = kvh::SetPagePinner(&pinner_);
    Reinit();
}

void HardTest::TearDown() {
    kvH_CloseDriverLib();
    kvh::SetModuleControl(previousModules_);
    kvh::SetPagePinner(previousPinner_);
    for (const char* v : {"KVH_SYSFS", "KVH_DEVMEM", "KVH_PAGEMAP", "KVH_DEV_DIR",
                          "KVH_MODULES_DIR", "KVH_MODULES_LOAD_DIR"})
        unsetenv(v);
}

void HardTest::Reinit() {
    kvH_CloseDriverLib();
    ASSERT_EQ(kvH_InitDriverLib(), 0);
}

// ---- processes ------------------------------------------------------------------------

int RunAsNobody(const std::function<int()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return -1000;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // -2000 means that the rights could not be dropped and -1000 that no result arrived, so
        // body should return neither. Only this integer crosses over; test assertions failing
        // inside body would stay in the child.
        int result = DropToNobody() ? body() : -2000;
        if (write(fds[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);
    }
    // The parent's copy of the write end must go, or the read below would wait forever if the
    // child died without writing.
    close(fds[1]);
    int result = -1000;
    if (read(fds[0], &result, sizeof result) != sizeof result) result = -1000;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     bool asNobody) {
    TempDir out;
    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before the rights are dropped, because the directory belongs to the parent's
        // user. Files also take output of any length without blocking the child, as a full pipe
        // would.
        const int o = open((out / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open((out / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        // putenv keeps the pointer instead of copying. The strings live in the child's memory
        // until the exec, which is long enough.
        for (const auto& kv : extraEnv) putenv(const_cast<char*>(kv.c_str()));
        if (asNobody && !DropToNobody()) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv needs the closing null. It does not search PATH, so argv[0] must be a path.
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and is reported as -1; 127 means that it could
    // not be started or the rights could not be dropped.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out / "out");
    result.err = ReadFile(out / "err");
    return result;
}

}  // namespace kvhtest
