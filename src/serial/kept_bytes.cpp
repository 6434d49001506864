#include "serial/kept_bytes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "serial/camera_link.h"

namespace {
constexpr int kBoards = 16;
constexpr uint32_t kBytesPerBoard = 248;

struct KeptEntry {
    int32_t location;  // 0: unused
    uint32_t count;    // read without the mutex only to learn whether it is 0
    uint8_t bytes[kBytesPerBoard];
};
static_assert(sizeof(KeptEntry) * kBoards == 4096);

KeptEntry* Entries() {
    // Opened once, by whichever thread comes first (receives run without the mutex until
    // there is something to take); lives until process end. Without the block the bytes
    // go where they went before it existed: lost.
    static SharedMemory* const block = [] {
        auto* b = new SharedMemory();
        (void)b->Open(kKeptBytesName, sizeof(KeptEntry) * kBoards);
        return b;
    }();
    return static_cast<KeptEntry*>(block->Data());
}

uint32_t Count(const KeptEntry& e) {
    return std::atomic_ref<const uint32_t>(e.count).load(std::memory_order_acquire);
}
void SetCount(KeptEntry& e, uint32_t count) {
    std::atomic_ref<uint32_t>(e.count).store(count, std::memory_order_release);
}

int32_t Location(const KeptEntry& e) {
    return std::atomic_ref<const int32_t>(e.location).load(std::memory_order_acquire);
}

KeptEntry* Find(KeptEntry* entries, int32_t location) {
    for (int i = 0; i < kBoards; ++i)
        if (Location(entries[i]) == location) return &entries[i];
    return nullptr;
}
}  // namespace

void KeepReceivedByte(int32_t location, uint8_t byte) {
    NamedMutexLock lock(kCameraLinkMutex);
    KeptEntry* entries = Entries();
    if (!entries || location == 0) return;
    KeptEntry* e = Find(entries, location);
    if (!e) {
        // A board's entry is made once and kept; an empty one of another board is reused.
        for (int i = 0; i < kBoards && !e; ++i)
            if (Location(entries[i]) == 0 || Count(entries[i]) == 0) e = &entries[i];
        if (!e) return;
        std::atomic_ref<int32_t>(e->location).store(location, std::memory_order_release);
        SetCount(*e, 0);
    }
    const uint32_t count = Count(*e);
    if (count >= kBytesPerBoard) return;
    e->bytes[count] = byte;
    SetCount(*e, count + 1);
}

uint32_t TakeKeptBytes(int32_t location, uint8_t* out, uint32_t room) {
    KeptEntry* entries = Entries();
    if (!entries || location == 0 || room == 0) return 0;
    KeptEntry* e = Find(entries, location);
    if (!e || Count(*e) == 0) return 0;
    NamedMutexLock lock(kCameraLinkMutex);
    if (Location(*e) != location) return 0;
    const uint32_t count = Count(*e);
    const uint32_t n = std::min(count, room);
    std::memcpy(out, e->bytes, n);
    std::memmove(e->bytes, e->bytes + n, count - n);
    SetCount(*e, count - n);
    return n;
}

void DropKeptBytes(int32_t location) {
    NamedMutexLock lock(kCameraLinkMutex);
    KeptEntry* entries = Entries();
    if (!entries || location == 0) return;
    if (KeptEntry* e = Find(entries, location)) SetCount(*e, 0);
}
