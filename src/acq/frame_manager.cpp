/*
 * Keeps frame buffers in a singly linked list in which each buffer owns its successor, and
 * registers channel records as users of those buffers. New buffers join at the tail; lookups go by
 * number, with the last hit cached in lastFound_. Creating, finding and removing hold the named
 * mutex for their whole run, while DeleteAll and the process-wide functions leave exclusion to
 * their callers. A channel link puts an entry on the buffer's DMA user list, through which the
 * buffer's destruction nulls the record's slot.
 */
#include "acq/frame_manager.h"

#include <new>

#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "platform/named_mutex.h"

namespace {
[[noreturn]] void Raise(int code, int line) { RaiseGrabberErr(code, "frameobj", line); }

// Leaked on purpose: the unload step may run after static destructors.
FrameManager*& ProcessManagerPointer() {
    static FrameManager* manager = nullptr;
    return manager;
}
}  // namespace

FrameManager::FrameManager(int scriptSets) : scriptSets_(scriptSets) {}

FrameManager::~FrameManager() { DeleteAll(); }

std::unique_ptr<FrameBuffer>* FrameManager::SlotOf(const FrameBuffer* buffer) {
    for (std::unique_ptr<FrameBuffer>* slot = &head_; *slot; slot = &(*slot)->NextSlot())
        if (slot->get() == buffer) return slot;
    return nullptr;
}

// `slot` is head_ or the predecessor's link, so one assignment closes the gap in both cases. The
// successor must be moved out first, or destroying the returned buffer would destroy the rest of
// the list with it. Afterwards `slot` holds the successor.
std::unique_ptr<FrameBuffer> FrameManager::Unlink(std::unique_ptr<FrameBuffer>& slot) {
    std::unique_ptr<FrameBuffer> buffer = std::move(slot);
    slot = std::move(buffer->NextSlot());
    // Lookup dereferences the cached pointer, so it must not outlast its buffer.
    if (lastFound_ == buffer.get()) lastFound_ = nullptr;
    --count_;
    return buffer;
}

uint64_t* FrameManager::CreateBuffer(int board, const uint64_t* addresses,
                                     const MemoryFormat& format, int64_t* number, bool physical) {
    NamedMutexLock lock(kMutexName);
    std::unique_ptr<FrameBuffer> buffer;
    try {
        // Tested before `addresses`, because the physical variant also accepts null and then takes
        // its frames from the driver.
        if (physical) {
            buffer = std::make_unique<PhysFrameBuffer>(board, addresses, format, scriptSets_);
        } else if (addresses) {
            buffer = std::make_unique<UserFrameBuffer>(board, addresses, format, scriptSets_);
        } else {
            buffer = std::make_unique<LockedFrameBuffer>(board, nullptr, format, scriptSets_);
        }
    } catch (const std::bad_alloc&) {
        Raise(-10, __LINE__);
    } catch (const GrabberErr& e) {
        // Out of memory, and a size no buffer can hold, say what they are.
        if (e.code == -10 || e.code == -12) throw;
        Raise(-6, __LINE__);
    }
    // The list is touched only once the buffer is complete, so a failed creation leaves it
    // unchanged.
    std::unique_ptr<FrameBuffer>* tail = &head_;
    while (*tail) tail = &(*tail)->NextSlot();
    *tail = std::move(buffer);
    FrameBuffer* made = tail->get();
    lastFound_ = made;
    ++count_;
    if (number) *number = made->Number();
    // The array belongs to the buffer and goes when the buffer is removed.
    return made->FrameAddresses();
}

// Writes the cache even when it only searches, hence the mutex for plain queries too.
FrameBuffer* FrameManager::Lookup(int64_t number) {
    if (lastFound_ && lastFound_->Number() == number) return lastFound_;
    for (FrameBuffer* b = head_.get(); b; b = b->Next()) {
        if (b->Number() == number) {
            lastFound_ = b;
            return b;
        }
    }
    return nullptr;
}

