/*
 * kvinst.h - the driver installation library libkvinst.so.
 *
 * InstallWDMDriver puts the package's kernel driver in place for every PCI device listed
 * in an INF file: it copies the file into the package's driver store and binds each
 * present device with a listed hardware id to the driver the file names. It is what an
 * installer calls; the kvinst command calls it the same way.
 */
#ifndef KVINST_H
#define KVINST_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVINST_API __attribute__((visibility("default")))
#else
#define KVINST_API
#endif

/**
 * Installs the driver for the devices of an INF file.
 * @verbatim
 * parent:             owner of any dialog; not used on Linux, may be null.
 * InfFileName:        path of the INF file.
 * JustReportOS:       non-zero: only tell the system family; the pointers are not used.
 * Debug:              non-zero: the step log goes to the standard error stream.
 * pnRebootNeeded:     set to 0, then counts the devices that need a restart (their
 *                     driver is not loaded yet).
 * pnInstalledDevices: set to 0, then counts the devices installed; a listed device that
 *                     is not present counts as installed.
 *
 * Result:
 *   0    success (at least one device installed, or nothing to install)
 *   0-2  with JustReportOS: the family, 2 for a system the package supports
 *   1    the system is not supported; nothing was done
 *   2    InfFileName, pnRebootNeeded or pnInstalledDevices is null
 *   10   the set-up back end libkvinst_setup.so does not load
 *   11   the back end lacks its update function
 *   12   the INF file or its device-list section is not found
 *   13   the back end lacks its copy function
 *   101  copying the INF file failed and no device was installed
 *   102  updating a device's driver failed and no device was installed
 *   -1   out of memory
 *
 * One call at a time per process.
 * @endverbatim
 */
KVINST_API int InstallWDMDriver(void* parent, const char* InfFileName, int JustReportOS,
                                int Debug, int* pnRebootNeeded, int* pnInstalledDevices);

#ifdef __cplusplus
}
#endif

#endif /* KVINST_H */
