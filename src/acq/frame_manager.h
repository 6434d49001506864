// The frame manager: the one list of frame buffers of this process, shared by all boards
// and threads. Every operation that walks or changes the list holds the named mutex
// "KV_FRAME_MANAGER_MUTEX", so processes that use the library also take turns in their
// buffer bookkeeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "acq/frame_buffer.h"
#include "camera/memory_format.h"
#include "camera/settings_block.h"

class FrameManager {
public:
    static constexpr int kScriptSets = 4;
    static constexpr const char* kMutexName = "KV_FRAME_MANAGER_MUTEX";

    // Stops acquisition on a board (the grabber's Acquire with mode 3); installed by the
    // grabber side.
    using StopAcquisition = std::function<void(int board)>;

    explicit FrameManager(int scriptSets = kScriptSets);
    // Deletes every buffer without taking the mutex (library unload).
    ~FrameManager();
    FrameManager(const FrameManager&) = delete;
    FrameManager& operator=(const FrameManager&) = delete;

    // Makes a buffer for `board` and appends it: the physical variant when `physical` is
    // set, else the caller's memory when `addresses` is given, else library memory. Its
    // number goes to `*number`; the result is its frame-address array. A buffer that
    // cannot be made raises -6 (-10 for internal arrays).
    uint64_t* CreateBuffer(int board, const uint64_t* addresses, const MemoryFormat& format,
                           int64_t* number, bool physical);
    // Raises -29 when no buffer has this number.
    FrameBuffer* FindBuffer(int64_t number);
    // The board of buffer `number`, or -1 when there is none; read under the mutex, as the
    // buffer may be freed by another thread right after.
    int BoardOfBuffer(int64_t number);
    // Unlinks and deletes the buffer (-19 when it is not in the list). A buffer still in
    // use first has acquisition stopped on its board; its DMA channels are stopped in any
    // case before its memory is released.
    void RemoveBuffer(int64_t number);
    // Removes every buffer made for `board` (board close).
    void RemoveBoardBuffers(int board);
    // Deletes every buffer without taking the mutex.
    void DeleteAll();

    size_t Count() const { return count_; }
    int ScriptSets() const { return scriptSets_; }
    void SetStopAcquisition(StopAcquisition stop) { stop_ = std::move(stop); }

private:
    // Buffer `number`, or null; the caller holds the mutex.
    FrameBuffer* Lookup(int64_t number);
    // The slot that owns `buffer`, or null.
    std::unique_ptr<FrameBuffer>* SlotOf(const FrameBuffer* buffer);
    // Takes `buffer` out of the list; the caller owns it then.
    std::unique_ptr<FrameBuffer> Unlink(std::unique_ptr<FrameBuffer>& slot);

    std::unique_ptr<FrameBuffer> head_;
    FrameBuffer* lastFound_ = nullptr;
    size_t count_ = 0;
    int scriptSets_;
    StopAcquisition stop_;
};

// The frame manager of this process: made on first use (library load), deleted with
// DeleteProcessFrameManager (library unload).
FrameManager& ProcessFrameManager();
void DeleteProcessFrameManager();
// In a child made by fork(): the parent's buffers are not the child's to free; the list is
// left as it is and the next use makes an empty one. Gives the parent's, for the caller to
// keep (never to use).
FrameManager* ForgetProcessFrameManager();

// A channel record's registration as a user of `buffer`: when the buffer is deleted the
// record's buffer slot becomes null.
std::unique_ptr<ChannelLink> MakeChannelLink(FrameBuffer* buffer, FrameBuffer** slot);
// Assigns `buffer` to `record`, registered as a user (null detaches).
void AttachChannel(ChannelRecord& record, FrameBuffer* buffer);
