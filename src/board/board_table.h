// The shared board table: "KV_BOARD_LOCATION_kvvix716", 4096 bytes shared by every
// process that loads the library, guarded by "KV_GRABBER_LIST_MUTEX".
//
// The first 192 bytes are 16 entries (location, grabber-API count, serial-library count);
// an entry's index is the board handle. Because the block outlives its processes, the
// unused part records which process holds which count, and counts of processes that have
// ended are released under the list mutex before the table is consulted. A crashed
// application so never keeps a board until the machine restarts.
#pragma once

#include <cstdint>

constexpr const char* kGrabberListMutex = "KV_GRABBER_LIST_MUTEX";
constexpr const char* kBoardTableName = "KV_BOARD_LOCATION_kvvix716";
constexpr int kBoardTableBytes = 4096;
constexpr int kBoardTableEntries = 16;

// Kinds of holder.
constexpr int kHolderGrabberApi = 0;
constexpr int kHolderSerialLibrary = 1;

struct BoardTableEntry {
    int32_t location;  // physical address of the board's first window; 0: never used
    int32_t count[2];  // open counts: [0] grabber API, [1] Camera Link serial library
};
static_assert(sizeof(BoardTableEntry) == 12, "board table entries are three int32");

// One process's share of one count, in the unused part of the block.
struct BoardTableHolder {
    int32_t pid;         // 0: record free
    uint8_t entry;       // entry index
    uint8_t kind;        // 0 grabber API, 1 serial library
    uint16_t count;      // registrations of this process
    uint64_t startTime;  // process start time (clock ticks since boot), against pid reuse
};
static_assert(sizeof(BoardTableHolder) == 16);

constexpr int kBoardTableHoldersOffset = 256;
constexpr uint32_t kBoardTableHoldersMagic = 0x4B56484Fu;  // "KVHO"
constexpr int kBoardTableHolders =
    (kBoardTableBytes - kBoardTableHoldersOffset - 8) / static_cast<int>(sizeof(BoardTableHolder));

struct BoardTableHolders {
    uint32_t magic;
    uint32_t reserved;
    BoardTableHolder holders[kBoardTableHolders];
};
static_assert(kBoardTableHoldersOffset + sizeof(BoardTableHolders) <= kBoardTableBytes);

// Maps the block (under the list mutex); a failure leaves the table unmapped.
void MapBoardTable();
void UnmapBoardTable();
// The mapped entries, or null when the block is not mapped.
BoardTableEntry* BoardTable();

// Table operations. Each takes the list mutex itself (a caller may already hold it) and
// maps the block when it is not mapped yet; a block that cannot be mapped raises -16
// with the reason.

// True when an entry for `location` has a count above 0 for `kind`.
bool BoardTableIsHeld(int32_t location, int kind);
// Takes the first entry whose grabber-API count is below 1 (and that the serial library
// does not hold for another board), stores the location and counts one holder of `kind`;
// switches the power scheme to running when this process held no board before. The entry
// index, or -1 when every entry is taken.
int BoardTableRegister(int32_t location, int kind);
// Counts one holder of `kind` less (never below 0); switches the power scheme to stopped
// when this process holds no board any more (each process keeps its own request, so the
// machine stays held while another process holds a board). 0, or -1 for a handle outside the table.
int BoardTableUnregister(int handle, int kind);
// Entries that a process holds.
int BoardTableCountActive();
// Releases the counts of processes that have ended; gives how many records went.
int BoardTableReclaim();
