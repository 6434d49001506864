// kvgrab: command-line front end of the grabber library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acq_session.h"
#include "board_cmd.h"
#include "kvvix716.h"
#include "serial_cmd.h"

namespace {
constexpr int kMaxBoards = 16;
constexpr int kMaxEntries = 64;  // a board may stand for up to four instances

int Usage() {
    std::fprintf(stderr,
                 "usage: kvgrab <command> [arguments]\n"
                 "commands:\n"
                 "  version             library and driver revisions\n"
                 "  list                boards with number, identifier, revision and PCI identity\n"
                 "  info <board>        everything known about the board with that number\n"
                 "  serial <port> ...   command to the camera on a serial port (serial -h)\n"
                 "  cameras <board>     cameras the board supports\n"
                 "  snap <board> [-c context] [-n frames] -o file   frames into an image file\n"
                 "  grab <board> [-c context] [-n frames]   continuous acquisition statistics\n"
                 "  context save|show <board> <file>   write or load a context file\n");
    return 2;
}

// The identifier field is not terminated when it fills all 16 bytes.
std::string Identifier(const KV_BOARD_INFO& info) {
    return std::string(info.identifier, strnlen(info.identifier, sizeof info.identifier));
}

std::string Revision(const KV_BOARD_INFO& info) {
    std::string text;
    for (int32_t c : {info.revision1, info.revision2})
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return text;
}

bool Discover(KV_BOARD_INFO (&records)[kMaxBoards], int* count) {
    *count = 0;
    if (kv_GetBoardInfo(records, kMaxBoards, count) != 0) {
        kvgrab::PrintError("kv_GetBoardInfo");
        return false;
    }
    return true;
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

int List() {
    KV_BOARD_INFO records[kMaxBoards];
    int count = 0;
    if (!Discover(records, &count)) return 1;
    if (count == 0) {
        std::printf("no boards\n");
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

int Info(const char* argument) {
    const int number = kvgrab::BoardNumber(argument);
    if (number < 0) {
        std::fprintf(stderr, "kvgrab: info needs a board number 0..15\n");
        return 2;
    }
    KV_BOARD_INFO records[kMaxBoards];
    int count = 0;
    if (!Discover(records, &count)) return 1;
    const KV_BOARD_INFO* board = nullptr;
    for (int i = 0; i < count && !board; ++i)
        if (records[i].boardNumber == number) board = &records[i];
    if (!board) {
        std::fprintf(stderr, "kvgrab: no board with number %d\n", number);
        return 1;
    }
    std::printf("board number     %d\n", board->boardNumber);
    std::printf("identifier       %s\n", Identifier(*board).c_str());
    std::printf("revision         %s\n", Revision(*board).c_str());
    KV_BOARD_IDENTIFIER entries[kMaxEntries];
    int entryCount = 0;
    if (kv_GetBoardIdentifiers(entries, sizeof entries[0], kMaxEntries, &entryCount) < 0) {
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
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "version") return Version();
    if (command == "list") return List();
    if (command == "info") return Info(argc > 2 ? argv[2] : nullptr);
    if (command == "serial") return SerialCommand(argc - 2, argv + 2);
    if (command == "cameras") return CamerasCommand(argc - 2, argv + 2);
    if (command == "snap") return kvgrab::SnapCommand(argc - 2, argv + 2);
    if (command == "grab") return kvgrab::GrabCommand(argc - 2, argv + 2);
    if (command == "context") return ContextCommand(argc - 2, argv + 2);
    return Usage();
}
