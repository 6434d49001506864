#include "platform/named_mutex.h"

#include "platform/runtime_dir.h"

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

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
    static auto* m = new std::mutex();
    return *m;
}
std::map<std::string, std::unique_ptr<NamedMutex::Entry>>& Table() {
    // Entries live until process end: a named mutex is cheap and names are few.
    static auto* table = new std::map<std::string, std::unique_ptr<NamedMutex::Entry>>();
    return *table;
}

// fork() copies the table with the parent's thread-level state and open lock files. The
// child starts from scratch: its threads are gone, and a lock file it shares with the
// parent would not exclude the parent. Closing the copy leaves the parent's flock alone
// (the parent keeps its own descriptor of the same open file).
void PrepareFork() { TableLock().lock(); }
void ParentAfterFork() { TableLock().unlock(); }
void ChildAfterFork() {
    // The forking thread, now the child's only one, took the table lock before the fork.
    TableLock().unlock();
    for (auto& [name, entry] : Table()) {
        (void)name;
        new (&entry->local) std::mutex();
        new (&entry->state) std::mutex();
        entry->owner = std::thread::id();
        entry->depth = 0;
        if (entry->fd >= 0) close(entry->fd);
        entry->fd = -1;
    }
}

void InstallForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork); });
}
}  // namespace

NamedMutex::NamedMutex(const char* name) {
    InstallForkHandlers();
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
    if (e.fd < 0) e.fd = OpenRuntimeFile(e.path);
    if (e.fd < 0) {
        const int error = errno;
        e.local.unlock();
        RaiseRuntimeAccess(e.path, error);
    }
    while (flock(e.fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        e.local.unlock();
        RaiseRuntimeAccess(e.path, error);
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
