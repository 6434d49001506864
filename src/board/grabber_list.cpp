/*
 * Opens and closes boards by handle and keeps two threads from working on one board at once. Open
 * registers a board in the shared table, makes its grabber and stores it in a slot; Close undoes
 * this in reverse, and Get lends out the stored pointer. Each handle maps to a recursive gate that
 * calls hold while they run. Where locks nest, the gate comes first, then the named list mutex,
 * then slots_; another order could deadlock against Close.
 */
#include "board/grabber_list.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "base/grabber_err.h"
#include "board/board_table.h"
#include "board/grabber.h"
#include "platform/named_mutex.h"

// mutex_ is held only for the bookkeeping; the gate itself is owner_ and depth_, so a long hold
// does not block other threads on mutex_. A second Lock by the owner makes depth_ 2 and needs two
// Unlocks.
void BoardGate::Lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return;
    }
    free_.wait(lock, [this] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
}

bool BoardGate::TryLockFor(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    // On timeout the predicate is tested once more, so a gate freed at the last moment is still
    // taken.
    if (!free_.wait_for(lock, bound, [this] { return depth_ == 0; })) return false;
    owner_ = me;
    depth_ = 1;
    return true;
}

void BoardGate::Unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An Unlock by a thread that does not own the gate changes nothing.
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        free_.notify_all();
    }
}

int BoardGate::ReleaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    const int depth = depth_;
    depth_ = 0;
    owner_ = std::thread::id();
    free_.notify_all();
    return depth;
}

// Takes the gate back at the depth ReleaseAll gave, so 3 nested locks still match their 3 Unlocks.
// A depth of 0 means nothing was held and nothing is taken. The caller must not own the gate here:
// the wait has no owner check and would wait for itself.
void BoardGate::Reacquire(int depth) {
    if (depth <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [this] { return depth_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = depth;
}

void BoardGate::NoteClosing() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closings_;
}

uint64_t BoardGate::Closings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closings_;
}

BoardGate& BoardGateOf(int handle) {
    static auto* gates = new BoardGate[17];  // 16 handles and a spare; never destroyed
    return gates[handle >= 0 && handle < 16 ? handle : 16];
}

void ResetBoardGatesAfterFork() {
    // Made anew over the old ones, never destroyed: destroying a condition variable that
    // parent threads waited on can wait for them for ever.
    for (int i = 0; i <= 16; ++i) new (&BoardGateOf(i)) BoardGate();
}

std::function<void()> GateReleasingPause(int handle) {
    BoardGate& gate = BoardGateOf(handle);
    // Sampled when the pause is made, not at each sleep, so make it while the board is known to be
    // open. A close and reopen of the same handle also changes the count.
    const uint64_t closings = gate.Closings();
    // A plain sleep, not the driver's exact wait: a poll costs no busy tail.
    return [&gate, closings] {
        const int depth = gate.ReleaseAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The gate is taken back before raising, so the locks of the unwinding call still have a
        // hold to release.
        gate.Reacquire(depth);
        if (gate.Closings() != closings) KV_RAISE(-13);
    };
}

GrabberList::GrabberList(int capacity) : capacity_(capacity < 0 ? 0 : capacity) {
    // The extra slot has index capacity_, a handle that Open, Close and Get refuse.
    grabbers_.resize(static_cast<size_t>(capacity_) + 1);
}

GrabberList::~GrabberList() {
    for (size_t i = 0; i < grabbers_.size(); ++i) {
        BoardGateLock gate(static_cast<int>(i));
        std::unique_ptr<Grabber> grabber;
        {
            std::lock_guard<std::mutex> lock(slots_);
            // The pointer is moved out under slots_ and destroyed after it is released, as the
            // grabber's destructor may take long.
            grabber = std::move(grabbers_[i]);
        }
        if (grabber) BoardGateOf(static_cast<int>(i)).NoteClosing();
        grabber.reset();
    }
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
    // Check and registration happen under one named lock; otherwise two opens could both find the
    // board free.
    if (IsBoardHeld(location, kHolderGrabberApi)) KV_RAISE(1);
    std::string firmware = firmwareName ? firmwareName : "";
    if (firmware.empty() && IsBoardHeld(location, kHolderSerialLibrary)) firmware = "KEEP_FIRMWARE";
    const int handle = Register(location, kHolderGrabberApi);
    if (handle == -1) KV_RAISE(0);
    // The range tests must come first, because Occupied indexes the slots unchecked.
    if (handle < 0 || handle >= capacity_ || Occupied(handle)) {
        // A table entry this list cannot hold: give it back rather than lose it.
        Unregister(handle, kHolderGrabberApi);
        KV_RAISE(0);
    }
    std::unique_ptr<Grabber> grabber;
    try {
        grabber = CreateGrabber(handle, info, frameManager_, firmware.c_str(), arg1, arg2);
    } catch (...) {
        // Without this the table would go on showing the board as held, and later opens would be
        // refused.
        Unregister(handle, kHolderGrabberApi);
        throw;
    }
    if (!grabber) {
        Unregister(handle, kHolderGrabberApi);
        KV_RAISE(-44);
    }
    std::lock_guard<std::mutex> slots(slots_);
    grabbers_[static_cast<size_t>(handle)] = std::move(grabber);
    return handle;
}

void GrabberList::Close(int handle) {
    // The board's calls in flight end first; later ones find the board closed (-13).
    BoardGateLock gate(handle);
    NamedMutexLock lock(kGrabberListMutex);
    std::unique_ptr<Grabber> grabber;
    {
        std::lock_guard<std::mutex> slots(slots_);
        if (handle < 0 || handle >= capacity_ || !grabbers_[static_cast<size_t>(handle)])
            KV_RAISE(-13);
        grabber = std::move(grabbers_[static_cast<size_t>(handle)]);
    }
    // A call inside GateReleasingPause has let go of the gate, so Close does not wait for it; the
    // new count makes it raise -13 when it wakes.
    BoardGateOf(handle).NoteClosing();
    grabber.reset();
    // The entry is given back only after the grabber is gone, so no other open gets the board
    // during teardown.
    Unregister(handle, kHolderGrabberApi);
}

bool GrabberList::Occupied(int handle) const {
    std::lock_guard<std::mutex> slots(slots_);
    return grabbers_[static_cast<size_t>(handle)] != nullptr;
}

Grabber* GrabberList::Get(int handle) const {
    std::lock_guard<std::mutex> slots(slots_);
    if (handle < 0 || handle >= capacity_ || !grabbers_[static_cast<size_t>(handle)]) KV_RAISE(-13);
    // The pointer stays owned by the list and dangles after Close.
    return grabbers_[static_cast<size_t>(handle)].get();
}

namespace {
GrabberList* g_grabbers = nullptr;
}  // namespace

GrabberList& Grabbers() {
    if (!g_grabbers) g_grabbers = new Vix7List(16);
    return *g_grabbers;
}

void DeleteGrabbers() {
    delete g_grabbers;
    g_grabbers = nullptr;
}

GrabberList* ForgetGrabbersAfterFork() {
    GrabberList* parents = g_grabbers;
    g_grabbers = nullptr;
    return parents;
}

// Vix7List::CreateGrabber is defined with the class it makes (grabber7.cpp).
