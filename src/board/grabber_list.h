// The grabbers of the boards this process has opened, indexed by board handle.
#pragma once

#include <memory>
#include <vector>

class Grabber;

class GrabberList {
public:
    explicit GrabberList(int capacity = 16);
    virtual ~GrabberList();
    GrabberList(const GrabberList&) = delete;
    GrabberList& operator=(const GrabberList&) = delete;

    int Capacity() const { return capacity_; }

    // The grabber of an open board; raises -13 for a handle outside the list or an
    // empty slot.
    Grabber* Get(int handle) const;

protected:
    int capacity_;
    std::vector<std::unique_ptr<Grabber>> grabbers_;  // capacity + 1 slots
};
