// Where the package's named system objects (mutexes, shared memory) live.
#pragma once

#include <string>

// $KVVIX716_RUNTIME_DIR, default "/dev/shm/kvvix716"; created on first use.
const std::string& RuntimeDirectory();

// Path of a named object of `kind` ("lock", "shm") in the runtime directory. Characters
// that cannot stand in a file name are replaced, so a name never leaves the directory.
std::string RuntimeObjectPath(const char* name, const char* kind);
