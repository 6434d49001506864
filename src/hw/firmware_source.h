// Where the loader gets its containers: a file beside the library, or the built-in copy.
#pragma once

#include <string>

#include "hw/firmware_container.h"

// The container built into the library.
FirmwareContainer BuiltinFirmwareContainer();

// The container in `path`; the built-in copy when the file cannot be read. A file that is
// there but damaged raises -102 rather than being replaced silently. An empty path
// raises -126.
FirmwareContainer OpenFirmwareContainer(const std::string& path);
