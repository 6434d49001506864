// The grabbers of the boards this process has opened, indexed by board handle (the index
// of the board's entry in the shared board table).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kvvix716.h"

class FrameManager;
class Grabber;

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
    // Deletes the grabber and releases its table entry; -13 for a handle naming no open
    // board.
    void Close(int handle);
    // The grabber of an open board; raises -13 for a handle outside the list or an empty
    // slot.
    Grabber* Get(int handle) const;

    int Capacity() const { return capacity_; }
    void SetFrameManager(FrameManager* frameManager) { frameManager_ = frameManager; }

    // Location of a board in the shared table: its first window's physical address.
    static int32_t Location(const KV_BOARD_INFO& info) {
        return static_cast<int32_t>(info.bar0Address);
    }

protected:
    int capacity_;
    std::vector<std::unique_ptr<Grabber>> grabbers_;  // capacity + 1 slots
    FrameManager* frameManager_ = nullptr;
};

// The grabber list of this library: every board is made as a Grabber7.
class Vix7List : public GrabberList {
public:
    explicit Vix7List(int capacity = 16) : GrabberList(capacity) {}
    std::unique_ptr<Grabber> CreateGrabber(int handle, const KV_BOARD_INFO& info,
                                           FrameManager* frameManager, const char* firmwareName,
                                           int arg1, int arg2) override;
};
