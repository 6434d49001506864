// The model of one simulated board: its description, its state in the machine's shared
// segment, and the register blocks that give its two windows behaviour.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/machine_description.h"
#include "sim/reg_block.h"
#include "sim/sim_state.h"

class SimMachine;

class SimBoard {
public:
    SimBoard(SimMachine& machine, int index, const SimBoardDescription& description,
             SimBoardState* state);
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    int Index() const { return index_; }
    const SimBoardDescription& Description() const { return description_; }
    SimMachine& Machine() { return machine_; }
    uint32_t WindowLength(SimWindow window) const;

    // ---- host side: register accesses through the mapped windows -------------------
    // Take the machine lock. An access outside the window or not aligned to 4 bytes is a
    // misuse by the host: a read gives all ones, a write is dropped, both are traced.
    uint32_t Read32(SimWindow window, uint32_t offset);
    void Write32(SimWindow window, uint32_t offset, uint32_t value);

    // ---- block side: for hooks and board threads, with the machine lock held ---------
    // Register accesses through the engine (rules and hooks of the owning block apply).
    uint32_t EngineRead(SimWindow window, uint32_t offset);
    void EngineWrite(SimWindow window, uint32_t offset, uint32_t value);
    // The raw register file word; no rule or hook applies.
    uint32_t& Reg(SimWindow window, uint32_t offset);
    SimBoardState& State() { return *state_; }

    // Sets the event bits on every interrupt-event registration of this process whose
    // mask shares a bit with them (the registration's eventfd is signalled).
    void SignalEvents(uint64_t bits);

    // Writes a line to the simulator's trace when it is on (KVVIX716_SIM_TRACE).
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- set-up and tests ------------------------------------------------------------
    // Adds a block (a test's fault injector, for example). Its registers must not be
    // claimed already; returns false and drops the block otherwise. Does not reset state.
    bool Attach(std::unique_ptr<RegBlock> block);
    RegBlock* FindBlock(const char* name);
    template <typename T>
    T* Block(const char* name) {
        return dynamic_cast<T*>(FindBlock(name));
    }
    // Puts registers and every block's state into the power-up form (takes the lock).
    void PowerUp();
    // A copy of the board's shared state (takes the lock).
    std::unique_ptr<SimBoardState> Snapshot();
    // With the machine lock held: reset without taking it.
    void PowerUpLocked();

private:
    struct WindowMap {
        uint32_t length = 0;          // bytes answered
        std::vector<uint16_t> owner;  // per register: block index + 1, 0 = plain
        std::vector<const RegRule*> rule;
    };
    WindowMap& Map(SimWindow window) { return windows_[static_cast<int>(window)]; }
    uint32_t* File(SimWindow window);
    bool Claim(RegBlock& block, uint16_t ownerId);

    SimMachine& machine_;
    const int index_;
    const SimBoardDescription description_;
    SimBoardState* state_;
    WindowMap windows_[2];
    std::vector<std::unique_ptr<RegBlock>> blocks_;
};
