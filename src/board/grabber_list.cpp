#include "board/grabber_list.h"

#include "api/grabber_err.h"
#include "board/grabber.h"

GrabberList::GrabberList(int capacity) : capacity_(capacity) {
    grabbers_.resize(static_cast<size_t>(capacity) + 1);
}

GrabberList::~GrabberList() = default;

Grabber* GrabberList::Get(int handle) const {
    if (handle < 0 || handle >= capacity_ || !grabbers_[static_cast<size_t>(handle)]) KV_RAISE(-13);
    return grabbers_[static_cast<size_t>(handle)].get();
}
