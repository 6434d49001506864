// kvgrab: command-line front end of the grabber library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "acq_session.h"
#include "args.h"
#include "json.h"
#include "board_cmd.h"
#include "help.h"
#include "kvvix716.h"
#include "serial_cmd.h"

namespace {
// Capacity of the record arrays in List and Info, and the limit handed to kv_GetBoardInfo.
// Discover takes a reference to an array of exactly this size, so a caller cannot pass a shorter
// one.
constexpr int kMaxBoards = 16;
constexpr int kMaxEntries = 64;  // a board may stand for up to four instances

// The identifier field is not terminated when it fills all 16 bytes.
std::string Identifier(const KV_BOARD_INFO& info) {
    return std::string(info.identifier, strnlen(info.identifier, sizeof info.identifier));
}

// Each revision field holds one character code in an integer. Codes outside 0x20..0x7E become '?',
// so the text has two printable characters whatever the board reports: 0x41 and 0 give "A?".
std::string Revision(const KV_BOARD_INFO& info) {
    std::string text;
    for (int32_t c : {info.revision1, info.revision2})
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return text;
}

// Reports a failure itself, so List and Info only have to return 1. On success the first `count`
// records are filled.
bool Discover(KV_BOARD_INFO (&records)[kMaxBoards], int* count) {
    *count = 0;
    if (kv_GetBoardInfo(records, kMaxBoards, count) != 0) {
        kvgrab::PrintError("kv_GetBoardInfo");
        return false;
    }
    return true;
}

// The object that both list and info print; Info appends its "names" to it. Addresses and lengths
// are widened to long long so that a window at 0xF0000000 stays a positive number.
kvtools::JsonObject BoardJson(const KV_BOARD_INFO& b) {
    return std::move(kvtools::JsonObject()
                         .Add("board", b.boardNumber)
                         .Add("identifier", Identifier(b))
                         .Add("revision", Revision(b))
                         .Add("vendor_id", static_cast<unsigned>(b.vendorId))
                         .Add("device_id", static_cast<unsigned>(b.deviceId))
                         .Add("subvendor_id", static_cast<unsigned>(b.subVendorId))
                         .Add("subsystem_id", static_cast<unsigned>(b.subSystemId))
                         .Add("bar0_address", static_cast<long long>(b.bar0Address))
                         .Add("bar0_length", static_cast<long long>(b.bar0Length))
                         .Add("bar1_address", static_cast<long long>(b.bar1Address))
                         .Add("bar1_length", static_cast<long long>(b.bar1Length))
                         .Add("device", static_cast<long long>(b.deviceNumber)));
}

// The library's revision goes out before the driver is asked for its own, so a machine without the
// driver still shows the first line. Exit status 1 then tells a script that the driver is missing.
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

int List(bool json) {
    KV_BOARD_INFO records[kMaxBoards];
    int count = 0;
    // Fails before anything is printed, so standard output never carries half a list.
    if (!Discover(records, &count)) return 1;
    if (json) {
        std::string boards;
        for (int i = 0; i < count; ++i) {
            const KV_BOARD_INFO& b = records[i];
            // The separator goes in front of each object but the first, so two boards give "{...},
            // {...}".
            boards += std::string(i ? ", " : "") + BoardJson(b).Text();
        }
        std::string ports;
        // The loop has no counter, so the text gathered so far decides whether a comma is due.
        for (const auto& [index, id] : SerialPorts())
            ports += std::string(ports.empty() ? "" : ", ") +
                     kvtools::JsonObject().Add("port", index).Add("identifier", id).Text();
        std::printf("%s\n", kvtools::JsonObject()
                                .Raw("boards", kvtools::JsonArray(boards))
                                .Raw("serial_ports", kvtools::JsonArray(ports))
                                .Text()
                                .c_str());
        return 0;
    }
    // Having no boards is a result and not an error, hence status 0. The JSON form has returned by
    // now, and there an empty machine still gives both keys.
    if (count == 0) {
        // Chosen by hand, the vfio back end lists only boards bound to vfio-pci.
        const char* device = std::getenv("KVVIX716_DEVICE");
        // getenv gives nullptr for an unset variable, which strcmp must not see.
        const bool vfio = device && std::strcmp(device, "vfio") == 0;
        std::printf("no boards%s\n", vfio ? " bound to vfio-pci" : "");
        return 0;
    }
    std::printf("%-6s %-16s %-4s %-9s %-9s %-10s %s\n", "board", "identifier", "rev", "vendor:id",
                "subsystem", "bar0", "device");
    for (int i = 0; i < count; ++i) {
        const KV_BOARD_INFO& b = records[i];
        std::printf("%-6d %-16s %-4s %04x:%04x %04x:%04x 0x%08x %u\n", b.boardNumber,
                    Identifier(b).c_str(), Revision(b).c_str(), b.vendorId, b.deviceId,
                    b.subVendorId, b.subSystemId, b.bar0Address, b.deviceNumber);
    }
    ListSerialPorts();
    return 0;
}

// Matches the board by its number, then adds the names that the library keeps in a separate list
// covering other boards as well.
int Info(int argc, char** argv) {
    bool json = false;
    int number = 0;
    // A nonzero result is the exit status of a wrong command line whose message is already out.
    if (const int wrong = kvgrab::ParseJsonCommand(argc, argv, 1, &json, &number)) return wrong;
    KV_BOARD_INFO records[kMaxBoards];
    int count = 0;
    if (!Discover(records, &count)) return 1;
    const KV_BOARD_INFO* board = nullptr;
    // Board numbers are not array positions: boards 2 and 5 may be records[0] and records[1]. The
    // loop ends at the first match, and `board` points into `records`, which must outlive it.
    for (int i = 0; i < count && !board; ++i)
        if (records[i].boardNumber == number) board = &records[i];
    if (!board) {
        std::fprintf(stderr, "kvgrab: no board with number %d\n", number);
        return 1;
    }
    KV_BOARD_IDENTIFIER entries[kMaxEntries];
    int entryCount = 0;
    // Success is any result from 0 up here, while kv_GetBoardInfo must give exactly 0. A failure
    // is only remembered, so the board's own data is still printed.
    const bool named =
        kv_GetBoardIdentifiers(entries, sizeof entries[0], kMaxEntries, &entryCount) >= 0;
    if (json) {
        std::string names;
        // The count is checked against the array size as well, so a larger count cannot lead past
        // the end of `entries`.
        for (int i = 0; named && i < entryCount && i < kMaxEntries; ++i) {
            if (entries[i].boardNumber != board->boardNumber) continue;
            // Entries of other boards are skipped, so `i` cannot decide on the comma: if the first
            // match is entry 3, a test on `i` would put a comma in front of it.
            names += std::string(names.empty() ? "" : ", ") +
                     kvtools::JsonObject()
                         .Add("name", std::string(entries[i].name,
                                                  strnlen(entries[i].name, sizeof entries[i].name)))
                         .Add("instance", entries[i].instance)
                         .Text();
        }
        std::printf("%s\n",
                    BoardJson(*board).Raw("names", kvtools::JsonArray(names)).Text().c_str());
        // When the names could not be read, the object has already gone out with an empty "names"
        // array; the status tells that apart from a board without names.
        return named ? 0 : (kvgrab::PrintError("kv_GetBoardIdentifiers"), 1);
    }
    std::printf("board number     %d\n", board->boardNumber);
    std::printf("identifier       %s\n", Identifier(*board).c_str());
    std::printf("revision         %s\n", Revision(*board).c_str());
    if (!named) {
        kvgrab::PrintError("kv_GetBoardIdentifiers");
    } else {
        for (int i = 0; i < entryCount && i < kMaxEntries; ++i) {
            if (entries[i].boardNumber != board->boardNumber) continue;
            std::printf("name             %s (instance %d)\n", entries[i].name,
                        entries[i].instance);
        }
    }
    std::printf("driver device    %u\n", board->deviceNumber);
    std::printf("vendor, device   0x%04x 0x%04x\n", board->vendorId, board->deviceId);
    std::printf("subsystem        0x%04x 0x%04x\n", board->subVendorId, board->subSystemId);
    std::printf("window 0         0x%08x, %u bytes\n", board->bar0Address, board->bar0Length);
    std::printf("window 1         0x%08x, %u bytes\n", board->bar1Address, board->bar1Length);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "kvgrab: no command (kvgrab --help lists them)\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--version" || command == "-V") {
        int major = 0, minor = 0;
        std::printf("kvgrab %s (%s)\n", KVGRAB_VERSION, kv_GetSWRevision(&major, &minor));
        return 0;
    }
    if (kvgrab::IsHelp(argv[1]) || command == "help") {
        // Only `kvgrab help snap` names a topic. After -h or --help further words are ignored, and
        // nullptr selects kvgrab's own help.
        const char* topic = command == "help" && argc > 2 ? argv[2] : nullptr;
        if (kvgrab::PrintHelp(topic)) return 0;
        std::fprintf(stderr, "kvgrab: no command '%s' (kvgrab --help lists them)\n", topic);
        return 2;
    }
    // Each command parses argv[1..]: its own name first, for messages.
    const int n = argc - 1;
    // For `kvgrab snap 2 -o a.pgm` argc is 5, so n is 4 and args[0] is "snap".
    char** args = argv + 1;
    // Help is looked for before the command parses anything, so it works on an otherwise wrong
    // line too. Words after "--" are left to the command. For an unknown command PrintHelp gives
    // false and the message at the end follows.
    for (int i = 1; i < n; ++i) {
        if (std::strcmp(args[i], "--") == 0) break;
        if (kvgrab::IsHelp(args[i]) && kvgrab::PrintHelp(command.c_str())) return 0;
    }
    // n counts the command's own name, so 1 means no arguments.
    if (command == "version") {
        if (n != 1) return kvgrab::ArgError("version", "takes no arguments");
        return Version();
    }
    if (command == "list") {
        bool json = false;
        if (const int wrong = kvgrab::ParseJsonCommand(n, args, 0, &json)) return wrong;
        return List(json);
    }
    if (command == "info") return Info(n, args);
    if (command == "serial") return SerialCommand(n, args);
    if (command == "cameras") return CamerasCommand(n, args);
    if (command == "snap") return kvgrab::SnapCommand(n, args);
    if (command == "grab") return kvgrab::GrabCommand(n, args);
    if (command == "context") return ContextCommand(n, args);
    std::fprintf(stderr, "kvgrab: unknown command '%s' (kvgrab --help lists them)\n",
                 command.c_str());
    return 2;
}
