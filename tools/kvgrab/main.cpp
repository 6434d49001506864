// kvgrab: command-line front end of the grabber library.
#include "kvvix716.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
int Usage() {
    std::fprintf(stderr,
                 "usage: kvgrab <command> [arguments]\n"
                 "commands:\n"
                 "  version             library and driver revisions\n");
    return 2;
}

void PrintLastError(const char* what) {
    char text[256];
    const int code = kv_GetErrorCodeEx(text, sizeof text);
    std::fprintf(stderr, "kvgrab: %s failed (error %d): %s\n", what, code, text);
}

int Version() {
    int major = 0, minor = 0;
    std::printf("%s\n", kv_GetSWRevision(&major, &minor));
    const char* driver = kv_GetDriverRevision(&major, &minor);
    if (!driver) {
        std::printf("driver not present\n");
        return 1;
    }
    std::printf("%s\n", driver);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "version") return Version();
    (void)PrintLastError;
    return Usage();
}
