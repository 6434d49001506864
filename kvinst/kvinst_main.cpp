// kvinst: installs the board driver for the devices of an INF file, as an installer does
// through libkvinst.so.
#include <cstdio>
#include <cstring>

#include "kvinst.h"

namespace {

constexpr int kWrongArguments = 2;

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: kvinst [--debug] [--report-os] FILE.inf\n"
                 "\n"
                 "Installs the board driver for every PCI device listed in FILE.inf:\n"
                 "copies the file into the driver store and binds the present devices to\n"
                 "the driver it names. Prints the result and how many devices were\n"
                 "installed and need a restart.\n"
                 "\n"
                 "  --debug      write every step to the standard error stream\n"
                 "  --report-os  only tell the system family (2: supported); FILE.inf may\n"
                 "               be left out\n"
                 "  --help       show this text\n"
                 "\n"
                 "Exit status: 0 success, 1 failure, 2 wrong arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool debug = false;
    bool reportOs = false;
    const char* inf = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--debug") == 0) {
            debug = true;
        } else if (std::strcmp(arg, "--report-os") == 0) {
            reportOs = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "kvinst: unknown option %s\n", arg);
            Usage(stderr);
            return kWrongArguments;
        } else if (inf) {
            std::fprintf(stderr, "kvinst: one INF file only\n");
            Usage(stderr);
            return kWrongArguments;
        } else {
            inf = arg;
        }
    }
    if (!inf && !reportOs) {
        std::fprintf(stderr, "kvinst: no INF file given\n");
        Usage(stderr);
        return kWrongArguments;
    }

    int rebootNeeded = 0;
    int installedDevices = 0;
    const int result = InstallWDMDriver(nullptr, inf ? inf : "", reportOs ? 1 : 0, debug ? 1 : 0,
                                        &rebootNeeded, &installedDevices);
    std::printf("result: %d\ninstalled devices: %d\nrestart needed: %d\n", result, installedDevices,
                rebootNeeded);
    const bool ok = reportOs ? result == 2 : result == 0;
    return ok ? 0 : 1;
}
