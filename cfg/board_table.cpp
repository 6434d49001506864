/*
 * Reads the board identifiers into one static table on the first request and builds the list
 * labels; GetBoardRecord fetches through Count, so no separate loading call has to come first.
 */
#include "board_table.h"

#include <cstring>

#include "c_grabber.h"
#include "text_table.h"

namespace boards {
namespace {
KV_BOARD_IDENTIFIER table[kMaxBoards];
int cachedCount = -1;
}  // namespace

int Count() {
    if (cachedCount >= 0) return cachedCount;
    std::memset(table, 0, sizeof table);
    int count = 0;
    const int result = kv_GetBoardIdentifiers(table, sizeof(KV_BOARD_IDENTIFIER), kMaxBoards,
                                              &count);
    if (result < 0) {
        CGrabber::ReportError(GetText(36));
        return result;
    }
    // The clamp keeps later indexing inside the table: a library count of 20 is cached as 16.
    cachedCount = count < 0 ? 0 : (count > kMaxBoards ? kMaxBoards : count);
    for (auto& entry : table) entry.name[sizeof entry.name - 1] = '\0';
    return cachedCount;
}

int GetBoardRecord(int i, KV_BOARD_IDENTIFIER* record) {
    // After a failed read Count() is negative, so this test refuses each i and the table is not
    // read.
    if (i < 0 || i >= Count() || i >= kMaxBoards) return -1;
    *record = table[i];
    return 0;
}

void ResetCache() { cachedCount = -1; }

std::string Label(const std::string& identifier, int hexSwitch, int subIndex) {
    const auto has = [&](const char* part) { return identifier.find(part) != std::string::npos; };
    if (!has("ROLM") && !has("M4K6") && !(has("600") && has("TARN"))) {
        return identifier + " (Hex-Switch: " + std::to_string(hexSwitch) + ")";
    }
    // A sub-index of 2 on hex 1 gives ">> name (Hex: 1 Sub: 2)".
    return std::string(subIndex != 0 ? ">> " : "") + identifier + " (Hex: " +
           std::to_string(hexSwitch) + " Sub: " + std::to_string(subIndex) + ")";
}

}  // namespace boards
