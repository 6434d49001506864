// The package's driver store: a directory of INF files named oem<N>.inf.
#pragma once

#include <cstddef>
#include <string>

// Copies the INF file `source` (a regular file of at most 1 MiB) into `storeDirectory`
// (made when missing) under the lowest free name oem<N>.inf, with the source's permission
// bits, or finds a copy with the same bytes already there (links in the store are not
// copies). 0 with the copy's path in `*copy`; ERANGE, with nothing made and the path a
// new copy would have in `*copy`, when that path and its terminating zero would not fit in
// `maxPath` bytes; else an errno value.
int CopyIntoStore(const std::string& storeDirectory, const std::string& source, size_t maxPath,
                  std::string* copy);
