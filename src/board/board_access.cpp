#include "board/board_access.h"

#include <cstring>

#include "acq/buffer_ops.h"
#include "acq/frame_buffer.h"
#include "acq/frame_manager.h"
#include "base/grabber_err.h"
#include "base/last_error.h"
#include "board/grabber_list.h"
#include "driver/drv_functions.h"

namespace {
constexpr int kMaxBoards = 16;

void RequireDriver() {
    if (CheckDriverStarted() != 0) KV_RAISE_MSG(-41, "Driver not present");
}
}  // namespace

int CountBoards() {
    RequireDriver();
    KV_BOARD_INFO records[kMaxBoards];
    int count = 0;
    try {
        DiscoverBoards(records, kMaxBoards, &count);
    } catch (const GrabberErr& e) {
        if (e.code == -45) throw;
        return 0;
    }
    // Boards renumbered from the end of the list are checked here too.
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < i; ++j)
            if (records[i].boardNumber == records[j].boardNumber) KV_RAISE(-45);
    return count;
}

int ListBoardIdentifiers(void* entries, int stride, int maxEntries, int* count) {
    if (!entries || stride < 1 || maxEntries < 1) KV_RAISE(-24);
    KV_BOARD_INFO records[kMaxBoards];
    int local = 0;
    int* boards = count ? count : &local;
    DiscoverBoards(records, kMaxBoards, boards);
    FillIdentifierEntries(records, *boards, entries, stride, maxEntries, boards);
    return stride < 40 ? stride : 40;
}

int OpenBoard(int boardNumber, const char* firmwareName, int arg3, int arg4) {
    RequireDriver();
    KV_BOARD_INFO records[kMaxBoards];
    int count = 0;
    DiscoverBoards(records, kMaxBoards, &count);
    if (count == 0) KV_RAISE(-4);
    const KV_BOARD_INFO* chosen = nullptr;
    for (int i = 0; i < count && !chosen; ++i)
        if (records[i].boardNumber == boardNumber) chosen = &records[i];
    if (!chosen) {
        // Board number 0 means "the first board" when no board is set to 0.
        if (boardNumber != 0) KV_RAISE(-1);
        chosen = &records[0];
    }
    return Grabbers().Open(*chosen, firmwareName ? firmwareName : "", arg3, arg4);
}

void CloseBoard(int handle) {
    if (handle < 0 || handle >= kMaxBoards) KV_RAISE(-1);
    (void)Grabbers().Get(handle);
    RequireDriver();
    Grabbers().Close(handle);
}

void FreeBuffer(int bufferNumber) {
    // A buffer a channel still writes stops its board's acquisition: under that board's
    // gate, like every other call of the board.
    // Not found (-1): freeing it reports that.
    BoardGateLock gate(ProcessFrameManager().BoardOfBuffer(bufferNumber));
    FreeBufferByNumber(bufferNumber);
}
