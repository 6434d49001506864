// The package's driver store: a directory of INF files named oem<N>.inf.
#pragma once

#include <string>

// Copies the INF file `source` into `storeDirectory` (made when missing) under the lowest
// free name oem<N>.inf, or finds a copy with the same bytes already there. 0 with the
// copy's path in `*copy`, else an errno value.
int CopyIntoStore(const std::string& storeDirectory, const std::string& source, std::string* copy);
