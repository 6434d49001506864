#include "platform/shared_memory.h"

#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool SharedMemory::Open(const char* name, size_t size, bool* created) {
    Close();
    path_ = RuntimeObjectPath(name, "shm");
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    bool grown = false;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    if (static_cast<size_t>(st.st_size) < size) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return false;
        }
        grown = st.st_size == 0;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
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
