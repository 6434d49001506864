// A second process on the simulated I2C bus: maps the bus state from a file and writes
// 16 bytes first, first+1, ... at a sub-address, a number of times, with kvH_I2CWrite.
// usage: kv_hard_i2c_peer <state file> <master> <sub> <first> <repeats>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "i2c_sim.h"
#include "kv_hard.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) return 3;
    void* p = mmap(nullptr, sizeof(kvhtest::SimI2cBus), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 3;
    auto* bus = static_cast<kvhtest::SimI2cBus*>(p);
    const int master = std::atoi(argv[2]);
    const auto sub = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0));
    const auto first = static_cast<uint8_t>(std::strtoul(argv[4], nullptr, 0));
    const int repeats = std::atoi(argv[5]);
    kvhtest::SimAccess access(bus, master);
    kvhtest::ScopedI2cAccess scoped(&access);
    uint8_t data[16];
    for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(first + i);
    volatile uint8_t control = 0;  // the simulated bus stands behind the accessor
    for (int r = 0; r < repeats; ++r) {
        if (kvH_I2CWrite(sub, data, 16, 0xA0, &control) != 16) return 1;
    }
    return 0;
}
