// The application's "event handles" are eventfd descriptors. The library checks that a
// descriptor it is given is one, and signals it without ever waiting on it: a descriptor
// is the application's, and a signal is sent from threads that hold the machine's locks.
#pragma once

// True when `fd` is an open eventfd descriptor.
bool IsEventDescriptor(int fd);

// True when /proc/self/fd names descriptor `fd` `target` (e.g. "anon_inode:[eventfd]");
// false also when the link cannot be read, errno then telling why.
bool DescriptorLinkIs(int fd, const char* target);

// The check where /proc is not mounted: `fd` is open and an anonymous inode (as an
// eventfd is), not a file, directory, pipe, socket or device. It cannot tell an eventfd
// from other anonymous inodes (timerfd, signalfd, epoll).
bool IsAnonymousInodeDescriptor(int fd);

// Adds 1 to the eventfd's counter unless that would wait (a counter at its limit);
// false when the signal was not given.
bool SignalEventDescriptor(int fd);
