#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {
void MakeDirectories(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0775) != 0 && errno != EEXIST) return;
        }
    }
}
}  // namespace

const std::string& RuntimeDirectory() {
    static const std::string dir = [] {
        const char* env = std::getenv("KVVIX716_RUNTIME_DIR");
        std::string d = (env && *env) ? env : "/dev/shm/kvvix716";
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        MakeDirectories(d);
        return d;
    }();
    return dir;
}

std::string RuntimeObjectPath(const char* name, const char* kind) {
    std::string file;
    for (const char* p = name; p && *p; ++p) {
        const char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        file += plain ? c : '_';
    }
    if (file.empty() || file[0] == '.') file.insert(file.begin(), '_');
    return RuntimeDirectory() + "/" + file + "." + kind;
}
