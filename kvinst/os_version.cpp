/*
 * Reads the version of the running system and reduces it to a family code. CheckWindowsVersion
 * gets a record through a replaceable reader, logs it and passes it to OsFamily, which decides
 * from the record alone. The reader is a plain global without a lock, so a replacement has to be
 * set before the check runs and stays until it is reset.
 */
#include "os_version.h"

#include <sys/utsname.h>

#include <cstdio>

#include "con_stream.h"

namespace {

OsVersionReader g_reader = &ReadRunningOsVersion;

const char* WindowsFamilyName(uint32_t platformId) {
    switch (platformId) {
        case kPlatformWin32s:
            return "Win32s";
        case kPlatformWin9x:
            return "Win9x";
        case kPlatformWinNT:
            return "WinNT";
        default:
            return "";
    }
}

// The minor number counts only when the majors are equal, and both compare as numbers: against
// 3.16, 4.2 passes on its major, while 3.2 fails because 2 is below 16.
bool AtLeast(const OsVersionRecord& r, uint32_t major, uint32_t minor) {
    return r.major > major || (r.major == major && r.minor >= minor);
}

}  // namespace

bool ReadRunningOsVersion(OsVersionRecord* record) {
    struct utsname names {};
    if (uname(&names) != 0) return false;
    *record = OsVersionRecord{};
    record->platformId = kPlatformLinux;
    record->platformName = names.sysname;
    // A release is "6.1.0-18-amd64" or similar; what follows the numbers stays in the text.
    unsigned major = 0, minor = 0, build = 0;
    // Two numbers are enough: "6.1-rc3" stops the scan at the dash and leaves build at 0. With
    // fewer the read fails, although the platform fields are already filled in.
    if (std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build) < 2) return false;
    record->major = major;
    record->minor = minor;
    record->build = build;
    record->text = std::string(names.release) + " " + names.version;
    return true;
}

void SetOsVersionReader(OsVersionReader reader) {
    g_reader = reader ? reader : &ReadRunningOsVersion;
}

int OsFamily(const OsVersionRecord& r) {
    switch (r.platformId) {
        case kPlatformWinNT:
            return AtLeast(r, 5, 0) ? kFamilySupported : kFamilyUnsupported;
        case kPlatformWin9x:
            return AtLeast(r, 4, 90) ? kFamilySupported : kFamilyWin9x;
        case kPlatformLinux:
            return r.platformName == "Linux" && AtLeast(r, kMinimumLinuxMajor, kMinimumLinuxMinor)
                       ? kFamilySupported
                       : kFamilyUnsupported;
        default:
            return kFamilyUnsupported;
    }
}

int CheckWindowsVersion() {
    ConStream& con = Con();
    con << std::endl << "--- Entering CheckWindowsVersion" << std::endl;
    OsVersionRecord record;
    int result = kFamilyUnsupported;
    // A failed read skips the version line and keeps kFamilyUnsupported, so a system that cannot
    // be identified is not installed on.
    if (g_reader(&record)) {
        const std::string name = record.platformId == kPlatformLinux
                                     ? record.platformName
                                     : WindowsFamilyName(record.platformId);
        con << "    Running under " << name << " " << record.major << "." << record.minor
            << " Build " << record.build << " (" << record.text << ")" << std::endl;
        result = OsFamily(record);
    }
    con << std::endl << "--- Leaving  CheckWindowsVersion (rc:" << result << ")" << std::endl;
    return result;
}
