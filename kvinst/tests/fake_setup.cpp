// A set-up back end for the tests. Its answers follow from its arguments:
//   copy:   fails with EACCES when the INF path contains "copyfail"; else the copy is
//           "<its own directory>store/oem7.inf".
//   update: a hardware id containing "ABSENT" fails with ENODEV, "BROKEN" with EIO,
//           "ODD" with 0x2000BEEF (a code the system has no text for), "REBOOT" succeeds
//           needing a restart; any other succeeds.
// Each call appends one line with its arguments to calls.txt in its own directory.
// FAKE_NO_UPDATE and FAKE_NO_COPY leave the respective function out.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "setup_backend.h"

namespace {

std::string OwnDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) || !info.dli_fname) return {};
    const std::string file = info.dli_fname;
    return file.substr(0, file.rfind('/') + 1);
}

void Note(const std::string& line) {
    if (FILE* f = std::fopen((OwnDirectory() + "calls.txt").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Text(const char* s) { return s ? s : "(null)"; }

}  // namespace

#ifndef FAKE_NO_COPY
extern "C" __attribute__((visibility("default"))) int SetupCopyOEMInfA(
    const char* source, const char* location, unsigned mediaType, unsigned copyStyle,
    char* destination, unsigned destinationSize, unsigned* requiredSize, char** component) {
    Note("copy " + Text(source) + " " + Text(location) + " " + std::to_string(mediaType) + " " +
         std::to_string(copyStyle) + " " + std::to_string(destinationSize) + " " +
         (requiredSize ? std::to_string(*requiredSize) : "(null)") + " " +
         (destination && destination[0] == '\0' ? "zeroed" : "dirty") + " " +
         (component ? "component" : "(null)"));
    if (source && std::strstr(source, "copyfail")) {
        errno = EACCES;
        return 0;
    }
    const std::string copy = OwnDirectory() + "store/oem7.inf";
    std::snprintf(destination, destinationSize, "%s", copy.c_str());
    return 1;
}
#endif

#ifndef FAKE_NO_UPDATE
extern "C" __attribute__((visibility("default"))) int UpdateDriverForPlugAndPlayDevicesA(
    void* parent, const char* hardwareId, const char* inf, unsigned flags, int* reboot) {
    Note("update " + std::string(parent ? "parent" : "(null)") + " " + Text(hardwareId) + " " +
         Text(inf) + " " + std::to_string(flags));
    const std::string id = Text(hardwareId);
    const struct {
        const char* mark;
        int error;
    } failures[] = {{"ABSENT", ENODEV}, {"BROKEN", EIO}, {"ODD", 0x2000BEEF}};
    for (const auto& f : failures) {
        if (id.find(f.mark) != std::string::npos) {
            errno = f.error;
            return 0;
        }
    }
    *reboot = id.find("REBOOT") != std::string::npos ? 1 : 0;
    return 1;
}
#endif
