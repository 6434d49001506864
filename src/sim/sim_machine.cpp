#include "sim/sim_machine.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/event_descriptor.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "sim/sim_trace.h"
#include "sim/sim_windows.h"

namespace {
constexpr size_t kBoardsOffset = 4096;  // board records start on their own page

// Lies at the start of the segment and is read by every process that opens it. BuildBoards
// compares the magic, version, count and size with its own values and sets the segment up again if
// one differs.
struct SegmentHeader {
    char magic[8];
    uint32_t layoutVersion;
    uint32_t boardCount;
    uint64_t boardStateSize;
    uint32_t ready;  // set last, after the boards were put into power-up state
    uint32_t pad;
    pthread_mutex_t lock;
};
// A larger header would overlap the state of the first board.
static_assert(sizeof(SegmentHeader) <= kBoardsOffset);

// Takes the running hash and returns the new one, so chained calls give the same result as one
// call over the joined bytes. Callers must therefore mark where a variable-length field ends.
uint64_t Fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Makes different spellings of one file, such as "a.txt" and "./a.txt", lead to the same segment
// name. A path that cannot be resolved is used as it stands.
std::string CanonicalPath(const std::string& path) {
    if (path.empty()) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Guards the instance pointer. It is allocated and never deleted, so Shutdown can still lock it
// late in process exit.
std::mutex& InstanceMutex() {
    static auto* m = new std::mutex();
    return *m;
}
// Leaked on purpose: the machine may be used from the library's unload step, after
// static destructors ran.
SimMachine*& InstancePointer() {
    static SimMachine* machine = nullptr;
    return machine;
}
}  // namespace

// Either `shared` or `privateMemory` backs the state, and `header` and `boards` point into
// whichever it is. The board models keep pointers into it too, so it has to outlive them.
struct SimSegment {
    SharedMemory shared;
    std::unique_ptr<uint8_t[]> privateMemory;  // when no segment could be opened
    SegmentHeader* header = nullptr;
    SimBoardState* boards = nullptr;
    std::string name;
};

SimMachine::SimMachine(MachineDescription description, std::string error)
    : description_(std::move(description)), error_(std::move(error)) {}

SimMachine::~SimMachine() {
    for (const auto& r : events_) close(r.fd);
    for (int i = 0; i < static_cast<int>(boards_.size()); ++i) {
        SimWindowInstall(i, SimWindow::Pci, nullptr);
        SimWindowInstall(i, SimWindow::App, nullptr);
    }
}

std::unique_ptr<SimMachine> SimMachine::MakeFromEnvironment() {
    MachineDescription description;
    std::string error;
    if (!MachineDescriptionFromEnvironment(&description, &error)) {
        SimTrace("machine description: %s", error.c_str());
        // A failure still gives a machine, so Instance can always return a reference. It gets an
        // empty description instead of one that may be half filled.
        return std::unique_ptr<SimMachine>(new SimMachine(MachineDescription(), error));
    }
    return std::unique_ptr<SimMachine>(new SimMachine(std::move(description), ""));
}

// The mutex keeps two threads from each making a machine. It is released on return, so the
// reference is good only until Restart or Shutdown.
SimMachine& SimMachine::Instance() {
    std::lock_guard<std::mutex> guard(InstanceMutex());
    SimMachine*& machine = InstancePointer();
    if (!machine) machine = MakeFromEnvironment().release();
    return *machine;
}

SimMachine& SimMachine::Restart() {
    std::lock_guard<std::mutex> guard(InstanceMutex());
    SimMachine*& machine = InstancePointer();
    // The old machine goes first, so its windows are removed before the new one can install any.
    delete machine;
    machine = MakeFromEnvironment().release();
    return *machine;
}

void SimMachine::Shutdown() {
    std::lock_guard<std::mutex> guard(InstanceMutex());
    SimMachine*& machine = InstancePointer();
    delete machine;
    machine = nullptr;
}

SimMachine* SimMachine::ForgetAfterFork() {
    new (&InstanceMutex()) std::mutex();
    SimMachine* parents = InstancePointer();
    InstancePointer() = nullptr;
    SimTraceAfterFork();
    return parents;
}

// Runs inside call_once on `built_`, so nothing called from here may use Board or LockState of
// this machine: entering the same call_once again would deadlock.
void SimMachine::BuildBoards() {
    const size_t count = description_.boards.size();
    auto segment = std::make_unique<SimSegment>();

    // The segment's name covers everything that decides its content and layout, so a
    // changed description or block layout never meets an old segment.
    uint64_t h = 0xCBF29CE484222325ull;
    const std::string path = CanonicalPath(description_.source);
    // The terminating zero is hashed as well and separates path from text; without it "ab" with
    // "c" would hash like "a" with "bc".
    h = Fnv1a(h, path.data(), path.size() + 1);
    h = Fnv1a(h, description_.text.data(), description_.text.size());
    const uint64_t layout[2] = {kSimStateLayoutVersion, sizeof(SimBoardState)};
    h = Fnv1a(h, layout, sizeof layout);
    // Block kinds are hashed in the order they are listed, so a new kind, a changed state version
    // or size, or another order leads to a different segment.
    for (const SimBlockKind& kind : RegisteredSimBlocks()) {
        h = Fnv1a(h, kind.name, std::strlen(kind.name) + 1);
        const uint32_t v[2] = {kind.stateVersion, kind.stateSize};
        h = Fnv1a(h, v, sizeof v);
    }
    char name[64];
    std::snprintf(name, sizeof name, "KV_SIM_%016llX", static_cast<unsigned long long>(h));
    segment->name = name;

    const size_t size = kBoardsOffset + count * sizeof(SimBoardState);
    bool fresh = false;
    // Creation and first set-up of the segment are serialised across processes by a named
    // mutex (flock based, so a process that dies here does not block the others).
    NamedMutexLock init((std::string(name) + "_INIT").c_str());
    // `init` is held until this function returns, so another process opening the segment waits
    // until the set-up, including power-up, is complete.
    uint8_t* base = nullptr;
    if (segment->shared.Open(name, size)) {
        base = static_cast<uint8_t*>(segment->shared.Data());
    } else {
        sharedError_ = std::string("cannot open shared segment ") + name + ": " +
                       std::strerror(errno) + "; board state stays private to this process";
        SimTrace("%s", sharedError_.c_str());
        // The parentheses zero the memory, so `ready` reads 0 and the private copy goes through
        // the same first set-up as a new segment.
        segment->privateMemory.reset(new uint8_t[size]());
        base = segment->privateMemory.get();
    }
    segment->header = reinterpret_cast<SegmentHeader*>(base);
    segment->boards = reinterpret_cast<SimBoardState*>(base + kBoardsOffset);
    SegmentHeader& header = *segment->header;
    // A process that dies during set-up leaves `ready` at 0, which makes the next one repeat it.
    if (!header.ready || std::memcmp(header.magic, kSimSegmentMagic, 8) != 0 ||
        header.layoutVersion != kSimStateLayoutVersion || header.boardCount != count ||
        header.boardStateSize != sizeof(SimBoardState)) {
        fresh = true;
        header.ready = 0;
        std::memcpy(header.magic, kSimSegmentMagic, 8);
        header.layoutVersion = kSimStateLayoutVersion;
        header.boardCount = static_cast<uint32_t>(count);
        header.boardStateSize = sizeof(SimBoardState);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        // Needed because the mutex is locked from several processes, not just several threads.
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        // Lets a waiter get EOWNERDEAD when the holder dies; an ordinary mutex would stay locked
        // for good.
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&header.lock, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    // Must come before the boards are made and before LockSegment, which reads `segment_`. The
    // `header` reference stays valid, because the move does not relocate the mapped memory.
    segment_ = std::move(segment);

    for (size_t i = 0; i < count; ++i)
        boards_.push_back(std::make_unique<SimBoard>(*this, static_cast<int>(i),
                                                     description_.boards[i], &segment_->boards[i]));
    if (fresh) {
        // Still inside the first-use step: take the segment's lock directly.
        LockSegment();
        for (auto& board : boards_) board->PowerUpLocked();
        header.ready = 1;
        UnlockState();
    }
    // Windows come last, so that a host access cannot reach a board before its registers are in
    // power-up state.
    for (size_t i = 0; i < count; ++i) {
        SimWindowInstall(static_cast<int>(i), SimWindow::Pci, boards_[i].get());
        SimWindowInstall(static_cast<int>(i), SimWindow::App, boards_[i].get());
    }
}

SimBoard* SimMachine::Board(int index) {
    // A bad index is refused before anything is built. After the build `boards_` no longer
    // changes, so it can be read without a lock.
    if (index < 0 || index >= BoardCount()) return nullptr;
    std::call_once(built_, [this] { BuildBoards(); });
    return boards_[static_cast<size_t>(index)].get();
}

int SimMachine::FindBoardByBar0(uint32_t bar0Address) const {
    for (size_t i = 0; i < description_.boards.size(); ++i)
        if (description_.boards[i].bar0Address == bar0Address) return static_cast<int>(i);
    return -1;
}

// Each PowerUp takes and releases the machine lock, so the caller must not hold it, and other
// processes may run between two boards.
void SimMachine::PowerCycle() {
    for (int i = 0; i < BoardCount(); ++i) Board(i)->PowerUp();
}

std::string SimMachine::SegmentName() { return segment_ ? segment_->name : std::string(); }

// The mutex is not recursive, so a thread that already holds the lock must not call this again.
void SimMachine::LockState() {
    // The lock lives in the segment, which is made with the boards.
    std::call_once(built_, [this] { BuildBoards(); });
    LockSegment();
}

void SimMachine::LockSegment() {
    pthread_mutex_t* m = &segment_->header->lock;
    const int rc = pthread_mutex_lock(m);
    if (rc == EOWNERDEAD) {
        // A process died holding the lock, possibly inside a hook. The state of a block may
        // be half changed; the machine carries on with it.
        SimTrace("machine lock: previous owner died; state taken over as it is");
        // EOWNERDEAD still means that the lock was obtained. Without this call the next unlock
        // would make the mutex unusable for every process.
        pthread_mutex_consistent(m);
    }
}

void SimMachine::UnlockState() { pthread_mutex_unlock(&segment_->header->lock); }

bool SimMachine::RegisterEvents(int board, uint64_t mask, uint64_t eventHandle) {
    // A driver takes only an event object; any other descriptor could block the board.
    if (board < 0 || board >= BoardCount() || mask == 0 || eventHandle > INT_MAX ||
        !IsEventDescriptor(static_cast<int>(eventHandle)))
        return false;
    // The machine signals its own reference, as a driver holds the event object: the
    // application's number may be closed and given to another file meanwhile.
    const int fd = fcntl(static_cast<int>(eventHandle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> guard(eventsMutex_);
    for (auto& r : events_) {
        if (r.board == board) {
            close(r.fd);
            r.mask = mask;
            r.handle = eventHandle;
            r.fd = fd;
            return true;
        }
    }
    events_.push_back({board, mask, eventHandle, fd});
    return true;
}

bool SimMachine::UnregisterEvents(int board) {
    std::lock_guard<std::mutex> guard(eventsMutex_);
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->board == board) {
            // A driver keeps the event object referenced while it is registered; a
            // descriptor closed before its unregistration may already name another file.
            if (fcntl(static_cast<int>(it->handle), F_GETFD) < 0) {
                ++closedBeforeUnregister_;
                SimTrace("board %d: event handle %llu closed before it was unregistered", board,
                         static_cast<unsigned long long>(it->handle));
            }
            close(it->fd);
            events_.erase(it);
            return true;
        }
    }
    return false;
}

void SimMachine::SignalEvents(int board, uint64_t bits) {
    std::lock_guard<std::mutex> guard(eventsMutex_);
    for (const auto& r : events_) {
        if (r.board != board || (r.mask & bits) == 0) continue;
        if (!SignalEventDescriptor(r.fd))
            SimTrace("board %d: event handle %llu could not be signalled", board,
                     static_cast<unsigned long long>(r.handle));
    }
}

std::vector<std::pair<uint64_t, uint64_t>> SimMachine::EventRegistrations(int board) {
    std::lock_guard<std::mutex> guard(eventsMutex_);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& r : events_)
        if (r.board == board) out.emplace_back(r.mask, r.handle);
    return out;
}
