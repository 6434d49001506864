#include "board/board_table.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/grabber_err.h"
#include "platform/named_mutex.h"
#include "platform/power_scheme.h"
#include "platform/runtime_dir.h"
#include "platform/shared_memory.h"

namespace {
SharedMemory& Block() {
    static SharedMemory* block = new SharedMemory();  // lives until process end
    return *block;
}

// The mapped entries; raises -16 naming the reason when the block cannot be mapped (a
// runtime directory of another group, for one), never an answer from an unshared table.
BoardTableEntry* Entries() {
    if (!Block().Data() && !Block().Open(kBoardTableName, kBoardTableBytes))
        RaiseRuntimeAccess(RuntimeObjectPath(kBoardTableName, "shm"), errno);
    return static_cast<BoardTableEntry*>(Block().Data());
}

BoardTableHolders* Holders() {
    auto* base = static_cast<uint8_t*>(Block().Data());
    if (!base) return nullptr;
    auto* h = reinterpret_cast<BoardTableHolders*>(base + kBoardTableHoldersOffset);
    if (h->magic != kBoardTableHoldersMagic) {
        std::memset(h, 0, sizeof *h);
        h->magic = kBoardTableHoldersMagic;
    }
    return h;
}

// State letter and start time of a process (fields 3 and 22 of its stat line); false
// when the process has no stat line.
bool ProcessStat(int pid, char* state, uint64_t* startTime) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name in parentheses may contain blanks; fields follow its last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    const char* p = line.c_str() + close + 1;
    while (*p == ' ') ++p;
    *state = *p;
    for (int field = 3; field <= 21 && *p; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    unsigned long long value = 0;
    *startTime = std::sscanf(p, " %llu", &value) == 1 ? value : 0;
    return true;
}

uint64_t StartTime(int pid) {
    char state = 0;
    uint64_t start = 0;
    return ProcessStat(pid, &state, &start) ? start : 0;
}

bool Alive(const BoardTableHolder& h) {
    if (h.pid <= 0) return false;
    if (kill(h.pid, 0) != 0 && errno == ESRCH) return false;
    char state = 0;
    uint64_t start = 0;
    if (!ProcessStat(h.pid, &state, &start)) return true;  // cannot tell: keep the record
    // A zombie has ended; a different start time means the pid was reused.
    if (state == 'Z' || state == 'X') return false;
    return h.startTime == 0 || start == 0 || start == h.startTime;
}

struct Self {
    int pid;
    uint64_t startTime;
};

Self Me() {
    // A forked child is a process of its own: read both anew each time.
    const int pid = static_cast<int>(getpid());
    return {pid, StartTime(pid)};
}

int ReclaimLocked(BoardTableEntry* entries, BoardTableHolders* holders) {
    int released = 0;
    for (BoardTableHolder& h : holders->holders) {
        if (h.pid == 0) continue;
        if (Alive(h)) continue;
        if (h.entry < kBoardTableEntries && h.kind < 2) {
            int32_t& c = entries[h.entry].count[h.kind];
            c = c > h.count ? c - h.count : 0;
        }
        std::memset(&h, 0, sizeof h);
        ++released;
    }
    return released;
}

void NoteHolder(BoardTableHolders* holders, int entry, int kind, int delta) {
    const Self me = Me();
    BoardTableHolder* free = nullptr;
    for (BoardTableHolder& h : holders->holders) {
        if (h.pid == me.pid && h.entry == entry && h.kind == kind) {
            const int count = h.count + delta;
            if (count <= 0) {
                std::memset(&h, 0, sizeof h);
            } else {
                h.count = static_cast<uint16_t>(count);
            }
            return;
        }
        if (h.pid == 0 && !free) free = &h;
    }
    // No record: a release of a count this process never took changes only the entry; a
    // registration without room for a record cannot be reclaimed later but still counts.
    if (delta > 0 && free) {
        *free = BoardTableHolder{me.pid, static_cast<uint8_t>(entry), static_cast<uint8_t>(kind),
                                 static_cast<uint16_t>(delta), me.startTime};
    }
}

int CountActiveLocked(const BoardTableEntry* entries) {
    int active = 0;
    // A location is a 32-bit address: windows at 0x80000000 and above read negative.
    for (int i = 0; i < kBoardTableEntries; ++i) {
        if (entries[i].location != 0 && (entries[i].count[0] > 0 || entries[i].count[1] > 0))
            ++active;
    }
    return active;
}

// Registrations this process holds.
int OwnHoldsLocked(const BoardTableHolders* holders) {
    const int pid = static_cast<int>(getpid());
    int own = 0;
    for (const BoardTableHolder& h : holders->holders)
        if (h.pid == pid) own += h.count;
    return own;
}

// Each process keeps its own latency request while it holds a board, and the kernel
// honours the strictest request of all processes: so the machine is held exactly while
// any board is in use anywhere, and a process that ends takes its request with it.
void FollowPowerScheme(int ownBefore, int ownAfter) {
    if (ownBefore == 0 && ownAfter > 0) SetPowerScheme(true);
    if (ownBefore > 0 && ownAfter == 0) SetPowerScheme(false);
}
}  // namespace

