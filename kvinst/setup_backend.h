// The set-up back end: a shared library beside libkvinst.so that does the two system
// operations of an installation. It is loaded by file name and its two functions are
// looked up by name, so that a missing library or function is reported on its own.
//
// Both functions return non-zero on success. On failure they return 0 and leave the
// reason in errno; ENODEV from the update function means that no device with the
// hardware id is present.
#pragma once

#include <cerrno>

// File name of the back end, looked for in the directory of libkvinst.so only.
constexpr const char* kSetupBackendFile = "libkvinst_setup.so";

// The "no such device instance" reason of the update function.
constexpr int kNoSuchDeviceInstance = ENODEV;

// Copies `SourceInfFileName` into the driver store (an identical copy already there is
// reused) and writes the copy's full path to `DestinationInfFileName`, a buffer of
// `DestinationInfFileNameSize` bytes. `RequiredSize`, when given, receives the size the
// path needs including its terminating zero; `DestinationInfFileNameComponent`, when
// given, receives where the file name starts in the buffer. The media location, media
// type and copy style are taken for compatibility and not used.
using SetupCopyOEMInfFn = int (*)(const char* SourceInfFileName, const char* OEMSourceMediaLocation,
                                  unsigned OEMSourceMediaType, unsigned CopyStyle,
                                  char* DestinationInfFileName, unsigned DestinationInfFileNameSize,
                                  unsigned* RequiredSize, char** DestinationInfFileNameComponent);

// Binds every present PCI device with `HardwareId` to the driver the INF file
// `FullInfPath` names. `*bRebootRequired`, when given, becomes 1 when a device is not
// driven by that driver yet (the driver is not loaded), else 0.
using UpdateDriverForPlugAndPlayDevicesFn = int (*)(void* hwndParent, const char* HardwareId,
                                                    const char* FullInfPath, unsigned InstallFlags,
                                                    int* bRebootRequired);

// Optional: lines saying what the last update did (the driver chosen and why, each board
// with its driver and IOMMU group), each ended by a line break; the installation log
// shows them.
using LastReportFn = const char* (*)();

constexpr const char* kSetupCopyOEMInfName = "SetupCopyOEMInfA";
constexpr const char* kLastReportName = "KvinstLastReport";
constexpr const char* kUpdateDriverName = "UpdateDriverForPlugAndPlayDevicesA";

// Arguments of the installation's calls.
constexpr unsigned kSpostPath = 1;         // the media location is a path
constexpr unsigned kInstallFlagForce = 1;  // install even over an equal or newer driver
constexpr unsigned kMaxPath = 260;         // destination name buffer
