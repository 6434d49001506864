// The shared board table: "KV_BOARD_LOCATION_kvvix716", 4096 bytes shared by every
// process that loads the library, guarded by "KV_GRABBER_LIST_MUTEX".
#pragma once

#include <cstdint>

constexpr const char* kGrabberListMutex = "KV_GRABBER_LIST_MUTEX";
constexpr const char* kBoardTableName = "KV_BOARD_LOCATION_kvvix716";
constexpr int kBoardTableBytes = 4096;
constexpr int kBoardTableEntries = 16;

struct BoardTableEntry {
    int32_t location;     // physical address of the board's first window; 0: never used
    int32_t count[2];     // open counts: [0] grabber API, [1] Camera Link serial library
};
static_assert(sizeof(BoardTableEntry) == 12, "board table entries are three int32");

// Maps the block (under the list mutex); a failure leaves the table unmapped.
void MapBoardTable();
void UnmapBoardTable();
// The mapped entries, or null when the block is not mapped.
BoardTableEntry* BoardTable();
