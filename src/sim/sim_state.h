// The plain state of a simulated machine, as it lies in the machine's shared-memory
// segment. Everything here is trivially copyable and position-independent (no pointers),
// so every process that maps the segment sees the same boards and tests can snapshot a
// board by copying its record.
//
// Each simulated block that keeps state of its own (I2C devices and EEPROM bytes, FPGA
// configuration, UART queues, DMA channels, camera) gets a reserved area of fixed size.
// The owner defines a plain struct for it, reaches it with `area.As<MyState>()` and
// declares the struct's version and size when it registers its block (reg_block.h), so a
// segment left behind by an older layout is never reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr uint32_t kSimMaxBoards = 16;
// Largest register windows the register files hold (byte lengths).
constexpr uint32_t kSimPciWindowBytes = 0x1000;   // BAR0: PCI FPGA
constexpr uint32_t kSimAppWindowBytes = 0x10000;  // BAR1: application FPGA

// Physical addresses of host memory the simulator hands out lie in [kSimRamStart,
// kSimRamEnd); register windows lie above. Below 4 GiB because the boards' DMA script
// registers take 32-bit addresses.
constexpr uint64_t kSimRamStart = 0x40000000;
constexpr uint64_t kSimRamEnd = 0xE0000000;

// Bumped whenever a struct of this header changes.
constexpr uint32_t kSimStateLayoutVersion = 2;

template <size_t N>
struct SimArea {
    uint32_t version;  // set by the owner's reset; 0 while unused
    uint32_t reserved;
    alignas(8) uint8_t bytes[N];

    template <typename T>
    T& As() {
        static_assert(sizeof(T) <= N, "state does not fit its area");
        static_assert(std::is_trivially_copyable_v<T>, "shared state must be plain");
        static_assert(alignof(T) <= 8);
        return *reinterpret_cast<T*>(bytes);
    }
    template <typename T>
    const T& As() const {
        return const_cast<SimArea*>(this)->As<T>();
    }
};

struct SimBoardState {
    uint32_t pciRegs[kSimPciWindowBytes / 4];  // first window (BAR0)
    uint32_t appRegs[kSimAppWindowBytes / 4];  // second window (BAR1)
    uint8_t pciConfig[256];                    // PCI configuration space
    uint32_t powerUps;                         // times the board was reset to power-up state
    // Non-zero while the application FPGA holds a good configuration; only then does the
    // second window answer the host. Set by the configuration port, read without the lock.
    uint32_t appConfigured;
    uint32_t reserved[62];

    SimArea<8192> i2c;     // I2C master, bus and devices (EEPROM bytes, clock synthesizer)
    SimArea<4096> fpga;    // configuration port and application FPGA configuration state
    SimArea<16384> uart;   // Camera Link serial queues
    SimArea<4096> dma;     // DMA channels
    SimArea<4096> camera;  // camera model
    SimArea<4096> timing;  // timing generator, trigger logic
    SimArea<4096> input;   // application FPGA's input stage: what it expects of the camera
    SimArea<16384> spare;  // for blocks not yet known
};

static_assert(std::is_trivially_copyable_v<SimBoardState>);

constexpr char kSimSegmentMagic[8] = {'K', 'V', 'S', 'I', 'M', 'M', 'C', 'H'};
