// Which operating-system family the installation runs on.
#pragma once

#include <cstdint>
#include <string>

// Platform ids of the version record. The Windows ids keep the values of that system's
// version record; Linux has one of its own.
enum OsPlatform : uint32_t {
    kPlatformWin32s = 0,
    kPlatformWin9x = 1,
    kPlatformWinNT = 2,
    kPlatformLinux = 0x4C58,
};

struct OsVersionRecord {
    uint32_t platformId = kPlatformLinux;
    std::string platformName;  // kernel name from uname; the Windows ids have their own
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    std::string text;  // Windows: service-pack text; Linux: kernel release and version
};

// Family results.
constexpr int kFamilyUnsupported = 0;
constexpr int kFamilyWin9x = 1;
constexpr int kFamilySupported = 2;

// The Linux release from which on the kernel offers what the set-up back end needs
// (a PCI device's driver_override).
constexpr uint32_t kMinimumLinuxMajor = 3;
constexpr uint32_t kMinimumLinuxMinor = 16;

// Fills the record of the running system; false when it cannot be read.
using OsVersionReader = bool (*)(OsVersionRecord*);
bool ReadRunningOsVersion(OsVersionRecord* record);

// The reader CheckWindowsVersion uses; tests put a record of another system in place.
// Null restores the running system's.
void SetOsVersionReader(OsVersionReader reader);

// The family result of a version record:
//   0  Win32s, NT below 5, a Linux kernel older than 3.16, any other system;
//   1  9x family before 4.90;
//   2  NT 5 or later, 9x 4.90 or later, Linux 3.16 or later.
int OsFamily(const OsVersionRecord& record);

// Logs the system it runs on and returns its family result.
int CheckWindowsVersion();
