#include "hw/firmware_source.h"

#include <unistd.h>

#include <cstdio>

#include "api/grabber_err.h"
#include "hw/builtin_images.h"
#include "platform/input_file.h"

FirmwareContainer BuiltinFirmwareContainer() {
    return FirmwareContainer::FromImage(BuiltinFirmwareImage());
}

FirmwareContainer OpenFirmwareContainer(const std::string& path) {
    if (path.empty()) RaiseGrabberErr(-126, "Xilinx", __LINE__, nullptr);
    // A file that cannot be read (missing, a FIFO, a device, too large) leaves the
    // built-in copy in its place.
    if (const int probe = OpenInputFile(path.c_str(), kFwMaxInflatedSize); probe >= 0) {
        close(probe);
        return FirmwareContainer::FromFile(path);
    }
    return BuiltinFirmwareContainer();
}
