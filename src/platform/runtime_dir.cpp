#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/grabber_err.h"

namespace {
constexpr mode_t kDirectoryMode = S_ISGID | 0770;
constexpr mode_t kFileMode = 0660;

// Starts at 1 so that a leading '/' is not taken as an empty part. For "/a/b" it makes "/a", then
// "/a/b"; only the last gets the group-only mode, and a directory that already exists keeps its
// mode.
void MakeDirectories(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            const bool last = pos == dir.size();
            if (mkdir(part.c_str(), last ? kDirectoryMode : 0775) == 0) {
                // mkdir applies the umask and may drop the set-group-id bit.
                if (last) chmod(part.c_str(), kDirectoryMode);
            } else if (errno != EEXIST) {
                return;
            }
        }
    }
}
}  // namespace

const std::string& RuntimeDirectory() {
    // Never destroyed: the library's unload step runs after the static destructors at
    // process exit and still takes named mutexes.
    static const std::string* dir = [] {
        const char* env = std::getenv("KVVIX716_RUNTIME_DIR");
        auto* d = new std::string((env && *env) ? env : "/dev/shm/kvvix716");
        while (d->size() > 1 && d->back() == '/') d->pop_back();
        MakeDirectories(*d);
        return d;
    }();
    return *dir;
}

std::string RuntimeObjectPath(const char* name, const char* kind) {
    std::string file;
    for (const char* p = name; p && *p; ++p) {
        const char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        file += plain ? c : '_';
    }
    // Keeps the file from being nameless or hidden: for kind "lock", "" gives "_.lock" and ".x"
    // gives "_.x.lock".
    if (file.empty() || file[0] == '.') file.insert(file.begin(), '_');
    return RuntimeDirectory() + "/" + file + "." + kind;
}

int OpenRuntimeFile(const std::string& path) {
    // O_EXCL tells a new file from an existing one, so fchmod, which only the owner may do, is
    // tried just on files made here.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd >= 0) {
        // Made here: group-writable whatever the umask (the group comes from the
        // set-group-id directory).
        if (fchmod(fd, kFileMode) != 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    if (errno != EEXIST) return -1;
    return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

void RaiseRuntimeAccess(const std::string& path, int error) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char text[80];
    std::snprintf(text, sizeof text, "%s: %s", name.c_str(), std::strerror(error));
    KV_RAISE_MSG(-16, text);
}
