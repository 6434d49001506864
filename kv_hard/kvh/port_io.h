// I/O port access behind a replaceable seam: the system one asks the kernel for the
// port permission (ioperm, or iopl above port 3FFh) and uses the in/out instructions;
// tests put a fake device behind it.
#pragma once

#include <cstdint>

namespace kvh {

class PortIo {
public:
    virtual ~PortIo() = default;
    // width: 1, 2 or 4 bytes. Result 0, or the errno of the refused permission.
    virtual int In(uint16_t port, int width, uint32_t* value) = 0;
    virtual int Out(uint16_t port, int width, uint32_t value) = 0;
};

PortIo& CurrentPortIo();
// Installs `io` (null: the system one) and returns the one it replaces.
PortIo* SetPortIo(PortIo* io);

}  // namespace kvh
