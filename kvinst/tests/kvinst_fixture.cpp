/*
 * Builds throwaway installation trees for the tests and runs a private copy of the library in
 * them. InstallTree points three environment variables at its scratch directory, puts the library
 * and a back end into lib/, and loads that copy on first use; Install then calls it with standard
 * error going to a file and returns the result with the log. FakeSysfs writes plain files that a
 * test reads back afterwards. Environment and descriptor 2 belong to the whole process, so nested
 * overrides and captures must end in reverse order of their start.
 */
#include "kvinst_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os_version.h"

namespace fs = std::filesystem;

namespace kvinsttest {

// A file that cannot be opened reads as "", just like an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    EXPECT_TRUE(out.good()) << path;
}

// The final newline adds no empty entry: "a\nb\n" gives two lines, and "" gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

FakeSysfs::FakeSysfs(std::string root) : root_(std::move(root)) {
    fs::create_directories(root_ + "/bus/pci/devices");
    fs::create_directories(root_ + "/bus/pci/drivers");
    WriteFile(root_ + "/bus/pci/drivers_probe", "");
}

void FakeSysfs::AddDriver(const std::string& name) {
    WriteFile(root_ + "/bus/pci/drivers/" + name + "/unbind", "");
}

void FakeSysfs::AddDevice(const FakePciDevice& d) {
    const std::string dir = root_ + "/bus/pci/devices/" + d.name + "/";
    char hex[16];
    const auto put = [&](const char* attribute, unsigned value, int digits) {
        // Zero-padded as sysfs prints ids: vendor 0x1FCB becomes "0x1fcb", revision 1 becomes
        // "0x01".
        std::snprintf(hex, sizeof hex, "0x%0*x\n", digits, value);
        WriteFile(dir + attribute, hex);
    };
    put("vendor", d.vendor, 4);
    put("device", d.device, 4);
    put("subsystem_vendor", d.subsystemVendor, 4);
    put("subsystem_device", d.subsystemDevice, 4);
    put("revision", d.revision, 2);
    // The kernel shows an unset override this way, so a test can tell an untouched device by it.
    WriteFile(dir + "driver_override", "(null)\n");
    if (!d.driver.empty()) {
        AddDriver(d.driver);
        // The target is relative to the link's own directory: two levels up from devices/<name>/
        // is bus/pci.
        fs::create_directory_symlink("../../drivers/" + d.driver, dir + "driver");
    }
}

std::string FakeSysfs::DeviceFile(const std::string& device, const std::string& attribute) const {
    return ReadFile(root_ + "/bus/pci/devices/" + device + "/" + attribute);
}

std::string FakeSysfs::DriversProbe() const { return ReadFile(root_ + "/bus/pci/drivers_probe"); }

std::string FakeSysfs::Unbind(const std::string& driver) const {
    return ReadFile(root_ + "/bus/pci/drivers/" + driver + "/unbind");
}

StderrCapture::StderrCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    // The duplicate keeps the old target reachable; a value of 0 or more also marks the capture as
    // running.
    saved_ = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture() { Stop(); }

// Only the first call restores descriptor 2 and returns text; a later one, such as the
// destructor's, finds saved_ at -1 and does nothing.
std::string StderrCapture::Stop() {
    if (saved_ < 0) return {};
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    return ReadFile(file_);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate getenv's pointer. A variable set
    // to "" counts as set and comes back as "", not unset.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

namespace {

const char* BackendSource(Backend backend) {
    switch (backend) {
        case Backend::kBuiltIn:
            return KVINST_BACKEND_PATH;
        case Backend::kFakeFull:
            return KVINST_FAKE_FULL_PATH;
        case Backend::kFakeNoUpdate:
            return KVINST_FAKE_NO_UPDATE_PATH;
        case Backend::kFakeNoCopy:
            return KVINST_FAKE_NO_COPY_PATH;
        case Backend::kNone:
            break;
    }
    return nullptr;
}

}  // namespace

// The members rely on declaration order: dir_ comes first because the others take paths from it,
// and it is destroyed last, after the variables are restored. The store directory is not created
// here.
InstallTree::InstallTree(Backend backend)
    : sysfs_(dir_.File("sysfs")),
      sysfsEnv_("KVINST_SYSFS", dir_.File("sysfs")),
      storeEnv_("KVINST_STORE", dir_.File("store")),
      modulesEnv_("KVINST_MODULES", dir_.File("modules")) {
    fs::create_directories(dir_.File("lib"));
    fs::create_directories(dir_.File("modules"));
    fs::copy_file(KVINST_LIBRARY_PATH, Library());
    if (const char* source = BackendSource(backend)) fs::copy_file(source, BackendFile());
}

InstallTree::~InstallTree() {
    // Runs before the members go, so the library unloads while its files and variables still
    // exist.
    if (library_) dlclose(library_);
}

decltype(&InstallWDMDriver) InstallTree::Function() {
    if (!library_) library_ = dlopen(Library().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library_, nullptr) << dlerror();
    if (!library_) return nullptr;
    auto fn = reinterpret_cast<decltype(&InstallWDMDriver)>(dlsym(library_, "InstallWDMDriver"));
    EXPECT_NE(fn, nullptr);
    return fn;
}

// The result stays -99 when the function cannot be loaded. Standard error is captured whatever
// `debug` is.
InstallTree::Run InstallTree::Install(const char* inf, int justReportOS, int debug, int* reboot,
                                      int* installed) {
    Run run;
    const auto fn = Function();
    if (!fn) return run;
    StderrCapture capture(dir_.File("stderr.txt"));
    run.result = fn(nullptr, inf, justReportOS, debug, reboot, installed);
    run.log = capture.Stop();
    fs::remove(dir_.File("stderr.txt"));
    return run;
}

std::vector<std::string> InstallTree::BackendCalls() const {
    return Lines(ReadFile(dir_.File("lib/calls.txt")));
}

bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD maps nothing new, but a handle it returns adds a reference, which the dlclose
    // below gives back.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return false;
    dlclose(module);
    return true;
}

std::string RunningUnderLine() {
    OsVersionRecord r;
    if (!ReadRunningOsVersion(&r)) return {};
    return "    Running under " + r.platformName + " " + std::to_string(r.major) + "." +
           std::to_string(r.minor) + " Build " + std::to_string(r.build) + " (" + r.text + ")";
}

}  // namespace kvinsttest
