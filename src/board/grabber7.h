// Grabber7: the grabber object of every board of this library. Its construction sets the
// board up: FPGA configuration, input stage, memory module, serial port, timing manager
// and camera database.
#pragma once

#include "board/grabber_dig.h"

class Grabber7 : public GrabberDig {
public:
    static constexpr uint32_t kSlaveRegisters = 1000;
    static constexpr uint32_t kSerialBaud = 9600;

    // Sets the board up (SetupBoard). Raises -102 for a firmware name of 260 characters or
    // more, the FPGA loader's errors, -98 for a camera database of another board type,
    // -44 when the database cannot be made; nothing stays attached or mapped then.
    Grabber7(int handle, const KV_BOARD_INFO& info, FrameManager* frameManager,
             const char* firmwareName);
    ~Grabber7() override;

    void SetupBoard() override;
};
