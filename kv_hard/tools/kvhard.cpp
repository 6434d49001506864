// kvhard: PCI devices and their configuration space through the hardware access library.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv_hard.h"

namespace {

// Takes stream and exit code together: requested help goes to stdout with 0, wrong arguments to
// stderr with 2.
int Usage(FILE* to, int code) {
    std::fprintf(
        to,
        "usage: kvhard <command> [arguments]\n"
        "commands:\n"
        "  list                           PCI devices: location, vendor:device, class\n"
        "  read <bus:dev.fn> <register> [byte|word|dword]\n"
        "                                 one configuration value (default: word)\n"
        "  find <vendor> <device> [index] location of the index-th such device\n"
        "numbers are hexadecimal; the environment variable KVH_SYSFS moves the sysfs root\n");
    return code;
}

// Accepts a whole string of hexadecimal digits up to `max`, with or without "0x". `*value` is
// written only on success, so a caller's default survives a refusal.
bool ParseHex(const char* text, unsigned long max, unsigned long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 16);
    // The sign needs its own test because strtoul negates: with a 64-bit long, "-ffffffffffffffff"
    // comes back as 1 and would pass the range check.
    if (errno || *end || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

// Packs the location as bus in bits 8-15, device in bits 3-7, function in bits 0-2. "01:02.3"
// gives 0x100 | 0x10 | 3 = 0x0113.
bool ParseLocation(const char* text, uint16_t* location) {
    unsigned bus, dev, fn;
    char end;
    // The trailing %c matches only if text follows the function digit, so exactly three
    // conversions means nothing is left over. Two hexadecimal digits can exceed 31 and one can
    // exceed 7, hence the range checks before packing.
    if (std::sscanf(text, "%2x:%2x.%1x%c", &bus, &dev, &fn, &end) != 3 || dev > 31 || fn > 7)
        return false;
    *location = static_cast<uint16_t>(bus << 8 | dev << 3 | fn);
    return true;
}

// Reverses ParseLocation: 0x0113 becomes "01:02.3".
std::string LocationText(uint16_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", location >> 8, (location >> 3) & 0x1F,
                  location & 7);
    return text;
}

// Explains a failed call; the rights get a sentence of their own.
int Fail(const std::string& what, int result) {
    // The named codes are matched before the general branches, so strerror sees only positive
    // values that nothing above has claimed.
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

// Probes every possible location and skips those without a device. Any other error ends the
// listing with exit code 1, after the lines already printed.
int List() {
    uint32_t method = KVH_PCI_METHOD_SYSTEM;
    if (kvH_PCIBiosPresent(&method) != 0) {
        std::fprintf(stderr, "kvhard: no PCI configuration space on this machine\n");
        return 1;
    }
    // The counter is wider than a location: a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (unsigned location = 0; location <= 0xFFFF; ++location) {
        const auto loc = static_cast<uint16_t>(location);
        uint32_t identity = 0, classWord = 0;
        const int r = kvH_PCIReadConfigDword(loc, 0, &identity);
        if (r == KVH_PCI_DEVICE_NOT_FOUND) continue;
        if (r != 0) return Fail("reading " + LocationText(loc), r);
        if (const int c = kvH_PCIReadConfigDword(loc, 8, &classWord))
            return Fail("reading " + LocationText(loc), c);
        // The vendor is the low half of the identity: 0x703810EE prints as 10ee:7038. Shifting the
        // dword at register 8 right by 8 drops the revision byte and leaves the three class bytes.
        std::printf("%s %04x:%04x class %06x\n", LocationText(loc).c_str(), identity & 0xFFFF,
                    identity >> 16, classWord >> 8);
    }
    return 0;
}

int Read(int argc, char** argv) {
    uint16_t location = 0;
    unsigned long reg = 0;
    if (argc < 4 || argc > 5 || !ParseLocation(argv[2], &location) ||
        !ParseHex(argv[3], 0xFFFF, &reg))
        return Usage(stderr, 2);
    const std::string width = argc == 5 ? argv[4] : "word";
    const std::string what = "register 0x" + std::string(argv[3]) + " of " + argv[2];
    const auto r16 = static_cast<uint16_t>(reg);
    int result;
    unsigned long value = 0;
    // Each width has its own call and a local of the matching type, because the library writes
    // through a typed pointer. An unknown width ends in the usage text before any register is
    // read.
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
        return Usage(stderr, 2);
    }
    if (result != 0) return Fail(what, result);
    // Two digits per byte, padded with zeros, so a byte of 5 prints as 0x05.
    const int digits = width == "byte" ? 2 : width == "word" ? 4 : 8;
    std::printf("0x%0*lx\n", digits, value);
    return 0;
}

// Without an index argument, index stays 0 and the first match is asked for.
int Find(int argc, char** argv) {
    unsigned long vendor = 0, device = 0, index = 0;
    if (argc < 4 || argc > 5 || !ParseHex(argv[2], 0xFFFF, &vendor) ||
        !ParseHex(argv[3], 0xFFFF, &device) || (argc == 5 && !ParseHex(argv[4], 0xFFFF, &index)))
        return Usage(stderr, 2);
    uint16_t location = 0;
    const int r = kvH_PCIFindPCIDevice(static_cast<uint16_t>(vendor), static_cast<uint16_t>(device),
                                       static_cast<uint16_t>(index), &location);
    if (r != 0) return Fail("finding " + std::string(argv[2]) + ":" + argv[3], r);
    std::printf("%s\n", LocationText(location).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr, 2);
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") return Usage(stdout, 0);
    // Command names are checked before the library starts, so help and misspelt commands work
    // where it cannot.
    if (command != "list" && command != "read" && command != "find") return Usage(stderr, 2);
    if (command == "list" && argc != 2) return Usage(stderr, 2);
    if (kvH_InitDriverLib() != 0) {
        std::fprintf(stderr, "kvhard: the hardware access library does not start\n");
        return 1;
    }
    // The commands return their exit code instead of exiting, so the library is closed whatever
    // the outcome.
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
