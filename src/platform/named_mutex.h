// Named system mutex shared by every process that loads the library: a lock file in the
// runtime directory held with flock (released by the kernel when the holder dies), plus
// a per-process recursive layer so that the owning thread may take it again.
//
// A process keeps one open lock file per name. A child made by fork() drops what it
// inherited and opens its own on first use, so parent and child exclude each other, and
// a lock another thread of the parent held at the fork is never the child's.
#pragma once

#include <string>

class NamedMutex {
public:
    explicit NamedMutex(const char* name);
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits without time-out. Raises -16 when the lock file cannot be opened (for example
    // "Permission denied"): a lock that does not lock is never reported as taken.
    void Lock();
    void Unlock();

    struct Entry;  // per name and process

private:
    Entry* entry_;
};

// Creates or opens the mutex, waits for it, and releases it at scope end.
class NamedMutexLock {
public:
    explicit NamedMutexLock(const char* name) : mutex_(name) { mutex_.Lock(); }
    ~NamedMutexLock() { mutex_.Unlock(); }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

private:
    NamedMutex mutex_;
};
