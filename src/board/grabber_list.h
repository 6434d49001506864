// The grabbers of the boards this process has opened, indexed by board handle (the index
// of the board's entry in the shared board table).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "acq/board_timing.h"
#include "kvvix716.h"

class FrameManager;
class Grabber;

// The per-process lock of one board handle. Every exported function of a board holds it
// for its whole run, and so does the event thread while it reads and acknowledges the
// board's events: register shadows, buffers and the grabber itself are never used by two
// threads at once, and closing waits for the calls in flight. The owning thread may take
// it again. It is never held while the application's callback runs.
class BoardGate final : public EventGate {
public:
    void Lock() override;
    // False when the gate stays taken by another thread for `bound`.
    bool TryLockFor(std::chrono::milliseconds bound) override;
    void Unlock() override;
    // Lets go of every hold of the calling thread (which must hold it) for a wait that
    // needs no board state; gives what Reacquire takes back.
    int ReleaseAll() override;
    void Reacquire(int depth) override;
    // Counts the closings of the board (under the gate), so that a call that let go of
    // the gate for a while can tell whether its board is still the one it was given.
    void NoteClosing();
    uint64_t Closings();

private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
    uint64_t closings_ = 0;
};

// The gate of board handle `handle` (0..15; others share one spare gate). Gates live as
// long as the process.
BoardGate& BoardGateOf(int handle);
// In a child made by fork(): every gate free, whichever parent thread held it.
void ResetBoardGatesAfterFork();

// The pause of a wait inside a call of board `handle` (kv_WaitAcqEnd's polls, SRead's
// receive): a plain 1 ms sleep with the board's gate let go, so that the event thread and
// the board's other calls go on meanwhile; raises -13 when the board was closed during
// it (the call then touches nothing of the board again).
std::function<void()> GateReleasingPause(int handle);

class BoardGateLock {
public:
    explicit BoardGateLock(int handle) : gate_(BoardGateOf(handle)) { gate_.Lock(); }
    ~BoardGateLock() { gate_.Unlock(); }
    BoardGateLock(const BoardGateLock&) = delete;
    BoardGateLock& operator=(const BoardGateLock&) = delete;

private:
    BoardGate& gate_;
};

class GrabberList {
public:
    explicit GrabberList(int capacity = 16);
    // Deletes every grabber still open; their shared-table entries stay registered.
    /* 0 */ virtual ~GrabberList();
    GrabberList(const GrabberList&) = delete;
    GrabberList& operator=(const GrabberList&) = delete;

    // Makes the grabber object of a board.
    /* 1 */ virtual std::unique_ptr<Grabber> CreateGrabber(int handle, const KV_BOARD_INFO& info,
                                                           FrameManager* frameManager,
                                                           const char* firmwareName, int arg1,
                                                           int arg2) = 0;
    // The shared board table (kind 0: grabber API, 1: Camera Link serial library).
    /* 2 */ virtual bool IsBoardHeld(int32_t location, int kind);
    /* 3 */ virtual int Register(int32_t location, int kind);
    /* 4 */ virtual int Unregister(int handle, int kind);
    /* 5 */ virtual int CountActive();

    // Opens the board of `info` under "KV_GRABBER_LIST_MUTEX": refuses a board the grabber
    // API holds anywhere (code 1), keeps the loaded firmware when only the serial library
    // holds it and no firmware is named, takes a table entry (full: code 0) and makes the
    // grabber. Gives the board handle.
    int Open(const KV_BOARD_INFO& info, const char* firmwareName, int arg1, int arg2);
    // Waits for the board's calls in flight (its gate), deletes the grabber and releases
    // its table entry; -13 for a handle naming no open board.
    void Close(int handle);
    // The grabber of an open board; raises -13 for a handle outside the list or an empty
    // slot. The caller holds the board's gate while it uses the grabber.
    Grabber* Get(int handle) const;

    int Capacity() const { return capacity_; }
    void SetFrameManager(FrameManager* frameManager) { frameManager_ = frameManager; }

    // Location of a board in the shared table: its first window's physical address.
    static int32_t Location(const KV_BOARD_INFO& info) {
        return static_cast<int32_t>(info.bar0Address);
    }

protected:
    bool Occupied(int handle) const;

    mutable std::mutex slots_;  // guards the slots of grabbers_, never held across a call
    int capacity_;
    std::vector<std::unique_ptr<Grabber>> grabbers_;  // capacity + 1 slots
    FrameManager* frameManager_ = nullptr;
};

// The grabber list of this process; made on demand when an open finds none.
GrabberList& Grabbers();
// Deletes the process's grabber list (the library's unload step).
void DeleteGrabbers();
// In a child made by fork(): the parent's list (its grabbers are the parent's boards) is
// left as it is, never deleted; gives it for the caller to keep. The next use makes an
// empty one.
GrabberList* ForgetGrabbersAfterFork();

// The grabber list of this library: every board is made as a Grabber7.
class Vix7List : public GrabberList {
public:
    explicit Vix7List(int capacity = 16) : GrabberList(capacity) {}
    std::unique_ptr<Grabber> CreateGrabber(int handle, const KV_BOARD_INFO& info,
                                           FrameManager* frameManager, const char* firmwareName,
                                           int arg1, int arg2) override;
};
