#include "util/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
int Fail(int fd, int error) {
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for
// writing for a reader. It is cleared again for the file that is kept.
int OpenNonBlocking(const char* path, int flags, mode_t mode) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int KeepBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(fd, errno);
    return fd;
}
}  // namespace

const char* InputFileErrorText(int error) {
    if (error == kNotRegularFile) return "not a regular file";
    if (error == EFBIG) return "larger than allowed";
    return std::strerror(error);
}

int OpenInputFile(const char* path, uint64_t maxBytes, uint64_t* size) {
    const int fd = OpenNonBlocking(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(fd, errno);
    if (S_ISDIR(st.st_mode)) return Fail(fd, EISDIR);
    if (!S_ISREG(st.st_mode)) return Fail(fd, kNotRegularFile);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return Fail(fd, EFBIG);
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return KeepBlocking(fd);
}

bool CanReadInputFile(const char* path, uint64_t maxBytes) {
    const int fd = OpenInputFile(path, maxBytes);
    if (fd < 0) return false;
    close(fd);
    return true;
}

FILE* OpenInputStream(const char* path, uint64_t maxBytes) {
    const int fd = OpenInputFile(path, maxBytes);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) Fail(fd, errno);
    return f;
}

bool ReadInputFile(const char* path, uint64_t maxBytes, std::string* text, unsigned* mode) {
    uint64_t size = 0;
    const int fd = OpenInputFile(path, maxBytes, &size);
    if (fd < 0) return false;
    struct stat st {};
    if (mode) *mode = fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
    text->clear();
    text->reserve(static_cast<size_t>(size));
    // Read to the end, but a file that grows meanwhile still stops past the limit.
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail(fd, errno);
            return false;
        }
        if (n == 0) break;
        text->append(chunk, static_cast<size_t>(n));
        if (text->size() > maxBytes) {
            Fail(fd, EFBIG);
            return false;
        }
    }
    close(fd);
    return true;
}

int OpenLogFile(const char* path, bool truncate, unsigned mode) {
    const int fd = OpenNonBlocking(path, O_WRONLY | O_CREAT | (truncate ? 0 : O_APPEND),
                                   static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(fd, errno);
    if (!S_ISREG(st.st_mode)) return Fail(fd, S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile);
    // Emptied only once it is known to be a regular file.
    if (truncate && ftruncate(fd, 0) != 0) return Fail(fd, errno);
    return KeepBlocking(fd);
}

int OpenDeviceForWriting(const char* path) {
    const int fd = OpenNonBlocking(path, O_WRONLY, 0);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(fd, errno);
    if (!S_ISCHR(st.st_mode) && !S_ISREG(st.st_mode))
        return Fail(fd, S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile);
    return KeepBlocking(fd);
}
