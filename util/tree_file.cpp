#include "util/tree_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/input_file.h"
#include "util/replace_file.h"

namespace kvtree {
namespace {

bool Below(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// Kernels before 5.6 lack openat2: the file is opened, and given back only when the
// path the kernel resolved for it lies below the root's resolved path. O_TRUNC waits
// for that check.
int OpenCheckedAfterwards(const std::string& root, const std::string& relative, int flags,
                          mode_t mode) {
    if (flags & O_CREAT) {
        errno = ENOSYS;
        return -1;
    }
    char resolvedRoot[PATH_MAX];
    if (!realpath(root.c_str(), resolvedRoot)) return -1;
    const int fd = open((root + "/" + relative).c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    char resolved[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), resolved, sizeof resolved - 1);
    if (n <= 0 || !Below(std::string(resolved, static_cast<size_t>(n)), resolvedRoot)) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode) {
    if (root.empty() || root[0] != '/' || relative.empty() || relative[0] == '/') {
        errno = EINVAL;
        return -1;
    }
    const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    const int e = errno;
    close(rootFd);
    if (fd < 0 && e == ENOSYS) return OpenCheckedAfterwards(root, relative, flags, mode);
    errno = e;
    return fd;
}

int OpenDirBeneath(const std::string& root, const std::string& relative) {
    if (relative.empty() || relative == ".") {
        if (root.empty() || root[0] != '/') {
            errno = EINVAL;
            return -1;
        }
        return open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return OpenBeneath(root, relative, O_PATH | O_DIRECTORY);
}

int ReplaceFileAt(int dirFd, const std::string& name, const std::string& bytes, mode_t mode) {
    ReplacementFile out(dirFd, name, mode);
    if (out.Opened()) {
        out.Write(bytes.data(), bytes.size());
        out.Commit();
    }
    return out.Error();
}

int ReadRegularFile(const std::string& path, size_t limit, std::string* bytes, mode_t* mode) {
    unsigned bits = 0;
    if (!ReadInputFile(path.c_str(), limit, bytes, &bits)) return errno;
    if (mode) *mode = static_cast<mode_t>(bits);
    return 0;
}

bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace kvtree
