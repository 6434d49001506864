#include "platform/shared_memory.h"

#include "platform/runtime_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool SharedMemory::Open(const char* name, size_t size, bool* created) {
    Close();
    path_ = RuntimeObjectPath(name, "shm");
    const int fd = OpenRuntimeFile(path_);
    if (fd < 0) return false;
    struct stat st {};
    bool grown = false;
    auto fail = [fd] {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    };
    if (fstat(fd, &st) != 0) return fail();
    grown = st.st_size == 0;
    // The blocks are reserved, not only the size set: a sparse file on a full file system
    // would fault (SIGBUS) at the first write into the mapping instead of failing here.
    // Only a file shorter than the block is reserved (new, or left short by a process that
    // could not reserve it): where the file system has no native fallocate, the C
    // library's fallback rewrites blocks, which would race with processes already using it.
    if (st.st_size < static_cast<off_t>(size)) {
        if (const int error = posix_fallocate(fd, 0, static_cast<off_t>(size)); error != 0) {
            errno = error;
            return fail();
        }
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail();
    close(fd);
    data_ = p;
    size_ = size;
    if (created) *created = grown;
    return true;
}

void SharedMemory::Close() {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}
