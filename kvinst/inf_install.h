// Installing the driver for every PCI device listed in an INF file.
#pragma once

#include <string>

// Results besides those of LoadInstallLibraries.
constexpr int kInfNotFound = 12;  // no file, or no device-list section in it
constexpr int kCopyFailed = 101;
constexpr int kUpdateFailed = 102;

// Sets both counters to 0, loads the back end, and installs for each hardware id of the
// INF file's device list. 0 when at least one device was installed (or there was nothing
// to install), else the last DoInstall result or the loading failure.
int ProcessInfFile(int* pnRebootNeeded, int* pnInstalledDevices, void* parent,
                   const std::string& infFileName);

// Copies the INF file into the driver store and updates the driver of the devices with
// `hardwareId`. 0 when done or when no such device is present; `*rebootNeeded` then says
// whether a restart is needed.
int DoInstall(int* rebootNeeded, const std::string& infFileName, void* parent,
              const std::string& hardwareId);

// Logs the failure of the operation `name` with the text of errno, or its hexadecimal
// value when the system has no text for it. errno is kept.
void LogFailure(const char* name);
