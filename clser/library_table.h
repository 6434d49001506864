// The grabber libraries the forwarding library reaches, and how their ports are numbered:
// the ports of the first library come first, then those of the second.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clser.h"

// The standard functions of one grabber library; null where it does not export one.
struct SerialFunctions {
    decltype(&clFlushPort) flushPort = nullptr;
    decltype(&clGetErrorText) getErrorText = nullptr;
    decltype(&clGetManufacturerInfo) getManufacturerInfo = nullptr;
    decltype(&clGetNumBytesAvail) getNumBytesAvail = nullptr;
    decltype(&clGetNumSerialPorts) getNumSerialPorts = nullptr;
    decltype(&clGetSerialPortIdentifier) getSerialPortIdentifier = nullptr;
    decltype(&clGetSupportedBaudRates) getSupportedBaudRates = nullptr;
    decltype(&clSetBaudRate) setBaudRate = nullptr;
    decltype(&clSerialInit) serialInit = nullptr;
    decltype(&clSerialRead) serialRead = nullptr;
    decltype(&clSerialWrite) serialWrite = nullptr;
    decltype(&clSerialClose) serialClose = nullptr;
};

struct GrabberLibrary {
    void* module = nullptr;  // null when the library could not be loaded
    SerialFunctions fn;
    // Counted once at load: the numbering of all ports depends on it, so ports that
    // appear later are reached only after the forwarding library is loaded again.
    uint32_t portCount = 0;
};

// Where a global port index lands.
struct PortLocation {
    const GrabberLibrary* library = nullptr;
    uint32_t localIndex = 0;
    uint32_t portsBefore = 0;  // ports of the libraries ahead of it in the table
};

class LibraryTable {
public:
    static constexpr size_t kEntries = 2;
    // File names in table order, each with the names tried for it in turn: the grabber
    // library's soname first, the file a runtime-only installation has, then the
    // development name. The older library's soname is not known here.
    static constexpr std::array<std::array<const char*, 2>, kEntries> kNames = {{
        {KV_GRABBER_SONAME, "libkvvix716.so"},
        {"libkvvix616.so", nullptr},
    }};

    // Loads every library found in `directory` (which ends in '/'); each entry is tried on
    // its own, under its names in order, a missing one stays empty.
    void Load(const std::string& directory);
    // Releases every loaded library.
    void Unload();

    // False when the index lies beyond the ports counted at load.
    bool Locate(uint64_t globalIndex, PortLocation* where) const;

    const std::array<GrabberLibrary, kEntries>& Entries() const { return entries_; }

private:
    std::array<GrabberLibrary, kEntries> entries_{};
};

// Number of ports a library reports now, with the status of its call. A failed call or
// a count that can only be a negative status (2^31 and above) counts as no port, so that
// one failing library neither hides nor misnumbers the ports of the other.
uint32_t ReportedPorts(const GrabberLibrary& library, int32_t* status);

// Directory of the file that holds the forwarding library, symbolic links resolved and the
// trailing '/' kept; "" when it cannot be told.
std::string ForwarderDirectory();
