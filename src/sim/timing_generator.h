// The timing generator and trigger inputs of the simulated application FPGA (registers
// 0x804 .. 0x828 of the second window, map in hw/app_fpga_regs.h). When the update hold
// is released, the seven signal times T0 .. T6 count periods of the pixel clock the
// board's synthesizer was programmed to; a triggered camera (machine description
// "CameraTrigger") then makes its frames at the period T6 when the generator runs free
// (mode 0), and one frame per trigger pulse in the trigger modes (1, 3, 4). A free-running
// camera keeps its own rate. The hold keeps the old times, mode and flags while it is set;
// without it a new generator mode (a trigger mode set on its own) takes effect at once,
// once times were loaded. Trigger pulses come from the test hook, or periodically from
// the environment variable KVVIX716_SIM_TRIGGER_US (microseconds between pulses).
#pragma once

#include <cstdint>

class SimBoard;

struct SimTimingState {
    uint32_t t[7];
    uint32_t mode;      // generator mode of the last update
    uint32_t start;     // start-timing flag
    uint32_t lines;     // line count, 0 when line counting is off
    uint32_t updates;   // releases of the update hold
    uint64_t triggers;  // trigger pulses taken
    int64_t period_ns;  // frame period the generator set, 0 none
};

// What the generator runs with now (takes the machine lock).
SimTimingState SimTimingSnapshot(SimBoard& board);
// Pulses the external trigger input once: a triggered camera in a trigger mode makes one
// frame (on the board thread). Gives true when the pulse started a frame.
bool SimTimingPulseTrigger(SimBoard& board);
