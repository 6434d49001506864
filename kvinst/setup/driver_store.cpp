#include "driver_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "util/tree_file.h"

namespace {

// An INF file is a few kilobytes; anything this large is not one.
constexpr size_t kMaxInfSize = 1u << 20;

// Creates each leading part in turn: "/var/lib/x" makes "/var", "/var/lib" and "/var/lib/x". The
// search starts at 1 to skip the root slash. EEXIST also comes back for a plain file, so the final
// stat makes sure that the whole path is a directory.
int MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// N of a name "oem<N>.inf", or -1.
long OemNumber(const std::string& name) {
    // The shortest name, "oem0.inf", has 8 characters. For "oem12.inf" the digits are the 9 - 7 =
    // 2 characters from position 3.
    if (name.size() < 8 || name.compare(0, 3, "oem") != 0 ||
        name.compare(name.size() - 4, 4, ".inf") != 0) {
        return -1;
    }
    const std::string digits = name.substr(3, name.size() - 7);
    // Leading zeros are refused because the path is rebuilt from the number: "oem07.inf" would
    // turn into "oem7.inf", another file. Nine digits fit even a 32-bit long.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
        return -1;
    }
    return std::strtol(digits.c_str(), nullptr, 10);
}

// The bytes of the store's file `name` when it is a regular file there (not a link).
bool StoredBytes(int storeFd, const std::string& name, std::string* bytes) {
    const int fd = openat(storeFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) <= kMaxInfSize;
    if (ok) {
        bytes->assign(static_cast<size_t>(st.st_size), '\0');
        ok = pread(fd, bytes->data(), bytes->size(), 0) == static_cast<ssize_t>(bytes->size());
    }
    close(fd);
    return ok;
}

int WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int CopyIntoStore(const std::string& storeDirectory, const std::string& source, size_t maxPath,
                  std::string* copy) {
    std::string bytes;
    mode_t mode = 0;
    if (const int error = kvtree::ReadRegularFile(source, kMaxInfSize, &bytes, &mode)) return error;
    if (storeDirectory.empty() || storeDirectory[0] != '/') return EINVAL;
    if (const int error = MakeDirectories(storeDirectory)) return error;
    const std::string store = storeDirectory.back() == '/' ? storeDirectory : storeDirectory + "/";
    const int storeFd = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (storeFd < 0) return errno;
    const int listFd = dup(storeFd);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        const int e = errno;
        if (listFd >= 0) close(listFd);
        close(storeFd);
        return e;
    }
    std::set<long> used;
    while (const dirent* entry = readdir(dir)) {
        const long n = OemNumber(entry->d_name);
        if (n >= 0) used.insert(n);
    }
    closedir(dir);
    for (const long n : used) {
        const std::string name = "oem" + std::to_string(n) + ".inf";
        std::string existing;
        if (StoredBytes(storeFd, name, &existing) && existing == bytes) {
            close(storeFd);
            *copy = store + name;
            return 0;
        }
    }

    // Written whole under a temporary name made with O_EXCL, then linked under its final
    // one: a reader never sees a partial copy, a copy made meanwhile by another process is
    // not replaced, and nothing planted in the store is written through. The copy keeps
    // the INF's permission bits, so a file only its owner may read stays so.
    int error = EEXIST;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = ".oem-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + "-" +
                    std::to_string(static_cast<unsigned>(random()));
        fd = openat(storeFd, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errno;
        close(storeFd);
        return error;
    }
    error = WriteAll(fd, bytes);
    if (!error && fchmod(fd, mode & 07777) != 0) error = errno;
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error) {
        error = EEXIST;
        for (long n = 0; error == EEXIST && n < 1000000000; ++n) {
            if (used.count(n)) continue;
            const std::string name = "oem" + std::to_string(n) + ".inf";
            // A name that would not fit the caller's buffer is not made at all.
            if (store.size() + name.size() >= maxPath) {
                *copy = store + name;
                error = ERANGE;
                break;
            }
            error = linkat(storeFd, temporary.c_str(), storeFd, name.c_str(), 0) == 0 ? 0 : errno;
            if (!error) *copy = store + name;
        }
    }
    unlinkat(storeFd, temporary.c_str(), 0);
    close(storeFd);
    return error;
}
