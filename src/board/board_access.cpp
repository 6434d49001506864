#include "board/board_access.h"

#include "api/grabber_err.h"
#include "api/last_error.h"
#include "api/library.h"
#include "board/grabber_list.h"

#include <cstring>

// Interim bodies: the driver does not list boards yet, so no board is found and none
// can be opened or hold buffers.

void DiscoverBoards(KV_BOARD_INFO*, int maxRecords, int* count) {
    if (maxRecords < 0) KV_RAISE(-24);
    if (count) *count = 0;
}

int CountBoards() {
    if (CheckDriverStarted() != 0) KV_RAISE_MSG(-41, "Driver not present");
    KV_BOARD_INFO records[16];
    int count = 0;
    try {
        DiscoverBoards(records, 16, &count);
    } catch (const GrabberErr&) {
        return 0;
    }
    return count;
}

int ListBoardIdentifiers(void* entries, int stride, int maxEntries, int* count) {
    if (!entries || stride < 1 || maxEntries < 1) KV_RAISE(-24);
    KV_BOARD_INFO records[16];
    int local = 0;
    DiscoverBoards(records, 16, count ? count : &local);
    return stride < 40 ? stride : 40;
}

int OpenBoard(int, const char*, int, int) {
    if (CheckDriverStarted() != 0) KV_RAISE_MSG(-41, "Driver not present");
    KV_RAISE(-4);
}

void CloseBoard(int handle) { (void)Grabbers().Get(handle); }

void FreeBuffer(int) { KV_RAISE(-19); }