FrameBuffer* FrameManager::FindBuffer(int64_t number) {
    NamedMutexLock lock(kMutexName);
    if (FrameBuffer* b = Lookup(number)) return b;
    Raise(-29, __LINE__);
}

int FrameManager::BoardOfBuffer(int64_t number) {
    NamedMutexLock lock(kMutexName);
    const FrameBuffer* b = Lookup(number);
    return b ? b->Board() : -1;
}

void FrameManager::RemoveBuffer(int64_t number) {
    NamedMutexLock lock(kMutexName);
    std::unique_ptr<FrameBuffer>* slot = &head_;
    while (*slot && (*slot)->Number() != number) slot = &(*slot)->NextSlot();
    if (!*slot) Raise(-19, __LINE__);
    // From here the buffer is off the list but still alive, so stop_ runs with the mutex held and
    // a lookup of this number fails.
    std::unique_ptr<FrameBuffer> buffer = Unlink(*slot);
    if (buffer->IsInUse() && stop_) {
        try {
            stop_(buffer->Board());
        } catch (...) {
            // The buffer goes in any case; its channels are stopped by its destruction.
            LibraryLog().Trace(0,
                               "frame manager: acquisition of a freed buffer's board not stopped");
        }
    }
    buffer.reset();
}

void FrameManager::RemoveBoardBuffers(int board) {
    NamedMutexLock lock(kMutexName);
    std::unique_ptr<FrameBuffer>* slot = &head_;
    while (*slot) {
        if ((*slot)->Board() == board) {
            // The slot now holds the successor, so it is not advanced: with boards 1, 1, 2 and
            // `board` 1, head_ is emptied twice before the walk passes the third buffer.
            Unlink(*slot).reset();
        } else {
            slot = &(*slot)->NextSlot();
        }
    }
}

void FrameManager::DeleteAll() {
    // One at a time: a buffer owns the rest of the list, and a long list must not be
    // destroyed recursively.
    while (head_) Unlink(head_).reset();
    lastFound_ = nullptr;
    count_ = 0;
}

FrameManager& ProcessFrameManager() {
    FrameManager*& manager = ProcessManagerPointer();
    if (!manager) manager = new FrameManager(FrameManager::kScriptSets);
    return *manager;
}

void DeleteProcessFrameManager() {
    FrameManager*& manager = ProcessManagerPointer();
    delete manager;
    manager = nullptr;
}

FrameManager* ForgetProcessFrameManager() {
    FrameManager* parents = ProcessManagerPointer();
    // Cleared without a delete, so the next ProcessFrameManager call builds a new manager.
    ProcessManagerPointer() = nullptr;
    return parents;
}

// ---- channel registrations ----------------------------------------------------------

namespace {
// Registration lasts as long as this object: destroying it destroys disable_, which detaches from
// the buffer.
class BufferChannelLink : public ChannelLink {
public:
    BufferChannelLink(FrameBuffer* buffer, FrameBuffer** slot) : disable_(slot) {
        disable_.AttachTo(buffer);
    }
    std::unique_ptr<ChannelLink> Relink(FrameBuffer** slot) const override {
        DmaTarget* target = disable_.Target();
        // The target is null once the buffer has been destroyed, so there is nothing left to
        // register with.
        if (!target) return nullptr;
        // The downcast holds because the constructor attaches only to a FrameBuffer.
        return std::make_unique<BufferChannelLink>(static_cast<FrameBuffer*>(target), slot);
    }

private:
    ChannelDisable disable_;
};
}  // namespace

std::unique_ptr<ChannelLink> MakeChannelLink(FrameBuffer* buffer, FrameBuffer** slot) {
    if (!buffer) return nullptr;
    return std::make_unique<BufferChannelLink>(buffer, slot);
}

void AttachChannel(ChannelRecord& record, FrameBuffer* buffer) {
    if (!buffer) {
        record.Detach();
        return;
    }
    // The link keeps the address of this record's own slot, where null is written when the buffer
    // goes.
    record.Attach(buffer, MakeChannelLink(buffer, record.BufferSlot()));
}
