// Links between memory that a board writes by DMA and the DMA users writing it. When a
// target is destroyed it first tells every attached user to stop, newest first, so no
// DMA runs into memory that is being released.
#pragma once

#include <cstdint>

class DmaTarget;

class DmaDisable {
public:
    DmaDisable() = default;
    // Detaches from the target.
    virtual ~DmaDisable();
    DmaDisable(const DmaDisable&) = delete;
    DmaDisable& operator=(const DmaDisable&) = delete;

    // Stops the DMA user.
    virtual void Disable() = 0;

    // Detaches from any current target, then joins `target`'s list at its head.
    void AttachTo(DmaTarget* target);
    void Detach();
    DmaTarget* Target() const { return target_; }
    // An entry owned by the list is deleted by its target's destruction.
    void SetOwnedByList(bool owned) { ownedByList_ = owned ? 1 : 0; }

private:
    friend class DmaTarget;
    DmaDisable* next_ = nullptr;
    DmaDisable* previous_ = nullptr;
    DmaTarget* target_ = nullptr;
    uint8_t ownedByList_ = 0;
};

class DmaTarget {
public:
    DmaTarget() = default;
    virtual ~DmaTarget();
    DmaTarget(const DmaTarget&) = delete;
    DmaTarget& operator=(const DmaTarget&) = delete;

    // True while at least one DMA user is attached.
    virtual bool IsInUse() const;

protected:
    // Calls Disable on every attached user (newest first), unlinks them all and deletes
    // those owned by the list. Every class that releases DMA memory in its destructor
    // calls this first there, since base destructors run after the memory is gone.
    void DisableUsers() noexcept;

private:
    friend class DmaDisable;
    DmaDisable* head_ = nullptr;
};

// Clears a pointer variable that refers to a buffer, so settings never keep a buffer
// that was released.
class ChannelDisable : public DmaDisable {
public:
    template <typename T>
    explicit ChannelDisable(T** slot)
        : slot_(slot), clear_([](void* s) { *static_cast<T**>(s) = nullptr; }) {}
    ~ChannelDisable() override = default;

    void Disable() override { clear_(slot_); }

private:
    void* slot_;
    void (*clear_)(void*);
};
