// kvinst: installs the board driver for the devices of an INF file, as an installer does
// through libkvinst.so.
#include <cstdio>
#include <cstring>

#include "kvinst.h"

namespace {

// Command-line front end for one InstallWDMDriver call. main walks the arguments once, leaving at
// the first bad one or at a help or version request, so InstallWDMDriver runs only after the whole
// line was accepted. The three numbers it yields go to standard output whether or not it
// succeeded, while Meaning turns a failing result into a sentence for standard error. The result
// itself never becomes the exit status, which is 0, 1 or kWrongArguments.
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
                 "  --version    show the package version\n"
                 "\n"
                 "Exit status: 0 success, 1 failure, 2 wrong arguments.\n");
}

// What a failing result means, for the person at the console; the numbers stay on
// standard output for scripts.
const char* Meaning(int result) {
    switch (result) {
    case 1: return "the system is not supported (Linux 3.16 or later is)";
    case 10: return "the set-up back end libkvinst_setup.so is missing beside libkvinst.so";
    case 11: return "the set-up back end lacks its update function";
    case 12: return "the INF file cannot be read or has no section whose name contains DeviceList";
    case 13: return "the set-up back end lacks its copy function";
    case 101: return "copying the INF file into the driver store failed";
    case 102: return "binding a board to the driver failed";
    // A null return tells main to print no explanation; the number is still on standard output and
    // the exit status is still 1.
    default: return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool debug = false;
    bool reportOs = false;
    const char* inf = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Acts as soon as it is reached, so order counts: "--help --bogus" exits with 0, "--bogus
        // --help" with 2.
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("kvinst %s\n", KVINST_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--debug") == 0) {
            debug = true;
        } else if (std::strcmp(arg, "--report-os") == 0) {
            // A lone "-" falls through to the branches below and is taken as a file name.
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
    // Tests the pointer, not the text: an empty argument counts as a given file and gets past this
    // check.
    if (!inf && !reportOs) {
        std::fprintf(stderr, "kvinst: no INF file given\n");
        Usage(stderr);
        return kWrongArguments;
    }

    // Both start at zero so that the output below is defined even if the call returns without
    // setting them.
    int rebootNeeded = 0;
    int installedDevices = 0;
    const int result = InstallWDMDriver(nullptr, inf ? inf : "", reportOs ? 1 : 0, debug ? 1 : 0,
                                        &rebootNeeded, &installedDevices);
    std::printf("result: %d\ninstalled devices: %d\nrestart needed: %d\n", result, installedDevices,
                rebootNeeded);
    // The two modes read the number differently: 0 is success for an installation but a failure
    // with --report-os, where only 2 passes.
    const bool ok = reportOs ? result == 2 : result == 0;
    if (!ok) {
        // With --report-os every result but 2 is a system family we do not support.
        const char* meaning = Meaning(reportOs ? 1 : result);
        if (meaning) {
            std::fprintf(stderr, "kvinst: %s%s\n", meaning,
                         debug ? "" : " (--debug shows every step)");
        }
    }
    return ok ? 0 : 1;
}
