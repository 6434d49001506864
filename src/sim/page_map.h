// Physical address -> host memory, as the simulated boards' bus masters see it. Every
// access returns a status; an address outside the memory the simulated driver handed
// out is an error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PageMapStatus {
    Ok = 0,
    Unmapped,  // some byte of the range is not host memory known to the simulator
};

class PageMap {
public:
    virtual ~PageMap() = default;
    virtual PageMapStatus Read(uint64_t physical, void* data, size_t length) = 0;
    virtual PageMapStatus Write(uint64_t physical, const void* data, size_t length) = 0;
};
