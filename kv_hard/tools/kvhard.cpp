// kvhard: PCI devices and their configuration space through the hardware access library.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv_hard.h"

namespace {

// Kept apart from 1, which Fail returns, so that a script can tell a mistyped command from a
// device that could not be read.
constexpr int kWrongArguments = 2;

// Hands `code` back so that a caller can print the text and end with the right exit status in one
// return statement.
int Usage(FILE* to, int code) {
    std::fprintf(
        to,
        "usage: kvhard <command> [arguments]\n"
        "commands:\n"
        "  list                           PCI devices: location, vendor:device, class\n"
        "  read <[0000:]bus:dev.fn> <register> [byte|word|dword]\n"
        "                                 one configuration value (default: word)\n"
        "  find <vendor> <device> [index] location of the index-th such device\n"
        "  --help, --version\n"
        "numbers are hexadecimal; the environment variable KVH_SYSFS moves the sysfs root\n"
        "exit status: 0 success, 1 failure (list: a device could not be read), 2 wrong "
        "arguments\n");
    return code;
}

// A usage error says what was wrong before the usage text.
int WrongArguments(const std::string& reason) {
    std::fprintf(stderr, "kvhard: %s\n", reason.c_str());
    return Usage(stderr, kWrongArguments);
}

// Accepts text only when all of it is a hexadecimal number of at most `max`; a 0x prefix is
// allowed. On failure `*value` is left as it was, so callers may set a default beforehand.
bool ParseHex(const char* text, unsigned long max, unsigned long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure here.
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 16);
    // For "x" nothing is converted and `end` stays at the start, so `*end` catches it. strtoul
    // also takes a minus sign and wraps: with a 64-bit long, -ffffffffffffffff would come out as
    // 1, hence the test of the first character.
    if (errno || *end || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

// "bus:dev.fn", or with the domain as lspci -D and sysfs write it, "0000:bus:dev.fn".
// Empty on success, else the reason.
std::string ParseLocation(const std::string& text, uint16_t* location) {
    std::string rest = text;
    // Two colons mean that a domain comes first: "0000:00:03.0" is split into "0000" and
    // "00:03.0".
    if (std::count(text.begin(), text.end(), ':') == 2) {
        const size_t colon = text.find(':');
        unsigned long domain = 0;
        if (colon == 0 || colon > 4 || !ParseHex(text.substr(0, colon).c_str(), 0xFFFF, &domain))
            return "bad PCI domain in " + text;
        // The 16-bit location has room for bus, device and function only, so another domain could
        // not be passed on to the library.
        if (domain != 0)
            return "PCI domain " + text.substr(0, colon) + " cannot be reached (only 0000)";
        rest = text.substr(colon + 1);
    }
    unsigned bus, dev, fn;
    char end;
    // Exactly three conversions must succeed; a fourth means there is a character after the
    // function number. sscanf would skip blanks and take signs before a number, so those are
    // refused separately.
    if (rest.size() > 7 || std::sscanf(rest.c_str(), "%2x:%2x.%1x%c", &bus, &dev, &fn, &end) != 3 ||
        rest.find_first_of(" +-") != std::string::npos)
        return "bad location " + text + " (want bus:device.function, e.g. 00:03.0)";
    // The device has five bits and the function three. Unchecked, device 0x40 would be shifted to
    // 0x200 and name bus 2. The bus needs no check, as two hexadecimal digits cannot exceed ff.
    if (dev > 31) return "device number " + std::to_string(dev) + " of " + text + " is above 1f";
    if (fn > 7) return "function number of " + text + " is above 7";
    *location = static_cast<uint16_t>(bus << 8 | dev << 3 | fn);
    return {};
}

// The reverse of ParseLocation: 0x0018 gives bus 0, device 0x18 >> 3 = 3 and function 0, so
// "00:03.0".
std::string LocationText(uint16_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", location >> 8, (location >> 3) & 0x1F,
                  location & 7);
    return text;
}

// Explains a failed call; the rights get a sentence of their own.
int Fail(const std::string& what, int result) {
    // The library's own codes are compared before the general positive case, which takes the
    // result for an errno value. The return value is the exit status for the caller to pass on.
    if (result == EACCES || result == EPERM) {
        std::fprintf(stderr,
                     "kvhard: %s: permission denied; this needs root (CAP_SYS_ADMIN for "
                     "configuration space beyond 64 bytes and for writes)\n",
                     what.c_str());
    } else if (result == KVH_PCI_DEVICE_NOT_FOUND) {
        std::fprintf(stderr, "kvhard: %s: no such device\n", what.c_str());
    } else if (result == KVH_PCI_BAD_REGISTER) {
        std::fprintf(stderr, "kvhard: %s: bad register number\n", what.c_str());
    } else if (result > 0) {
        std::fprintf(stderr, "kvhard: %s: %s\n", what.c_str(), std::strerror(result));
    } else {
        std::fprintf(stderr, "kvhard: %s: failed with code %d\n", what.c_str(), result);
    }
    return 1;
}

int List() {
    uint32_t method = KVH_PCI_METHOD_SYSTEM;
    if (kvH_PCIBiosPresent(&method) != 0) {
        std::fprintf(stderr, "kvhard: no PCI configuration space on this machine\n");
        return 1;
    }
    // A device that cannot be read is named and skipped; the others are still listed.
    int code = 0;
    // The counter is wider than 16 bits because a uint16_t would wrap from ffff to 0 and the loop
    // would not end.
    for (unsigned location = 0; location <= 0xFFFF; ++location) {
        const auto loc = static_cast<uint16_t>(location);
        uint32_t identity = 0, classWord = 0;
        int r = kvH_PCIReadConfigDword(loc, 0, &identity);
        // An empty location is normal during this walk, so it is neither reported nor counted as a
        // failure.
        if (r == KVH_PCI_DEVICE_NOT_FOUND) continue;
        // Skipped when the first read failed, so `r` still holds that first error below.
        if (r == 0) r = kvH_PCIReadConfigDword(loc, 8, &classWord);
        if (r != 0) {
            // No later success resets `code`, so one unreadable device makes the whole run end
            // with 1.
            code = Fail("reading " + LocationText(loc), r);
            continue;
        }
        // The first dword has the vendor id in its low half and the device id in its high half.
        // The dword at 8 has the revision in its lowest byte, which the shift drops: 0x0b0a0908
        // prints as 0b0a09.
        std::printf("%s %04x:%04x class %06x\n", LocationText(loc).c_str(), identity & 0xFFFF,
                    identity >> 16, classWord >> 8);
    }
    return code;
}

int Read(int argc, char** argv) {
    uint16_t location = 0;
    unsigned long reg = 0;
    // argv[1] is the command itself, so a location and a register make argc 4, and a width makes
    // it 5.
    if (argc < 4) return WrongArguments("read needs a location and a register");
    if (argc > 5) return WrongArguments("read takes at most a location, a register and a width");
    const std::string bad = ParseLocation(argv[2], &location);
    if (!bad.empty()) return WrongArguments(bad);
    if (!ParseHex(argv[3], 0xFFFF, &reg))
        return WrongArguments("bad register " + std::string(argv[3]) +
                              " (hexadecimal, at most ffff)");
    const std::string width = argc == 5 ? argv[4] : "word";
    const std::string what = "register 0x" + std::string(argv[3]) + " of " + argv[2];
    const auto r16 = static_cast<uint16_t>(reg);
    int result;
    // The three widths end up in one variable wide enough for each, so a single printf serves them
    // all.
    unsigned long value = 0;
    if (width == "byte") {
        uint8_t v = 0;
        result = kvH_PCIReadConfigByte(location, r16, &v);
        value = v;
    } else if (width == "word") {
        uint16_t v = 0;
        result = kvH_PCIReadConfigWord(location, r16, &v);
        value = v;
    } else if (width == "dword") {
        uint32_t v = 0;
        result = kvH_PCIReadConfigDword(location, r16, &v);
        value = v;
    } else {
        // Reached before any register has been read, so a bad width causes no device access.
        return WrongArguments("bad width " + width + " (byte, word or dword)");
    }
    if (result != 0) return Fail(what, result);
    // The digits follow the width, with leading zeros: the byte 5 prints as 0x05, the word 5 as
    // 0x0005.
    const int digits = width == "byte" ? 2 : width == "word" ? 4 : 8;
    std::printf("0x%0*lx\n", digits, value);
    return 0;
}

int Find(int argc, char** argv) {
    unsigned long vendor = 0, device = 0, index = 0;
    if (argc < 4) return WrongArguments("find needs a vendor and a device id");
    if (argc > 5) return WrongArguments("find takes at most a vendor, a device id and an index");
    if (!ParseHex(argv[2], 0xFFFF, &vendor))
        return WrongArguments("bad vendor id " + std::string(argv[2]) +
                              " (hexadecimal, at most ffff)");
    if (!ParseHex(argv[3], 0xFFFF, &device))
        return WrongArguments("bad device id " + std::string(argv[3]) +
                              " (hexadecimal, at most ffff)");
    // The argc test must come first: without an index argv[4] is null, which ParseHex refuses, and
    // the default of 0 would be reported as an error.
    if (argc == 5 && !ParseHex(argv[4], 0xFFFF, &index))
        return WrongArguments("bad index " + std::string(argv[4]) + " (hexadecimal, at most ffff)");
    uint16_t location = 0;
    const int r = kvH_PCIFindPCIDevice(static_cast<uint16_t>(vendor), static_cast<uint16_t>(device),
                                       static_cast<uint16_t>(index), &location);
    if (r != 0) return Fail("finding " + std::string(argv[2]) + ":" + argv[3], r);
    std::printf("%s\n", LocationText(location).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return WrongArguments("no command given");
    const std::string command = argv[1];
    // Help and version are answered before the library is started, so they also work where it
    // cannot start.
    if (command == "-h" || command == "--help" || command == "help") return Usage(stdout, 0);
    if (command == "--version") {
        std::printf("kvhard %s\n", KVHARD_VERSION);
        return 0;
    }
    if (command != "list" && command != "read" && command != "find")
        return WrongArguments("unknown command " + command);
    if (command == "list" && argc != 2) return WrongArguments("list takes no arguments");
    if (kvH_InitDriverLib() != 0) {
        std::fprintf(stderr, "kvhard: the hardware access library does not start\n");
        return 1;
    }
    // The commands return their status instead of exiting, so that the library is closed on
    // failure too.
    int code;
    if (command == "list") {
        code = List();
    } else if (command == "read") {
        code = Read(argc, argv);
    } else {
        code = Find(argc, argv);
    }
    kvH_CloseDriverLib();
    return code;
}
