#include "hw/firmware_source.h"

#include <unistd.h>

#include <cstdio>

#include "base/grabber_err.h"
#include "hw/builtin_images.h"
#include "util/input_file.h"

FirmwareContainer BuiltinFirmwareContainer() {
    // The built-in image does not change while the process runs: inflated and its
    // checksum worked out once, then copied (far cheaper than inflating). Never destroyed:
    // boards may be opened while the library unloads.
    static const FirmwareContainer* builtin = [] {
        auto* c = new FirmwareContainer(FirmwareContainer::FromImage(BuiltinFirmwareImage()));
        c->SettleChecksum();
        return c;
    }();
    return *builtin;
}

FirmwareContainer OpenFirmwareContainer(const std::string& path) {
    if (path.empty()) RaiseGrabberErr(-126, "Xilinx", __LINE__, nullptr);
    // A file that cannot be read (missing, a FIFO, a device, too large) leaves the
    // built-in copy in its place.
    return CanReadInputFile(path.c_str(), kFwMaxInflatedSize) ? FirmwareContainer::FromFile(path)
                                                              : BuiltinFirmwareContainer();
}
