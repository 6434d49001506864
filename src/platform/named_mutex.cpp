#include "platform/named_mutex.h"

#include "platform/runtime_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// One entry per name and process. The flock belongs to the entry's open file, so the
// process-level mutex decides which thread of this process may hold it.
struct NamedMutex::Entry {
    std::string path;
    std::mutex local;
    std::mutex state;  // guards owner and depth
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
};

namespace {
std::mutex& TableLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::unique_ptr<NamedMutex::Entry>>& Table() {
    // Entries live until process end: a named mutex is cheap and names are few.
    static auto* table = new std::map<std::string, std::unique_ptr<NamedMutex::Entry>>();
    return *table;
}
}  // namespace

NamedMutex::NamedMutex(const char* name) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto& slot = Table()[name ? name : ""];
    if (!slot) {
        slot = std::make_unique<Entry>();
        slot->path = RuntimeObjectPath(name ? name : "", "lock");
    }
    entry_ = slot.get();
}

void NamedMutex::Lock() {
    Entry& e = *entry_;
    {
        std::lock_guard<std::mutex> g(e.state);
        if (e.depth > 0 && e.owner == std::this_thread::get_id()) {
            ++e.depth;
            return;
        }
    }
    e.local.lock();
    if (e.fd < 0) e.fd = open(e.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (e.fd >= 0) {
        while (flock(e.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> g(e.state);
    e.owner = std::this_thread::get_id();
    e.depth = 1;
}

void NamedMutex::Unlock() {
    Entry& e = *entry_;
    {
        std::lock_guard<std::mutex> g(e.state);
        if (e.depth == 0 || e.owner != std::this_thread::get_id()) return;
        if (--e.depth > 0) return;
        e.owner = std::thread::id();
    }
    if (e.fd >= 0) flock(e.fd, LOCK_UN);
    e.local.unlock();
}
