#include "platform/event_descriptor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool IsEventDescriptor(int fd) {
    if (fd < 0) return false;
    // An eventfd has no type of its own in fstat: it is one anonymous inode among many,
    // told apart by the name the kernel gives its link.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[64];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

bool SignalEventDescriptor(int fd) {
    // Writable means the counter can take at least 1 more; the application only reads
    // it down, so the write that follows cannot block. The descriptor's own flags stay
    // the application's.
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1 || (p.revents & POLLOUT) == 0) return false;
    const uint64_t one = 1;
    return write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}
