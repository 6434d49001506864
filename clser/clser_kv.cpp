// Exported Camera Link serial functions of libclser_kv.so. Each one maps the caller's
// port index or serial reference to the grabber library that owns the port and calls
// that library's function of the same name.
//
// A grabber library's serial reference is its port index + 1; ours is the global port
// index + 2, so that the ports of every library form one sequence and 0 and 1 never name
// a port.
#include <cstdint>

#include "clser.h"
#include "library_table.h"

namespace {

constinit LibraryTable g_libraries;

constexpr int32_t kNoLibrary = -1;

__attribute__((constructor)) void Attach() {
    try {
        g_libraries.Load(ForwarderDirectory());
    } catch (...) {
        // Out of memory while building a path: we offer no ports rather than abort the
        // process that loads us.
    }
}

__attribute__((destructor)) void Detach() { g_libraries.Unload(); }

uint64_t GlobalIndexOf(hSerRef serialRef) {
    // Wraps for references 0 and 1, which then lie beyond all ports.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(serialRef) - 2);
}

hSerRef LocalReference(const PortLocation& where) {
    return reinterpret_cast<hSerRef>(static_cast<uintptr_t>(where.localIndex) + 1);
}

template <typename Function, typename... Args>
int32_t ForwardToPort(hSerRef serialRef, Function SerialFunctions::*function, Args... args) {
    PortLocation where;
    if (!g_libraries.Locate(GlobalIndexOf(serialRef), &where)) return CL_ERR_INVALID_INDEX;
    const Function fn = where.library->fn.*function;
    if (!fn) return CL_ERR_FUNCTION_NOT_FOUND;
    return fn(LocalReference(where), args...);
}

// The internal entry points below are what our own functions call, so that a grabber
// library loaded globally by the application cannot stand in for them.

int32_t CountPorts(uint32_t* numPorts) {
    if (!numPorts) return CL_ERR_INVALID_PTR;
    uint32_t total = 0;
    int32_t result = CL_ERR_NO_ERR;
    for (const GrabberLibrary& library : g_libraries.Entries()) {
        int32_t status = CL_ERR_NO_ERR;
        total += ReportedPorts(library, &status);
        result |= status;
    }
    *numPorts = total;
    return result;
}

int32_t PortIdentifier(uint32_t serialIndex, char* portId, uint32_t* bufferSize) {
    PortLocation where;
    if (!g_libraries.Locate(serialIndex, &where)) return CL_ERR_INVALID_INDEX;
    const auto fn = where.library->fn.getSerialPortIdentifier;
    if (!fn) return CL_ERR_FUNCTION_NOT_FOUND;
    return fn(where.localIndex, portId, bufferSize);
}

int32_t ManufacturerInfo(char* manufacturerName, uint32_t* bufferSize, uint32_t* version) {
    for (const GrabberLibrary& library : g_libraries.Entries()) {
        if (library.fn.getManufacturerInfo) {
            return library.fn.getManufacturerInfo(manufacturerName, bufferSize, version);
        }
    }
    return kNoLibrary;
}

}  // namespace

extern "C" {

CLSER_API int32_t clGetNumSerialPorts(uint32_t* numSerialPorts) {
    return CountPorts(numSerialPorts);
}

CLSER_API int32_t clGetNumPorts(uint32_t* numPorts) { return CountPorts(numPorts); }

CLSER_API int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId,
                                            uint32_t* bufferSize) {
    return PortIdentifier(serialIndex, portId, bufferSize);
}

CLSER_API int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize,
                                        uint32_t* version) {
    return ManufacturerInfo(manufacturerName, bufferSize, version);
}

CLSER_API int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize) {
    for (const GrabberLibrary& library : g_libraries.Entries()) {
        if (library.fn.getErrorText) {
            return library.fn.getErrorText(errorCode, errorText, errorTextSize);
        }
    }
    return kNoLibrary;
}

CLSER_API int32_t clGetPortInfo(uint32_t portIndex, char* manufacturerName, uint32_t* nameBytes,
                                char* portId, uint32_t* idBytes, uint32_t* version) {
    const int32_t manufacturer = ManufacturerInfo(manufacturerName, nameBytes, version);
    const int32_t identifier = PortIdentifier(portIndex, portId, idBytes);
    // Only these two results count: a library lacking a function, or a code of its own,
    // still leaves what the other call filled in.
    if (identifier == CL_ERR_INVALID_INDEX) return identifier;
    if (manufacturer == CL_ERR_BUFFER_TOO_SMALL || identifier == CL_ERR_BUFFER_TOO_SMALL) {
        return CL_ERR_BUFFER_TOO_SMALL;
    }
    return CL_ERR_NO_ERR;
}

CLSER_API int32_t clSerialInit(uint32_t serialIndex, hSerRef* serialRefPtr) {
    if (!serialRefPtr) return CL_ERR_INVALID_PTR;
    PortLocation where;
    if (!g_libraries.Locate(serialIndex, &where)) return CL_ERR_INVALID_INDEX;
    const auto fn = where.library->fn.serialInit;
    if (!fn) return CL_ERR_FUNCTION_NOT_FOUND;
    // The caller's variable changes only on success: after a failure it must not hold
    // something that looks like an open port.
    hSerRef local = nullptr;
    const int32_t status = fn(where.localIndex, &local);
    if (status != CL_ERR_NO_ERR) return status;
    *serialRefPtr =
        reinterpret_cast<hSerRef>(reinterpret_cast<uintptr_t>(local) + where.portsBefore + 1);
    return status;
}

CLSER_API int32_t clSerialRead(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                               uint32_t serialTimeout) {
    return ForwardToPort(serialRef, &SerialFunctions::serialRead, buffer, bufferSize,
                         serialTimeout);
}

CLSER_API int32_t clSerialWrite(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                                uint32_t serialTimeout) {
    return ForwardToPort(serialRef, &SerialFunctions::serialWrite, buffer, bufferSize,
                         serialTimeout);
}

CLSER_API void clSerialClose(hSerRef serialRef) {
    PortLocation where;
    if (!g_libraries.Locate(GlobalIndexOf(serialRef), &where)) return;
    if (where.library->fn.serialClose) where.library->fn.serialClose(LocalReference(where));
}

CLSER_API int32_t clGetNumBytesAvail(hSerRef serialRef, uint32_t* numBytes) {
    return ForwardToPort(serialRef, &SerialFunctions::getNumBytesAvail, numBytes);
}

CLSER_API int32_t clFlushPort(hSerRef serialRef) {
    return ForwardToPort(serialRef, &SerialFunctions::flushPort);
}

CLSER_API int32_t clGetSupportedBaudRates(hSerRef serialRef, uint32_t* baudRates) {
    return ForwardToPort(serialRef, &SerialFunctions::getSupportedBaudRates, baudRates);
}

CLSER_API int32_t clSetBaudRate(hSerRef serialRef, uint32_t baudRate) {
    return ForwardToPort(serialRef, &SerialFunctions::setBaudRate, baudRate);
}

}  // extern "C"
