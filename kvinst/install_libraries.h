// Loading and unloading the set-up back end for one installation. The back end takes two
// roles, each loaded on its own: the update role (logged under the name "newdev.dll")
// and the copy role (logged as "setupapi.dll").
#pragma once

#include <string>

#include "setup_backend.h"

// Result codes of LoadInstallLibraries.
constexpr int kUpdateLibraryMissing = 10;
constexpr int kUpdateFunctionMissing = 11;
constexpr int kCopyLibraryMissing = 12;
constexpr int kCopyFunctionMissing = 13;

struct InstallFunctions {
    void* updateModule = nullptr;
    void* copyModule = nullptr;
    UpdateDriverForPlugAndPlayDevicesFn updateDriver = nullptr;
    SetupCopyOEMInfFn copyOemInf = nullptr;
    LastReportFn lastReport = nullptr;  // optional
};

// Valid between a successful LoadInstallLibraries and FreeInstallLibraries.
const InstallFunctions& InstallLibraries();

// 0 with both roles loaded and both functions found; otherwise one of the codes above,
// with nothing left loaded.
int LoadInstallLibraries();
void FreeInstallLibraries();

// Absolute directory of the file this code is in, with a trailing '/'; empty when it
// cannot be told.
std::string OwnDirectory();
