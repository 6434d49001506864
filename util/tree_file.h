// Files inside a directory tree that a caller chose (a sysfs root, a modules directory,
// a driver store), opened so that neither a link nor ".." leads out of it: root runs
// these libraries, and a planted link must not turn a write into one elsewhere. kvinst's
// set-up back end uses the same functions; a file is replaced through ReplacementFile.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvtree {

// Opens `relative` (no leading '/') below the directory `root`. Links are followed only
// while they stay below `root` (sysfs is made of such links); one that leads out, an
// absolute one and ".." that climbs out give -1 with errno EXDEV (or ELOOP). O_CLOEXEC is
// added. Result: the descriptor, or -1 with errno.
int OpenBeneath(const std::string& root, const std::string& relative, int flags, mode_t mode = 0);

// The directory `relative` below `root` as a descriptor (O_PATH), under the same rule.
int OpenDirBeneath(const std::string& root, const std::string& relative);

// Writes `bytes` to `name` in the directory `dirFd`: into a new temporary file beside it
// (made with O_EXCL, so nothing planted there is written through), which then replaces
// `name`. A link at `name` itself is replaced, not followed. `mode` is the file's
// permission. 0 or the errno; on failure nothing is left behind.
int ReplaceFileAt(int dirFd, const std::string& name, const std::string& bytes, mode_t mode);

// Reads the regular file `path` whole, at most `limit` bytes: a FIFO, a device or a
// directory is refused without waiting (EINVAL, EISDIR), a larger file gives EFBIG.
// With `mode` the file's permission bits. 0 or the errno.
int ReadRegularFile(const std::string& path, size_t limit, std::string* bytes,
                    mode_t* mode = nullptr);

// Whether `text` holds a byte below 0x20 or 0x7F: such names would split a line of a
// configuration file or a sysfs write.
bool HasControlCharacter(const std::string& text);

}  // namespace kvtree
