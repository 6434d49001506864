// What a simulated machine is made of: one record per board, read from a machine
// description text (KVVIX716_SIM) or the built-in one-board default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/id_memory_address.h"

enum class SimTriggerMode : uint8_t { FreeRun, Triggered };

// The Camera Link camera on a board's input.
struct SimCameraDescription {
    std::string model = "SimCam 1024x1024 8-bit";
    uint32_t width = 1024;
    uint32_t height = 1024;
    uint32_t bitsPerPixel = 8;  // 8 to 16, or 24 for RGB
    uint32_t taps = 1;
    SimTriggerMode trigger = SimTriggerMode::FreeRun;
    // Frame time when free running; 0: derive it from the programmed pixel clock.
    uint32_t frameTime_us = 0;
    // Frames as fast as the host can take them, whatever the clock (benchmarks).
    bool fastFrames = false;
    // Geometry, bits and taps follow the camera type the board is set up for (the data
    // mode and active area the library programs), as if the matching camera were
    // plugged in; a description that gives any of them fixes the camera instead.
    bool follows = true;
};

struct SimBoardDescription {
    std::string section;  // section name of the description, for messages

    // PCI identity. The identification memory's bus address follows from vendor and
    // device, so a description chooses them to keep that memory, the user ROM (its
    // address with bit 1 inverted) and the SO-DIMM presence-detect memory (0xA0) apart.
    uint16_t deviceNumber = 0;  // the driver's device number (low half of identity word 1)
    uint16_t vendorId = 0x1FCB;
    uint16_t deviceId = 0x0003;
    uint16_t subVendorId = 0x1FCB;
    uint16_t subsystemId = 0x0003;
    uint8_t pciBus = 0;
    uint8_t pciDevice = 0;  // slot on the bus
    uint8_t pciRevision = 1;

    // Register windows: physical address and length of BAR0 (PCI FPGA) and BAR1
    // (application FPGA).
    uint32_t bar0Address = 0;
    uint32_t bar0Length = 0x1000;
    uint32_t bar1Address = 0;
    uint32_t bar1Length = 0x10000;

    uint8_t hexSwitch = 0;         // board number switch, 0..15
    uint8_t coreVersionMajor = 2;  // the built-in firmware's rules want a core of 2.0 to 3.x
    uint8_t coreVersionMinor = 1;

    // Identification memory contents.
    std::string identifier = "K-M4K2-200A";  // at most 16 characters
    // Revision history as pairs of characters, oldest first: "1A1B" means revisions 1A
    // then 1B, so 1B is current. At most seven pairs.
    std::string revisions = "1B";
    bool memoryModule = true;  // SO-DIMM fitted

    SimCameraDescription camera;
};

struct MachineDescription {
    std::string source;  // path of the description, or "" for the built-in default
    std::string text;    // the description as read, for the shared segment's name
    std::vector<SimBoardDescription> boards;
};

// Bus address (8-bit form) of the identification memory of a board with these PCI
// identifiers: the boards' own rule, shared with discovery.
inline uint8_t IdentificationMemoryAddress(uint16_t vendorId, uint16_t deviceId) {
    return ExpectedIdentificationAddress(vendorId, deviceId);
}

// The built-in machine: one M4K2 Camera Link board.
MachineDescription DefaultMachineDescription();

// Largest description text taken.
inline constexpr size_t kMaxDescriptionBytes = 1u << 20;

// Parses a description text. Returns false with a message naming the line and key when
// the text is malformed or describes an impossible machine; `out` is then unspecified.
bool ParseMachineDescription(const std::string& text, const std::string& source,
                             MachineDescription* out, std::string* error);

// Reads and parses the file at `path`.
bool LoadMachineDescription(const std::string& path, MachineDescription* out, std::string* error);

// The description chosen by the environment: the file named by KVVIX716_SIM, else the
// default.
bool MachineDescriptionFromEnvironment(MachineDescription* out, std::string* error);
