#include "board/grabber_list.h"

#include <cstring>
#include <string>

#include "api/grabber_err.h"
#include "board/board_table.h"
#include "board/grabber.h"
#include "platform/named_mutex.h"

GrabberList::GrabberList(int capacity) : capacity_(capacity < 0 ? 0 : capacity) {
    grabbers_.resize(static_cast<size_t>(capacity_) + 1);
}

GrabberList::~GrabberList() {
    for (auto& g : grabbers_) g.reset();
}

bool GrabberList::IsBoardHeld(int32_t location, int kind) {
    return BoardTableIsHeld(location, kind);
}

int GrabberList::Register(int32_t location, int kind) { return BoardTableRegister(location, kind); }

int GrabberList::Unregister(int handle, int kind) { return BoardTableUnregister(handle, kind); }

int GrabberList::CountActive() { return BoardTableCountActive(); }

int GrabberList::Open(const KV_BOARD_INFO& info, const char* firmwareName, int arg1, int arg2) {
    NamedMutexLock lock(kGrabberListMutex);
    const int32_t location = Location(info);
    if (IsBoardHeld(location, kHolderGrabberApi)) KV_RAISE(1);
    std::string firmware = firmwareName ? firmwareName : "";
    if (firmware.empty() && IsBoardHeld(location, kHolderSerialLibrary)) firmware = "KEEP_FIRMWARE";
    const int handle = Register(location, kHolderGrabberApi);
    if (handle == -1) KV_RAISE(0);
    if (handle < 0 || handle >= capacity_ || grabbers_[static_cast<size_t>(handle)]) {
        // A table entry this list cannot hold: give it back rather than lose it.
        Unregister(handle, kHolderGrabberApi);
        KV_RAISE(0);
    }
    std::unique_ptr<Grabber> grabber;
    try {
        grabber = CreateGrabber(handle, info, frameManager_, firmware.c_str(), arg1, arg2);
    } catch (...) {
        Unregister(handle, kHolderGrabberApi);
        throw;
    }
    if (!grabber) {
        Unregister(handle, kHolderGrabberApi);
        KV_RAISE(-44);
    }
    grabbers_[static_cast<size_t>(handle)] = std::move(grabber);
    return handle;
}

void GrabberList::Close(int handle) {
    NamedMutexLock lock(kGrabberListMutex);
    (void)Get(handle);
    grabbers_[static_cast<size_t>(handle)].reset();
    Unregister(handle, kHolderGrabberApi);
}

Grabber* GrabberList::Get(int handle) const {
    if (handle < 0 || handle >= capacity_ || !grabbers_[static_cast<size_t>(handle)]) KV_RAISE(-13);
    return grabbers_[static_cast<size_t>(handle)].get();
}

// Vix7List::CreateGrabber is defined with the class it makes (grabber7.cpp).
