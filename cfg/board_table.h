// The process-wide table of board identifiers read from the library once, and the labels
// the board list shows for them.
#pragma once

#include <kvvix716.h>

#include <string>

namespace boards {

constexpr int kMaxBoards = 16;

// Number of boards; read with kv_GetBoardIdentifiers on the first call and cached. A
// failure is reported, returned as the (negative) count and not cached.
int Count();
// Copies record i; -1 for i at or above the count or above 15, else 0.
int GetBoardRecord(int i, KV_BOARD_IDENTIFIER* record);
// Forgets the cached table (tests).
void ResetCache();

// identifier + " (Hex-Switch: n)", or for multi-instance boards
// [">> "]identifier + " (Hex: n Sub: m)", the prefix left out for sub-index 0.
std::string Label(const std::string& identifier, int hexSwitch, int subIndex);

}  // namespace boards
