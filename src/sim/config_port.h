// The configuration port of the application FPGA, as the PCI FPGA offers it in the first
// window: ProgBusy/InitReady/ConfigError in 0x0C, data words in 0x10, a read-back in 0x18.
//
// The FPGA takes a bitstream only when it is complete, intact (its integrity word) and a
// design this board's hardware can run; only then does the second window answer. Anything
// else ends with ConfigError set and the FPGA unconfigured. Data the FPGA is not waiting
// for (held in reset, already configured or refused) are dropped and traced.
#pragma once

#include <cstdint>
#include <vector>

class SimBoard;
struct SimBoardDescription;

enum class SimConfigPhase : uint32_t {
    Reset = 1,       // ProgBusy written 0: held in reset, unconfigured
    Receiving = 2,   // released (or just powered up): waiting for and taking data
    Configured = 3,  // a good bitstream was taken; the second window answers
    Error = 4,       // the bitstream was refused
};

struct SimConfigPortState {
    uint32_t phase;              // SimConfigPhase
    uint32_t session;            // bumped at every release from reset
    uint32_t readsSinceRelease;  // reads of 0x0C since the last release
    uint32_t busyReadsLeft;      // ProgBusy still reads 1 this often after the last word
    uint32_t expectedBytes;      // bitstream length from its header; 0 until read
    // Faults for tests.
    uint32_t initReadyAtRead;  // InitReady reads 1 from this read after a release on (0, 1: first)
    uint32_t doneAfterReads;   // ProgBusy reads 1 this many more times after the last word
    uint32_t corruptNext;      // the next bitstream arrives with one bit flipped
    // Counters, since power-up.
    uint64_t bytesReceived;   // of the configuration in progress
    uint64_t dataWrites;      // ConfigData writes
    uint64_t ackReads;        // ConfigAck reads
    uint32_t configurations;  // bitstreams taken
    uint32_t refusals;        // bitstreams refused
    char design[24];          // the design running (phase Configured), NUL-terminated
    uint8_t designVersion[4];  // its version: major, minor, patch (the application FPGA reports them)
    char refusal[72];         // why the last bitstream was refused
};

// Word of the configuration data that the corruption fault flips a bit in (inside the
// frames, past the header).
constexpr uint32_t kSimCorruptedWord = 100;
// Longest bitstream the port buffers.
constexpr uint32_t kSimMaxBitstreamBytes = 1u << 20;

// Behaviour of the port on its shared state, with the machine lock held. The bytes of the
// configuration in progress are kept by the process that streams them (`buffer`, tagged
// with the session it belongs to); the shared state holds everything else.
class SimConfigPort {
public:
    SimConfigPort(SimBoard& board, SimConfigPortState& state, std::vector<uint8_t>& buffer,
                  uint32_t& bufferSession)
        : board_(board), state_(state), buffer_(buffer), bufferSession_(bufferSession) {}

    void PowerUp();
    // The host wrote the control register (0x0C); bit 0 is the reset line.
    void ControlWritten(uint32_t written);
    // A read of the control register; counts towards InitReady.
    uint32_t ControlRead(uint32_t stored);
    void DataWritten(uint32_t word);
    uint32_t AckRead();

private:
    bool InitReady() const;
    void Release();
    void HoldInReset();
    void CheckHeader();
    void Finish();
    void Refuse(const char* why);
    void SetConfigured(bool configured);

    SimBoard& board_;
    SimConfigPortState& state_;
    std::vector<uint8_t>& buffer_;
    uint32_t& bufferSession_;
};

// Whether the board's hardware runs `design`: the base design on M4K2 100/110 boards
// ("m4k2" without memory module, "m4k2_so" with one), the Camera Link design on M4K2 200
// and ROLM 800 boards with a memory module.
bool SimDesignFitsBoard(const char* design, const SimBoardDescription& board);
