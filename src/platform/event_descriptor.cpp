#include "platform/event_descriptor.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

bool DescriptorLinkIs(int fd, const char* target) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[64];
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n <= 0) return false;
    name[n] = '\0';
    return std::strcmp(name, target) == 0;
}

bool IsEventDescriptor(int fd) {
    if (fd < 0) return false;
    // An eventfd has no type of its own in fstat: it is one anonymous inode among many,
    // told apart by the name the kernel gives its link.
    errno = 0;
    if (DescriptorLinkIs(fd, "anon_inode:[eventfd]")) return true;
    // ENOENT: no /proc (or no such descriptor, which fstat refuses as well).
    return errno == ENOENT && IsAnonymousInodeDescriptor(fd);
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

bool IsAnonymousInodeDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    const mode_t m = st.st_mode;
    return !S_ISREG(m) && !S_ISDIR(m) && !S_ISFIFO(m) && !S_ISSOCK(m) && !S_ISCHR(m) &&
           !S_ISBLK(m) && !S_ISLNK(m);
}
