// The board's clock synthesizers: the PCI FPGA's serial programmer behind register 0x08,
// which shifts 24-bit words into an ICD2061A-type synthesizer, and the CY22395 on the I2C
// bus, whose output frequencies follow from its programmed registers.
#pragma once

#include <cstdint>

class SimBoard;

struct SimClockProgrammerState {
    uint32_t busyReads;    // reads of 0x08 that still show busy
    uint32_t busyPerWord;  // reads one word takes to shift out
    uint32_t stuck;        // fault: the programmer never finishes
    uint32_t words;        // words shifted out
    uint32_t dropped;      // words written while busy (a misuse; not shifted out)
    uint32_t received;     // bit r: synthesizer register r received a word
    uint32_t lastWord[8];  // last word per synthesizer register (word bits 23..21)
};

// Reads a word takes when no fault is set: 24 bits at the programmer's pace.
constexpr uint32_t kSimClockWordReads = 2;

// Behaviour of the programmer on its shared state, with the machine lock held.
class SimClockProgrammer {
public:
    explicit SimClockProgrammer(SimClockProgrammerState& state) : state_(state) {}
    void PowerUp();
    // The host wrote `written` to 0x08: bit 31 with a word starts shifting it out.
    void Written(SimBoard& board, uint32_t written);
    // The value a read of 0x08 gives; one poll of the busy bit.
    uint32_t Read(uint32_t stored);

private:
    SimClockProgrammerState& state_;
};

// Frequency an ICD2061A-type programming word sets: 2 × reference × P / Q / 2^M.
double SimIcdWordHz(uint32_t word);

// CY22395 frequencies from its 256-byte register file: PLL group g runs at
// reference × (2 × (P + 3) + P0) / (Q + 2) while enabled (else 0); output object k runs
// at its source (reference or PLL1..PLL3) divided by its divider (0: off).
double SimCy22395PllHz(const uint8_t* registers, int group);
double SimCy22395OutputHz(const uint8_t* registers, int output);

// The board's pixel clock as the camera sees it: the CY22395's pixel clock output while it
// runs, else the frequency last programmed into register 0 of the ICD2061A-type
// synthesizer, else 0. The first takes the machine lock; the second expects it held.
double PixelClockHz(SimBoard& board);
double PixelClockHzLocked(SimBoard& board);
