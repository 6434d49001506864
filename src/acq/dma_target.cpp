#include "acq/dma_target.h"

#include <vector>

#include "base/trace_log.h"
#include "platform/named_mutex.h"

namespace {
// Created on first use and kept for the process.
NamedMutex& ListMutex() {
    static NamedMutex* mutex = new NamedMutex("dmadisable_list");
    return *mutex;
}

class ListLock {
public:
    ListLock() { ListMutex().Lock(); }
    ~ListLock() { ListMutex().Unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};
}  // namespace

DmaDisable::~DmaDisable() { Detach(); }

void DmaDisable::AttachTo(DmaTarget* target) {
    ListLock lock;
    Detach();
    if (!target) return;
    target_ = target;
    previous_ = nullptr;
    next_ = target->head_;
    if (next_) next_->previous_ = this;
    target->head_ = this;
}

void DmaDisable::Detach() {
    ListLock lock;
    if (!target_) return;
    if (previous_) {
        previous_->next_ = next_;
    } else {
        target_->head_ = next_;
    }
    if (next_) next_->previous_ = previous_;
    next_ = previous_ = nullptr;
    target_ = nullptr;
}

DmaTarget::~DmaTarget() { DisableUsers(); }

bool DmaTarget::IsInUse() const { return head_ != nullptr; }

void DmaTarget::DisableUsers() noexcept {
    // Attaching to a target that is being destroyed is a bug of its own, so an empty list
    // can be seen without the lock; destructors call this more than once.
    if (!head_) return;
    ListLock lock;
    std::vector<DmaDisable*> users;
    for (DmaDisable* d = head_; d; d = d->next_) users.push_back(d);
    for (DmaDisable* d : users) {
        try {
            d->Disable();
        } catch (...) {
            // Going on matters more here: the memory is released next either way.
            LibraryLog().Trace(0, "DMA user could not be stopped before its memory was released");
        }
    }
    // A Disable may have detached entries; unlink whatever is left.
    users.clear();
    for (DmaDisable* d = head_; d; d = d->next_) users.push_back(d);
    head_ = nullptr;
    for (DmaDisable* d : users) {
        d->target_ = nullptr;
        d->next_ = d->previous_ = nullptr;
    }
    for (auto it = users.rbegin(); it != users.rend(); ++it)
        if ((*it)->ownedByList_) delete *it;
}
