// Named shared memory: a file of the runtime directory (tmpfs by default) mapped whole.
// A new block starts zero-filled; an existing one is shared with its content.
#pragma once

#include <cstddef>
#include <string>

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { Close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates or opens `name` with `size` bytes and maps it; false (errno set) when it
    // cannot. A new block is group-shared like every runtime file.
    // `created` (optional) tells whether this call made the block.
    bool Open(const char* name, size_t size, bool* created = nullptr);
    void Close();

    void* Data() const { return data_; }
    size_t Size() const { return size_; }
    const std::string& Path() const { return path_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    std::string path_;
};
