/*
 * Prints kvgrab's help and does the command line checks that its commands share. The help texts
 * are constants that PrintHelp looks up by command name. ArgError writes the message for a wrong
 * command line and supplies its exit status, so a command can return the call directly.
 * ParseJsonCommand builds on it for commands that take only --json and at most a board number,
 * while ParseNumber just reports failure and leaves the message to its caller. Nothing here opens
 * a board, and no results are kept between calls.
 */
#include "help.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "board_session.h"

namespace kvgrab {
namespace {

// One command's detailed help. The command field is the key PrintHelp compares, and text is
// printed as it stands, so it has to bring its own line ends.
struct Help {
    const char* command;
    const char* text;
};

// Shown when no command is named. Each command listed here also has an entry in kHelps, so a new
// one needs adding in both places.
constexpr const char* kOverview =
    "usage: kvgrab <command> [arguments]\n"
    "       kvgrab <command> --help      the command in detail\n"
    "       kvgrab --version             kvgrab's and the library's versions\n"
    "\n"
    "Command-line front end of the M4K2 grabber library (libkvvix716).\n"
    "\n"
    "commands:\n"
    "  version                     library and driver revisions\n"
    "  list [--json]               boards: number, identifier, revision, PCI identity, serial\n"
    "                              ports\n"
    "  info <board> [--json]       one board in detail\n"
    "  cameras <board> [--json]    cameras the board supports, geometry and clock range\n"
    "  snap <board> [-c context] [-n frames] -o file\n"
    "                              frames into a PGM/PPM (or .png) file\n"
    "  grab <board> [-c context] [-n frames] [--json]\n"
    "                              continuous: frames/s, counter, frames missed, CPU\n"
    "  context save <board> <file> [camera]\n"
    "                              write the board's settings as a context file\n"
    "  context show <board> <file> load one and show what it selects\n"
    "  serial <port> [--baud N] \"command\"\n"
    "                              one command to the camera, print the reply\n"
    "  serial <port> [--baud N] -i serial terminal\n"
    "\n"
    "<board> is the number a board's hex switch sets, 0..15. No board is needed: unless the\n"
    "kernel driver's node /dev/kv_0003 exists, the library runs a simulated machine\n"
    "(KVVIX716_DEVICE=sim|node|none chooses; KVVIX716_SIM names a machine description).\n"
    "Options may stand anywhere after the command; long forms: --context, --frames, --output,\n"
    "--interactive. --json prints one JSON value on standard output instead of the table.\n"
    "Exit status: 0 done, 1 the library or a file failed, 2 wrong command line.\n"
    "\n"
    "examples:\n"
    "  kvgrab snap 0 -o frame.pgm\n"
    "  kvgrab snap 0 -c my.dat -n 4 -o f.pgm\n"
    "  kvgrab grab 0 -n 100\n"
    "  kvgrab serial 0 \"ID?\"\n";

// These texts repeat limits that the code sets elsewhere, such as grab's ring of 8 frames and its
// range for -n. Changing a limit there does not change the text here. The order of the entries has
// no effect on the lookup.
constexpr Help kHelps[] = {
    {"version",
     "usage: kvgrab version\n"
     "Prints the library's revision and the kernel driver's (\"driver not present\" and exit\n"
     "status 1 without a driver).\n"},
    {"list",
     "usage: kvgrab list [--json]\n"
     "Lists the boards the library finds: board number (hex switch), identifier, revision,\n"
     "PCI vendor:device and subsystem identity, first register window and the driver's\n"
     "device number; then the Camera Link serial ports with their identifiers (the <port>\n"
     "of kvgrab serial). --json: an object with the arrays \"boards\" and \"serial_ports\".\n"},
    {"info",
     "usage: kvgrab info <board> [--json]\n"
     "Everything known about the board with that number: identifier, revision, the names\n"
     "it is listed under, driver device, PCI identity and register windows (--json: one\n"
     "object).\n"},
    {"cameras",
     "usage: kvgrab cameras <board> [--json]\n"
     "Lists the cameras of the camera database that the board's firmware can take, in\n"
     "database order: index, name, geometry (width x lines, or width for a line camera),\n"
     "significant bits per pixel and pixel clock in MHz (fixed, or default and range).\n"
     "--json: an array of objects, \"lines\" null for a line camera.\n"},
    {"snap",
     "usage: kvgrab snap <board> [-c context] [-n frames] -o file\n"
     "Acquires frames once (single acquisition) into library memory and writes the last\n"
     "one to <file>, whose extension says the type: PGM .pgm (8 or 16-bit grey), PPM .ppm\n"
     "(RGB), .pnm (either) or .png (8 or 16-bit grey, RGB); any other name is refused. Prints\n"
     "the board, camera, window, bits, frame counter, the file and the bytes' range and\n"
     "checksum.\n"
     "  -c context   context file to load (default: the board's first supported camera with\n"
     "               its whole frame as the window)\n"
     "  -n frames    frames to acquire, 1..64 (default 1)\n"
     "  -o file      image file to write (replaced only once it is complete)\n"},
    {"grab",
     "usage: kvgrab grab <board> [-c context] [-n frames] [--json]\n"
     "Continuous acquisition into a ring of 8 frames until Ctrl-C or -n frames came. Every\n"
     "second a line: frames/s, the frame counter, frames missed (the ring went round over\n"
     "them before kvgrab looked) and kvgrab's CPU load, rewritten in place on a terminal;\n"
     "at the end the totals. Frame-end events wake kvgrab through an eventfd.\n"
     "  --json       the totals as one JSON object on standard output (the per-second\n"
     "               line then goes to a terminal's standard error only)\n"
     "  -c context   context file to load (default as for snap)\n"
     "  -n frames    stop after this many frames, 1..2147483647 (default: until Ctrl-C)\n"},
    {"context",
     "usage: kvgrab context save <board> <file> [camera]\n"
     "       kvgrab context show <board> <file>\n"
     "save writes the board's settings to a context file for the named camera (default: the\n"
     "board's first supported camera), with the camera's whole frame as the window. The file\n"
     "is loaded back before it replaces <file>, so a file that would not load is never\n"
     "written. show loads a context file into the board and prints its camera, window,\n"
     "camera line, trigger settings and the four channels' formats.\n"},
    {"serial",
     "usage: kvgrab serial <port> [--baud N] \"command\"\n"
     "       kvgrab serial <port> [--baud N] -i\n"
     "Sends the command with a carriage return to the camera on Camera Link serial port\n"
     "<port> (kvgrab list shows them, 0..255) and prints the camera's whole reply, which\n"
     "ends at a line end followed by the prompt '>' (a '>' inside the line is text), or\n"
     "once the camera stays quiet for 0.3 s; no reply within 2 s is exit status 1. A board\n"
     "that no program has opened yet is opened once first, which configures the FPGA that\n"
     "holds the port. -i reads commands from the terminal, one per line, until end of input.\n"
     "  --baud N     the port's rate in bit/s, or a Camera Link rate code up to 64\n"
     "               (9600 bit/s when omitted)\n"},
};

}  // namespace

// Only the exact words match, and a null argument counts as no help request, so a caller may pass
// an argument that is absent.
bool IsHelp(const char* arg) {
    return arg && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0);
}

