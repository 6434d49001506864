/*
 * Installs drivers for the hardware ids in the device list of an INF file. ProcessInfFile loads
 * the back end, picks the first section whose name contains the device list mark, and calls
 * DoInstall for its lines that hold a hardware id. DoInstall reaches the back end through the
 * shared function table, so it may run only between LoadInstallLibraries and FreeInstallLibraries.
 * Failures come back as result codes, with the cause taken from errno, and progress goes to the
 * Con() log.
 */
#include "inf_install.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "con_stream.h"
#include "ini_file.h"
#include "install_libraries.h"

namespace {

constexpr const char* kDeviceListMark = "DeviceList";
constexpr const char* kHardwareIdMark = "PCI\\";

// Unloads the back end when ProcessInfFile is left, also by an exception.
struct LoadedLibraries {
    // May run after the explicit call at the end of ProcessInfFile: FreeInstallLibraries empties
    // the table, so a second call finds nothing to close.
    ~LoadedLibraries() { FreeInstallLibraries(); }
};

}  // namespace

void LogFailure(const char* name) {
    // Saved before any output, because writing to the log can change errno; it is put back at the
    // end.
    const int code = errno;
    ConStream& con = Con();
    // strerrordesc_np gives no text for a code the system does not know, where strerror
    // would make up "Unknown error".
    if (const char* text = strerrordesc_np(code)) {
        con << "    " << name << " FAILURE: " << text << std::endl;
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        con << name << " FAILURE: 0x" << hex << std::endl;
    }
    errno = code;
}

int DoInstall(int* rebootNeeded, const std::string& infFileName, void* parent,
              const std::string& hardwareId) {
    ConStream& con = Con();
    con << std::endl << "--- Entering DoInstall" << std::endl;
    *rebootNeeded = 0;
    const InstallFunctions& fn = InstallLibraries();
    int result = 0;

    char destination[kMaxPath] = {};
    unsigned requiredSize = kMaxPath;
    if (!fn.copyOemInf(infFileName.c_str(), nullptr, kSpostPath, 0, destination, kMaxPath,
                       &requiredSize, nullptr)) {
        LogFailure("SetupCopyOEMInf");
        result = kCopyFailed;
    } else {
        // The back end writes a terminated name; the last byte stays 0 whatever it does.
        destination[kMaxPath - 1] = '\0';
        con << "    SetupCopyOEMInf OK. DestInfFileName : " << destination << std::endl;
        con << "    Hardware Id : " << hardwareId << std::endl;
        int reboot = 0;
        const int updated = fn.updateDriver(parent, hardwareId.c_str(), infFileName.c_str(),
                                            kInstallFlagForce, &reboot);
        // The report call and the log output may change errno, yet the branches below and
        // LogFailure depend on the value updateDriver left. It is therefore saved here and
        // restored afterwards.
        const int error = errno;
        // This function is optional: LoadInstallLibraries does not fail when the back end lacks
        // it.
        if (fn.lastReport) {
            if (const char* report = fn.lastReport()) con << report << std::flush;
        }
        errno = error;
        if (updated) {
            *rebootNeeded = reboot;
            con << "    UpdateDriverForPlugAndPlayDevices OK. RebootRequired: " << reboot
                << std::endl;
        } else if (errno == kNoSuchDeviceInstance) {
            // `result` stays 0 here, since the INF file has been copied and only a present device
            // is missing. ProcessInfFile counts such a line like a completed one.
            con << "    UpdateDriverForPlugAndPlayDevices error: ERROR_NO_SUCH_DEVINST"
                << std::endl;
        } else {
            LogFailure("UpdateDriverForPlugAndPlayDevices");
            result = kUpdateFailed;
        }
    }
    con << "--- Leaving  DoInstall (rc:" << result << ")" << std::endl;
    return result;
}

int ProcessInfFile(int* pnRebootNeeded, int* pnInstalledDevices, void* parent,
                   const std::string& infFileName) {
    ConStream& con = Con();
    *pnRebootNeeded = 0;
    *pnInstalledDevices = 0;
    con << std::endl << "--- Entering Win2K_ProcessInfFile" << std::endl;

    const int loaded = LoadInstallLibraries();
    // Returning before the guard exists leaks nothing, as LoadInstallLibraries frees what it had
    // loaded when it fails.
    if (loaded != 0) return loaded;
    LoadedLibraries unloadOnExit;

    IniFile inf;
    std::string listName;
    if (inf.Load(infFileName)) {
        for (const std::string& name : inf.SectionNames()) {
            con << "    " << name << std::endl;
            // Part of the name is enough, but the case must match. The first hit ends the search,
            // so later device lists are not read.
            if (name.find(kDeviceListMark) != std::string::npos) {
                listName = name;
                break;
            }
        }
    }
    const std::vector<std::string> lines =
        listName.empty() ? std::vector<std::string>() : inf.SectionLines(listName);

    int result = 0;
    // An unreadable file, a missing section and a section without lines all arrive here as an
    // empty list and give the same result.
    if (lines.empty()) {
        con << "    File: " << infFileName << " not found " << std::endl;
        con << "    or section 'DeviceList' not present." << std::endl;
        result = kInfNotFound;
    } else {
        con << "    Section " << listName << " read" << std::endl;
        int lastResult = 0;
        for (const std::string& line : lines) {
            con << "    " << line << std::endl;
            const size_t at = line.find(kHardwareIdMark);
            if (at == std::string::npos) {
                con << "     No HW-Key found" << std::endl;
                continue;
            }
            int reboot = 0;
            // Passes everything from the mark to the end of the line: "%Name% = Inst,
            // PCI\VEN_10EE" gives "PCI\VEN_10EE".
            lastResult = DoInstall(&reboot, infFileName, parent, line.substr(at));
            if (lastResult == 0) {
                ++*pnInstalledDevices;
                if (reboot) ++*pnRebootNeeded;
            }
        }
        // One success outweighs failures: results 101 and 0 give 0. Without a success the last
        // result counts, which is still 0 when no line held a hardware id.
        result = *pnInstalledDevices > 0 ? 0 : lastResult;
    }
    FreeInstallLibraries();
    con << std::endl << "--- Leaving  Win2K_ProcessInfFile (rc:" << result << ")" << std::endl;
    return result;
}
