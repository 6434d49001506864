/*
 * Reads and writes x86 I/O ports through one replaceable object. In and Out first get the port
 * permission for the calling thread, then pick the instruction by width; on other processors they
 * return ENOSYS. The current object sits in an atomic pointer that starts at the system object and
 * is never null, so CurrentPortIo dereferences it without a check.
 */
#include "kvh/port_io.h"

#include <atomic>
#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KVH_HAVE_PORTS 1
#endif

namespace kvh {
namespace {

#ifdef KVH_HAVE_PORTS
// Port permissions belong to the thread, so each thread asks for them itself.
int Permit(uint16_t port, int width) {
    // Port 3FCh with width 4 ends at 400h and still fits ioperm; 3FDh gives 401h and goes to iopl.
    if (port + width <= 0x400)
        return ioperm(port, static_cast<unsigned long>(width), 1) == 0 ? 0 : errno;
    thread_local bool raised = false;
    if (!raised) {
        if (iopl(3) != 0) return errno;
        // Set only on success, so a refused iopl is tried again at the thread's next access.
        raised = true;
    }
    return 0;
}
#endif

class SystemPortIo final : public PortIo {
public:
    int In(uint16_t port, int width, uint32_t* value) override {
#ifdef KVH_HAVE_PORTS
        if (const int e = Permit(port, width)) return e;
        switch (width) {
            case 1:
                *value = inb(port);
                return 0;
            case 2:
                *value = inw(port);
                return 0;
            case 4:
                *value = inl(port);
                return 0;
        }
        return EINVAL;
#else
        (void)port, (void)width, (void)value;
        return ENOSYS;
#endif
    }

    int Out(uint16_t port, int width, uint32_t value) override {
#ifdef KVH_HAVE_PORTS
        if (const int e = Permit(port, width)) return e;
        switch (width) {
            case 1:
                outb(static_cast<uint8_t>(value), port);
                return 0;
            case 2:
                outw(static_cast<uint16_t>(value), port);
                return 0;
            case 4:
                outl(value, port);
                return 0;
        }
        return EINVAL;
#else
        (void)port, (void)width, (void)value;
        return ENOSYS;
#endif
    }
};

SystemPortIo& System() {
    static SystemPortIo io;
    return io;
}

std::atomic<PortIo*>& Current() {
    static std::atomic<PortIo*> current{&System()};
    return current;
}

}  // namespace

PortIo& CurrentPortIo() { return *Current().load(); }

// The object is not owned: the caller keeps it alive while it is installed or in use.
PortIo* SetPortIo(PortIo* io) { return Current().exchange(io ? io : &System()); }

}  // namespace kvh
