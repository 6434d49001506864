#include "hw/firmware_source.h"

#include <cstdio>

#include "base/grabber_err.h"
#include "hw/builtin_images.h"

FirmwareContainer BuiltinFirmwareContainer() {
    return FirmwareContainer::FromImage(BuiltinFirmwareImage());
}

FirmwareContainer OpenFirmwareContainer(const std::string& path) {
    if (path.empty()) RaiseGrabberErr(-126, "Xilinx", __LINE__, nullptr);
    if (FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
        return FirmwareContainer::FromFile(path);
    }
    return BuiltinFirmwareContainer();
}
