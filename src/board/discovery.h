// Board discovery: the boards the driver lists, each with its board number and the
// identifier and revision from its identification memory.
#pragma once

#include <cstdint>

#include "hw/id_memory_address.h"
#include "kvvix716.h"

class XilinxI2c;

// Register accesses discovery made (for measurements).
struct DiscoveryStats {
    uint64_t registerAccesses = 0;
    int boards = 0;
};

// Fills `records` with the boards (at most maxRecords, else -24) and stores their number
// in *count. -41 when the driver is absent, -28 when a board's identification memory does
// not answer, -45 for two boards with the same number.
void DiscoverBoards(KV_BOARD_INFO* records, int maxRecords, int* count,
                    DiscoveryStats* stats = nullptr);

// Searches the identification memory: the expected address first, then 0xA0 to 0xAA.
// Gives the address whose first bytes are "KORVEL", or -1.
int FindIdentificationMemory(XilinxI2c& i2c, uint8_t expected);

// The current revision in a 14-byte revision history: the pair at the first position 0..5
// whose following pair begins with a zero byte, or the seventh pair.
void CurrentRevision(const uint8_t (&history)[14], char* first, char* second);

// The entries of kv_GetBoardIdentifiers for discovered boards: writes min(stride, 40)
// bytes per entry while fewer than maxEntries are written, and gives the number of
// entries all boards have (instances included) in *count.
void FillIdentifierEntries(const KV_BOARD_INFO* records, int boards, void* entries, int stride,
                           int maxEntries, int* count);

// Number of instances a board identifier stands for and the name suffix of instance i.
int InstanceCount(const char* identifier);
const char* InstanceSuffix(const char* identifier, int instance);
