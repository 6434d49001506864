#include "platform/named_mutex.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/runtime_dir.h"
#include "platform/shared_memory.h"

// One entry per name and process. The flock belongs to the entry's open file, so the
// process-level mutex decides which thread of this process may hold it.
struct NamedMutex::Entry {
    std::string name;
    std::string path;
    std::mutex local;
    std::mutex state;  // guards owner and depth
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
    // Turns between processes (below); used by the thread that holds `local`.
    SharedMemory turns;
    bool turnsTried = false;
    uint32_t lastGrant = 0;  // the grant number this process got last; 0: none yet
    // Waiters this process stopped yielding to (a stopped process does not take its
    // turn): each costs the bound once, not at every lock.
    struct Passed {
        int32_t pid = 0;
        uint32_t since = 0;
    } passed[4];
    int nextPassed = 0;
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

// Turns. flock wakes every waiter when the lock is let go and the first to run takes it:
// a process that unlocks and locks again at once (a loop of serial init and close) gets
// it back nearly every time and starves the others. So each name has a small block of
// shared memory beside its lock file that counts the grants and lists the processes
// waiting, each with the grant count when it began; a process that got the lock after a
// waiter began lets that waiter go first. No process gets the lock twice while another
// waits for it. A waiter that has died is skipped (and its record freed), and the wait
// for a turn is bounded, once per waiter, so a stopped process holds up no one for long;
// the lock itself is always the flock, released by the kernel when its holder dies.
struct TurnBlock {
    uint32_t grants;  // futex word: acquisitions so far
    uint32_t reserved;
    struct Waiter {
        int32_t pid;  // 0: free
        uint32_t since;
    } waiters[31];
};
static_assert(sizeof(TurnBlock) == 256);

constexpr auto kTurnBound = std::chrono::milliseconds(250);

template <typename T>
std::atomic_ref<T> Atomic(T& value) {
    return std::atomic_ref<T>(value);
}

TurnBlock* Turns(NamedMutex::Entry& e) {
    if (!e.turnsTried) {
        e.turnsTried = true;
        // Without the block the lock still excludes; it is only not fair.
        (void)e.turns.Open((e.name + "_TURNS").c_str(), sizeof(TurnBlock));
    }
    return static_cast<TurnBlock*>(e.turns.Data());
}

bool Alive(int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void FutexWait(uint32_t* word, uint32_t expected, long ns) {
    timespec t{0, ns};
    syscall(SYS_futex, word, FUTEX_WAIT, expected, &t, nullptr, 0);
}
void FutexWakeAll(uint32_t* word) {
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Enters this process in the waiters' list; the slot, or -1 when the list is full.
int EnterWaiting(TurnBlock& t, int32_t pid) {
    const uint32_t since = Atomic(t.grants).load();
    for (int i = 0; i < 31; ++i) {
        int32_t seen = Atomic(t.waiters[i].pid).load();
        if (seen != 0 && (seen == pid || Alive(seen))) continue;
        Atomic(t.waiters[i].since).store(since);
        if (Atomic(t.waiters[i].pid).compare_exchange_strong(seen, pid)) return i;
    }
    return -1;
}

bool Passed(const NamedMutex::Entry& e, int32_t pid, uint32_t since) {
    for (const auto& p : e.passed)
        if (p.pid == pid && p.since == since) return true;
    return false;
}

// Waits while another live process began waiting before this one's last grant.
void WaitForTurn(NamedMutex::Entry& e, TurnBlock& t, int32_t pid, int mine) {
    if (e.lastGrant == 0) return;
    const auto end = std::chrono::steady_clock::now() + kTurnBound;
    for (;;) {
        const uint32_t grants = Atomic(t.grants).load();
        int32_t yieldTo = 0;
        uint32_t yieldSince = 0;
        for (int i = 0; i < 31 && !yieldTo; ++i) {
            if (i == mine) continue;
            int32_t other = Atomic(t.waiters[i].pid).load();
            if (other == 0 || other == pid) continue;
            const uint32_t since = Atomic(t.waiters[i].since).load();
            // It began waiting while this process held the lock or before: its turn.
            if (static_cast<int32_t>(e.lastGrant - since) < 0 || Passed(e, other, since)) continue;
            if (Alive(other)) {
                yieldTo = other;
                yieldSince = since;
            } else {
                Atomic(t.waiters[i].pid).compare_exchange_strong(other, 0);
            }
        }
        if (!yieldTo) return;
        if (std::chrono::steady_clock::now() > end) {
            e.passed[e.nextPassed] = {yieldTo, yieldSince};
            e.nextPassed = (e.nextPassed + 1) % 4;
            return;
        }
        FutexWait(&t.grants, grants, 1000000);
    }
}

void TakeGrant(NamedMutex::Entry& e, TurnBlock& t, int mine) {
    e.lastGrant = Atomic(t.grants).fetch_add(1) + 1;
    // 0 means "never held": the count skips it when it wraps round.
    if (e.lastGrant == 0) e.lastGrant = Atomic(t.grants).fetch_add(1) + 1;
    if (mine >= 0) Atomic(t.waiters[mine].pid).store(0);
    FutexWakeAll(&t.grants);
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
        entry->lastGrant = 0;
        for (auto& p : entry->passed) p = {};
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
        slot->name = name ? name : "";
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
    const int32_t pid = static_cast<int32_t>(getpid());
    TurnBlock* turns = Turns(e);
    const int mine = turns ? EnterWaiting(*turns, pid) : -1;
    if (turns) WaitForTurn(e, *turns, pid, mine);
    while (flock(e.fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        if (turns && mine >= 0) Atomic(turns->waiters[mine].pid).store(0);
        e.local.unlock();
        RaiseRuntimeAccess(e.path, error);
    }
    if (turns) TakeGrant(e, *turns, mine);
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
