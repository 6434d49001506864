// The simulated machine of this process: the boards of the machine description, their
// shared state and the interrupt-event registrations of this process.
//
// The state of the boards lives in one named shared-memory segment per machine
// description, under a process-shared lock, so every process that loads the library sees
// the same boards. The segment and the board models are made when a process first
// touches a board (not at library load), after every register block has registered.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/machine_description.h"
#include "sim/sim_board.h"

struct SimSegment;

class SimMachine {
public:
    // The machine chosen by the environment, made on first use. A description that
    // cannot be read leaves a machine with no boards and `Error()` set.
    static SimMachine& Instance();
    // Makes the machine anew from the environment (tests, after changing KVVIX716_SIM).
    // Only while nothing uses the old machine's boards.
    static SimMachine& Restart();
    // Deletes the machine, joining its board threads (library unload); a later use makes
    // a new one.
    static void Shutdown();
    // In a child made by fork(), from the fork handler: the parent's machine object (its
    // board threads are not the child's, its locks may be held by them) is left alone and
    // never deleted; the child's next use makes its own on the same shared state. Gives
    // the parent's machine, for the caller to keep (never to use).
    static SimMachine* ForgetAfterFork();

    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    const MachineDescription& Description() const { return description_; }
    int BoardCount() const { return static_cast<int>(description_.boards.size()); }

    // The model of board `index` (null when there is no such board). Makes the shared
    // segment and the board models on first use.
    SimBoard* Board(int index);
    // The board whose BAR0 is at `bar0Address`, or -1.
    int FindBoardByBar0(uint32_t bar0Address) const;

    // Resets every board to power-up state.
    void PowerCycle();

    // Name of the shared segment (empty before a board was touched). A segment that could
    // not be opened leaves the state private to this process and `SharedStateError()` set.
    std::string SegmentName();
    const std::string& SharedStateError() const { return sharedError_; }

    // The process-shared lock over all board state. Block hooks run with it held.
    void LockState();
    void UnlockState();

    // Interrupt events registered by this process.
    bool RegisterEvents(int board, uint64_t mask, uint64_t eventHandle);
    bool UnregisterEvents(int board);
    void SignalEvents(int board, uint64_t bits);
    // Registrations of `board` (mask, handle), for tests.
    std::vector<std::pair<uint64_t, uint64_t>> EventRegistrations(int board);
    // Unregistrations whose event handle was no open descriptor any more, for tests.
    int ClosedBeforeUnregister() {
        std::lock_guard<std::mutex> guard(eventsMutex_);
        return closedBeforeUnregister_;
    }

private:
    explicit SimMachine(MachineDescription description, std::string error);
    static std::unique_ptr<SimMachine> MakeFromEnvironment();
    void BuildBoards();
    void LockSegment();

    MachineDescription description_;
    std::string error_;
    std::string sharedError_;
    std::once_flag built_;
    std::unique_ptr<SimSegment> segment_;
    std::vector<std::unique_ptr<SimBoard>> boards_;

    std::mutex eventsMutex_;
    struct Registration {
        int board;
        uint64_t mask;
        uint64_t handle;  // the application's number, as registered
        int fd;           // the machine's own reference to that eventfd
    };
    std::vector<Registration> events_;
    int closedBeforeUnregister_ = 0;
};

// RAII holder of the machine lock.
class SimStateLock {
public:
    explicit SimStateLock(SimMachine& machine) : machine_(machine) { machine_.LockState(); }
    ~SimStateLock() { machine_.UnlockState(); }
    SimStateLock(const SimStateLock&) = delete;
    SimStateLock& operator=(const SimStateLock&) = delete;

private:
    SimMachine& machine_;
};