void MapBoardTable() {
    // At load nothing can be reported; the first table operation raises the reason.
    try {
        NamedMutexLock lock(kGrabberListMutex);
        (void)Entries();
    } catch (const GrabberErr&) {
    }
}

void UnmapBoardTable() { Block().Close(); }

BoardTableEntry* BoardTable() { return static_cast<BoardTableEntry*>(Block().Data()); }

int BoardTableReclaim() {
    NamedMutexLock lock(kGrabberListMutex);
    BoardTableEntry* entries = Entries();
    return ReclaimLocked(entries, Holders());
}

bool BoardTableIsHeld(int32_t location, int kind) {
    if (kind < 0 || kind > 1) return false;
    NamedMutexLock lock(kGrabberListMutex);
    BoardTableEntry* entries = Entries();
    ReclaimLocked(entries, Holders());
    for (int i = 0; i < kBoardTableEntries; ++i)
        if (entries[i].location == location && entries[i].count[kind] > 0) return true;
    return false;
}

int BoardTableRegister(int32_t location, int kind) {
    if (kind < 0 || kind > 1) return -1;
    NamedMutexLock lock(kGrabberListMutex);
    BoardTableEntry* entries = Entries();
    BoardTableHolders* holders = Holders();
    ReclaimLocked(entries, holders);
    const int ownBefore = OwnHoldsLocked(holders);
    for (int i = 0; i < kBoardTableEntries; ++i) {
        BoardTableEntry& e = entries[i];
        if (e.count[0] >= 1) continue;
        // An entry the serial library holds for another board keeps its location.
        if (e.count[1] > 0 && e.location != location) continue;
        e.location = location;
        ++e.count[kind];
        NoteHolder(holders, i, kind, +1);
        FollowPowerScheme(ownBefore, OwnHoldsLocked(holders));
        return i;
    }
    return -1;
}

int BoardTableUnregister(int handle, int kind) {
    if (handle < 0 || handle >= kBoardTableEntries || kind < 0 || kind > 1) return -1;
    NamedMutexLock lock(kGrabberListMutex);
    BoardTableEntry* entries = Entries();
    BoardTableHolders* holders = Holders();
    const int ownBefore = OwnHoldsLocked(holders);
    int32_t& c = entries[handle].count[kind];
    if (c > 0) --c;
    NoteHolder(holders, handle, kind, -1);
    FollowPowerScheme(ownBefore, OwnHoldsLocked(holders));
    return 0;
}

int BoardTableCountActive() {
    NamedMutexLock lock(kGrabberListMutex);
    BoardTableEntry* entries = Entries();
    ReclaimLocked(entries, Holders());
    return CountActiveLocked(entries);
}
