/*
 * Exports the library's C entry point, which wraps the inner installation step so that a C++
 * exception from that step does not reach the caller. The inner step checks the system family,
 * then the pointers, logs the arguments and hands the INF file to ProcessInfFile. Its result, or
 * -1 when an exception cut it short, is returned after the console is closed.
 */
#include "kvinst.h"

#include "con_stream.h"
#include "inf_install.h"
#include "os_version.h"

namespace {

constexpr int kNullPointer = 2;
constexpr int kNotSupported = 1;
constexpr int kOutOfMemory = -1;

int Install(void* parent, const char* infFileName, int justReportOS, int debug, int* pnRebootNeeded,
            int* pnInstalledDevices) {
    ConStream& con = Con();
    const int family = CheckWindowsVersion();
    // Comes before the pointer checks, so a caller that only wants the family may pass null for
    // the file name and both counters. The value returned is a family code: 2 means supported
    // here, not a null pointer.
    if (justReportOS) return family;

    // The three pointers are all tested before returning, so one run logs each one that is
    // missing.
    bool missing = false;
    if (!infFileName) {
        con << "NULL pointer for InfFileName" << std::endl;
        missing = true;
    }
    if (!pnRebootNeeded) {
        con << "NULL pointer for pnRebootNeeded" << std::endl;
        missing = true;
    }
    if (!pnInstalledDevices) {
        con << "NULL pointer for pnInstalledDevices " << std::endl;
        missing = true;
    }
    if (missing) return kNullPointer;

    con << "Called with        " << std::endl;
    con << "InfFileName      : " << infFileName << std::endl;
    con << "JustReportOS     : " << 0 << std::endl;
    con << "Debug            : " << debug << std::endl;
    con << "RebootNeeded     : " << *pnRebootNeeded << std::endl;
    con << "InstalledDevices : " << *pnInstalledDevices << std::endl;

    if (family != kFamilySupported) return kNotSupported;
    return ProcessInfFile(pnRebootNeeded, pnInstalledDevices, parent, infFileName);
}

}  // namespace

extern "C" KVINST_API int InstallWDMDriver(void* parent, const char* InfFileName, int JustReportOS,
                                           int Debug, int* pnRebootNeeded,
                                           int* pnInstalledDevices) {
    ConStream& con = Con();
    // Stands as the result when an exception skips the assignment below.
    int result = kOutOfMemory;
    try {
        if (Debug) con.OpenConsole();
        result =
            Install(parent, InfFileName, JustReportOS, Debug, pnRebootNeeded, pnInstalledDevices);
    } catch (...) {
        // Only allocation can fail here; ProcessInfFile has unloaded the back end on its
        // way out.
    }
    if (Debug) {
        // The closing message box of an interactive installer becomes a line of the log;
        // nothing waits for an answer.
        con << std::endl << "Finished ! Click OK" << std::endl;
        con << "InstallWDMDriver: Finished" << std::endl;
    }
    con.CloseConsole();
    return result;
}