// Null selects the general overview. For an unknown command nothing is printed and the result is
// false, which leaves the error message to the caller.
bool PrintHelp(const char* command) {
    if (!command) {
        std::fputs(kOverview, stdout);
        return true;
    }
    for (const Help& h : kHelps) {
        if (std::strcmp(h.command, command) == 0) {
            std::fputs(h.text, stdout);
            return true;
        }
    }
    return false;
}

// The format and its arguments follow printf's rules, so words from the command line belong in the
// arguments and not in the format itself. ArgError("context", "empty file name") prints "kvgrab
// context: empty file name (kvgrab context --help)". The message goes to standard error, which
// keeps standard output free for results, and the status is 2 in every case.
int ArgError(const char* command, const char* format, ...) {
    std::fprintf(stderr, "kvgrab %s: ", command);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, " (kvgrab %s --help)\n", command);
    return 2;
}

// Takes a decimal number that fills the whole text and lies in min..max, both ends included. On
// failure *value keeps what it had, so a default set by the caller survives. Leading blanks and a
// plus sign are accepted, as strtoll skips them.
bool ParseNumber(const char* text, long long min, long long max, long long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // With a range of 1 to 64, "12x" fails because end stops at the x, "abc" because end stays at
    // its first letter, and "65" because of the range. A number too large for long long is caught
    // by errno, since strtoll then returns its largest value, which could still lie within max.
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

}  // namespace kvgrab

namespace kvgrab {

// Expects the command's own name in argv[0], where it also serves the error messages. Zero means
// go on; any other result is the exit status to return. For "cameras 3 --json" with one operand,
// *json becomes true and *board 3. A caller that passes a board pointer must ask for at least one
// operand, because args[0] is read then.
int ParseJsonCommand(int argc, char** argv, size_t operands, bool* json, int* board) {
    const char* command = argv[0];
    *json = false;
    std::vector<const char*> args;
    // There is a single rule, so the callback need not ask which option came. Its assignment both
    // records the option and gives the true that accepts it.
    const int parsed = kvtools::ParseOptions(
        "kvgrab", argc, argv, {{"json", 0, false}},
        [&](const kvtools::OptionRule&, const char*) { return *json = true; }, &args);
    if (parsed != 0) return parsed;
    // The wording covers just two cases, no operand or one board number. A command with more
    // operands would need its own message.
    if (args.size() != operands)
        return ArgError(command, operands == 0 ? "takes no arguments" : "needs one board number");
    // A null pointer skips this step, for commands that take no board. BoardNumber lets the prefix
    // choose the base, so "0xF" is board 15 and "010" is board 8, unlike ParseNumber, which reads
    // decimal only.
    if (board) {
        *board = BoardNumber(args[0]);
        // On this path *board is left at -1, so it may be used only after a zero result.
        if (*board < 0) return ArgError(command, "board number 0..15 expected, not '%s'", args[0]);
    }
    return 0;
}

}  // namespace kvgrab
