/*
 * Puts an INF file into the store directory without making a second copy of the same content.
 * CopyIntoStore reads the source into memory, creates the directory, collects the numbers already
 * taken and compares those files with the source byte by byte. Only when none is equal does it
 * write a new file and give it a free number. The helpers report failure as errno values, which
 * are passed straight up.
 */
#include "driver_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

// An INF file is a few kilobytes; anything this large is not one.
constexpr off_t kMaxInfSize = 16 << 20;

// 0 with the whole file in `*bytes`, else an errno value.
int ReadWhole(const std::string& path, std::string* bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (st.st_size > kMaxInfSize) {
        error = EFBIG;
    } else {
        bytes->clear();
        char chunk[8192];
        while (true) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            bytes->append(chunk, static_cast<size_t>(n));
            // The size is checked again while reading, because the file can grow after fstat.
            if (bytes->size() > static_cast<size_t>(kMaxInfSize)) {
                error = EFBIG;
                break;
            }
        }
    }
    close(fd);
    return error;
}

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

int CopyIntoStore(const std::string& storeDirectory, const std::string& source, std::string* copy) {
    std::string bytes;
    // The source is read first, so an unreadable one does not leave a new store directory behind.
    if (const int error = ReadWhole(source, &bytes)) return error;
    if (storeDirectory.empty()) return ENOENT;
    if (const int error = MakeDirectories(storeDirectory)) return error;
    const std::string store = storeDirectory.back() == '/' ? storeDirectory : storeDirectory + "/";

    DIR* dir = opendir(store.c_str());
    if (!dir) return errno;
    std::set<long> used;
    while (const dirent* entry = readdir(dir)) {
        const long n = OemNumber(entry->d_name);
        if (n >= 0) used.insert(n);
    }
    closedir(dir);
    for (const long n : used) {
        const std::string path = store + "oem" + std::to_string(n) + ".inf";
        std::string existing;
        if (ReadWhole(path, &existing) == 0 && existing == bytes) {
            *copy = path;
            return 0;
        }
    }

    // Written whole under a temporary name, then linked under its final one: a reader
    // never sees a partial copy, and a copy made meanwhile by another process is not
    // replaced.
    std::string temporary = store + ".oem-XXXXXX";
    // Made inside the store because link cannot cross file systems. The leading dot keeps
    // OemNumber from counting it as a copy.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return errno;
    int error = WriteAll(fd, bytes);
    // mkstemp creates the file for its owner only; this lets others read the copy.
    if (!error && fchmod(fd, 0644) != 0) error = errno;
    // The bytes are flushed before the final name exists, so that name should not outlive a crash
    // without its content.
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error) {
        // Starting from EEXIST lets the loop run. With 0, 1 and 3 taken it tries 2 first; if
        // another process has just claimed that name, link fails with EEXIST and the next free
        // number is tried.
        error = EEXIST;
        for (long n = 0; error == EEXIST && n < 1000000000; ++n) {
            if (used.count(n)) continue;
            const std::string path = store + "oem" + std::to_string(n) + ".inf";
            error = link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
            if (!error) *copy = path;
        }
    }
    // Removes just the temporary name; after a successful link the file lives on under its final
    // one.
    unlink(temporary.c_str());
    return error;
}
