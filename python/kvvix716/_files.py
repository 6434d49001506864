"""The module's one way to rewrite a file."""

import errno
import os
import stat
import tempfile


def _umask():
    """The process's file mode mask, read without changing it where Linux tells it;
    setting and restoring it would leave other threads' new files unmasked a moment."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0)
    os.umask(mask)
    return mask


def replace_file(path, data):
    """Writes `data` as the whole new contents of `path`: into a temporary file made
    beside it with O_EXCL, synced and renamed over it, so that a reader sees the old file
    or the whole new one and a failure leaves the old one as it was. The new file keeps
    the mode, owner and group of the file it replaces (owner and group as far as the
    caller may give them). A symbolic link at `path` is replaced, not followed; anything
    else that is not a regular file is refused, as is a file the caller may not write."""
    path = os.fspath(path)
    try:
        old = os.lstat(path)
    except FileNotFoundError:
        old = None
    keep = old is not None and stat.S_ISREG(old.st_mode)
    if old is not None and not keep and not stat.S_ISLNK(old.st_mode):
        code = errno.EISDIR if stat.S_ISDIR(old.st_mode) else errno.EINVAL
        raise OSError(code, "not a regular file", path)
    effective = os.access in os.supports_effective_ids
    if keep and not os.access(path, os.W_OK, effective_ids=effective):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)

    directory, base = os.path.split(path)
    fd, temp = tempfile.mkstemp(prefix="." + base[:240] + ".", dir=directory or ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            if keep:
                if (old.st_uid, old.st_gid) != (os.geteuid(), os.getegid()):
                    try:
                        os.fchown(f.fileno(), old.st_uid, old.st_gid)
                    except PermissionError:
                        try:
                            os.fchown(f.fileno(), -1, old.st_gid)
                        except PermissionError:
                            pass
                mode = stat.S_IMODE(old.st_mode)
            else:
                mode = 0o666 & ~_umask()
            # After the change of owner, which clears the set-user and set-group bits.
            os.fchmod(f.fileno(), mode)
            os.fsync(f.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    # The rename itself lasts once the directory is synced too.
    try:
        dir_fd = os.open(directory or ".", os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(dir_fd)
    except OSError:
        pass
    finally:
        os.close(dir_fd)
