// Where the package's named system objects (mutexes, shared memory) live.
//
// Every user allowed to use the boards shares them: the directory is set-group-id and
// open to its group only (mode 2770), and every file made in it is readable and writable
// by that group (0660), whatever the umask of the process that made it. Everyone else is
// kept out; see docs/locking.md for how an administrator sets the group up.
#pragma once

#include <string>

// $KVVIX716_RUNTIME_DIR, default "/dev/shm/kvvix716"; created on first use.
const std::string& RuntimeDirectory();

// Path of a named object of `kind` ("lock", "shm") in the runtime directory. Characters
// that cannot stand in a file name are replaced, so a name never leaves the directory.
std::string RuntimeObjectPath(const char* name, const char* kind);

// Opens a file of the runtime directory for reading and writing, making it group-shared
// when it is new. -1 with errno set when it cannot.
int OpenRuntimeFile(const std::string& path);

// Raises -16 naming the object and the reason (for example "Permission denied").
[[noreturn]] void RaiseRuntimeAccess(const std::string& path, int error);
