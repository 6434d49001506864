#include "board/board_table.h"

#include "platform/named_mutex.h"
#include "platform/shared_memory.h"

namespace {
SharedMemory& Block() {
    static SharedMemory* block = new SharedMemory();  // lives until process end
    return *block;
}
}  // namespace

void MapBoardTable() {
    NamedMutexLock lock(kGrabberListMutex);
    if (!Block().Data()) Block().Open(kBoardTableName, kBoardTableBytes);
}

void UnmapBoardTable() { Block().Close(); }

BoardTableEntry* BoardTable() { return static_cast<BoardTableEntry*>(Block().Data()); }
