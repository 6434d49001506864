#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// `path` with its symbolic links followed; a link whose target does not exist yet names
// that target. Empty for a loop of links.
std::string ResolveLinks(std::string path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return path;
        std::string next(target.data(), static_cast<size_t>(n));
        if (next[0] != '/') {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = std::move(next);
    }
    return std::string();
}

// The process's file mode mask. /proc tells it without changing it; setting and restoring
// it, the fallback, would leave other threads' new files unmasked for a moment.
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& path, Links links)
    : target_(links == Links::Follow ? ResolveLinks(path) : path) {
    if (target_.empty()) {
        error_ = path.empty() ? ENOENT : ELOOP;
        return;
    }
    struct stat st;
    const bool exists = lstat(target_.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Links::Replace: the link itself goes, its target is neither read nor kept.
    } else if (exists) {
        if (!S_ISREG(st.st_mode)) {
            error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return;
        }
        if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            error_ = errno;
            return;
        }
    }
    const bool keep = exists && S_ISREG(st.st_mode);

    const std::string dir = DirectoryOf(target_);
    name_ = target_.substr(dir.size());
    dirFd_ = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        error_ = errno;
        return;
    }
    ownsDir_ = true;
    if (!MakeTemporary()) return;

    mode_t mode = 0666;
    if (keep) {
        mode = st.st_mode & 07777;
        if (st.st_uid != geteuid() || st.st_gid != getegid()) {
            // Whoever may not give the file away keeps at least its group when a member.
            if (fchown(fd_, st.st_uid, st.st_gid) != 0)
                (void)fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        }
    } else {
        mode &= ~CurrentUmask();
    }
    // After the change of owner, which clears the set-user and set-group bits.
    if (fchmod(fd_, mode) != 0) Note(errno);
}

ReplacementFile::ReplacementFile(int dirFd, const std::string& name, mode_t mode)
    : target_(name), dirFd_(dirFd), name_(name) {
    if (dirFd < 0 || name.empty() || name.find('/') != std::string::npos || name == "." ||
        name == "..") {
        error_ = EINVAL;
        return;
    }
    if (!MakeTemporary()) return;
    if (fchmod(fd_, mode & 07777) != 0) Note(errno);
}

bool ReplacementFile::MakeTemporary() {
    // "." + name + ".xxxxxxxx" must still be a name the file system takes.
    constexpr size_t kNameMax = 255;
    constexpr size_t kDecoration = 10;
    const std::string stem = "." + name_.substr(0, kNameMax - kDecoration) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r)
            r = static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", r);
        // O_EXCL and O_NOFOLLOW: nothing planted under the name is ever written through.
        fd_ = openat(dirFd_, (stem + suffix).c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temporary_ = stem + suffix;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error_ = errno;
    return false;
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temporary_.empty()) unlinkat(dirFd_, temporary_.c_str(), 0);
    if (ownsDir_) close(dirFd_);
}

bool ReplacementFile::Note(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    return false;
}

void ReplacementFile::Fail(int error) { Note(error); }

bool ReplacementFile::Write(const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    if (fd_ < 0) return Note(EBADF);
    while (error_ == 0 && length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Note(n < 0 ? errno : EIO);
        p += n;
        length -= static_cast<size_t>(n);
    }
    return error_ == 0;
}

bool ReplacementFile::Commit() {
    if (fd_ < 0) return Note(EBADF);
    if (error_ != 0) return false;
    if (fsync(fd_) != 0) Note(errno);
    if (close(fd_) != 0) Note(errno);
    fd_ = -1;
    if (error_ != 0) return false;
    if (renameat(dirFd_, temporary_.c_str(), dirFd_, name_.c_str()) != 0) return Note(errno);
    committed_ = true;
    // The rename itself lasts once the directory is synced too.
    const int syncFd = openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (syncFd >= 0) {
        (void)fsync(syncFd);
        close(syncFd);
    }
    return true;
}

int ReplaceFileContents(const std::string& path, const void* data, size_t size,
                        ReplacementFile::Links links) {
    ReplacementFile out(path, links);
    if (!out.Opened()) return out.Error();
    out.Write(data, size);
    out.Commit();
    return out.Error();
}
