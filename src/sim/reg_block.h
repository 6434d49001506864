// Register blocks of a simulated board.
//
// A board has two register windows: window 0 (BAR0, the PCI FPGA) and window 1 (BAR1, the
// application FPGA). Each window is a plain register file in the machine's shared state;
// a `RegBlock` claims some of its registers and gives them behaviour. Registers no block
// claims are plain storage.
//
// Behaviour is data first: per register a `RegRule` with its reset value and its
// read-only, write-one-to-clear, clear-on-read and reserved bits, which the board's
// generic engine enforces on every access. Device code only adds side effects through the
// two hooks: `Read` (the value a read returns, for registers whose content is computed)
// and `AfterWrite` (runs after the engine stored a write).
//
// Hooks run under the machine's process-shared lock, so they may read and change any
// state of their board (`SimBoard::Regs`, `SimBoard::State()` areas) without locking, and
// must not block. The block object itself belongs to one process; everything that must
// survive it or be seen by other processes goes into the board's shared state.
//
// How a block registers itself: in the block's .cpp, at namespace scope,
//
//     namespace {
//     std::unique_ptr<RegBlock> MakeI2cMaster(SimBoard& board) {
//         return std::make_unique<SimI2cMaster>(board);
//     }
//     const SimBlockRegistrar kRegistrar{"i2c_master", 20, SimI2cState::kVersion,
//                                        sizeof(SimI2cState), &MakeI2cMaster};
//     }  // namespace
//
// Every board of a machine then gets one instance (the factory may return null for a
// board that lacks the block). A factory may read `board.Description()` but must not
// touch the board's state, which may belong to a running machine; `Reset` sets state.
// `order` decides the order in which blocks are made and reset (lower first). Version and
// size of the block's shared state go into the name of the machine's shared segment, so a
// segment of an older layout is never reused. Blocks are made when a process first
// touches a board, after all static initialisation.
//
// Tests reach a board's model through `SimMachine::Instance().Board(i)` and may attach an
// extra block with `SimBoard::Attach`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

class SimBoard;

enum class SimWindow : uint8_t { Pci = 0, App = 1 };

struct RegRule {
    uint32_t offset;               // byte offset in the window, a multiple of 4
    const char* name;              // for traces
    uint32_t reset = 0;            // value at power-up
    uint32_t readOnly = 0;         // bits writes do not change
    uint32_t writeOneToClear = 0;  // bits a write of 1 clears (a write of 0 keeps them)
    uint32_t clearOnRead = 0;      // bits cleared after a read returned them
    uint32_t reservedBits = 0;     // bits that read as 0 and ignore writes
};

class RegBlock {
public:
    virtual ~RegBlock() = default;

    virtual const char* Name() const = 0;
    virtual SimWindow Window() const = 0;
    // The registers this block claims. The span must stay valid as long as the block.
    virtual std::span<const RegRule> Registers() const = 0;

    // Puts the block's own shared state into its power-up form. Register reset values are
    // applied by the engine before this is called.
    virtual void Reset(SimBoard& board) { (void)board; }
    // The value a read of a claimed register returns; `stored` is the register file word.
    virtual uint32_t Read(SimBoard& board, uint32_t offset, uint32_t stored) {
        (void)board;
        (void)offset;
        return stored;
    }
    // After the engine stored a write: `before` is the old word, `written` the value the
    // host wrote (the stored word is `board.Reg(Window(), offset)`).
    virtual void AfterWrite(SimBoard& board, uint32_t offset, uint32_t before, uint32_t written) {
        (void)board;
        (void)offset;
        (void)before;
        (void)written;
    }
    // Ends the threads the block runs. The board calls it on every block before it deletes
    // any, as those threads look other blocks up.
    virtual void StopThreads() {}
};

using RegBlockFactory = std::unique_ptr<RegBlock> (*)(SimBoard& board);

// Adds a block kind to every simulated board (see the header comment).
class SimBlockRegistrar {
public:
    SimBlockRegistrar(const char* name, int order, uint32_t stateVersion, uint32_t stateSize,
                      RegBlockFactory factory);
    SimBlockRegistrar(const SimBlockRegistrar&) = delete;
    SimBlockRegistrar& operator=(const SimBlockRegistrar&) = delete;
};

struct SimBlockKind {
    const char* name;
    int order;
    uint32_t stateVersion;
    uint32_t stateSize;
    RegBlockFactory factory;
};

// Registered kinds, sorted by order (then name).
std::span<const SimBlockKind> RegisteredSimBlocks();
