#include "api/cl_functions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/grabber_err.h"
#include "base/last_error.h"
#include "board/board_table.h"
#include "board/cam_link_list.h"
#include "board/discovery.h"
#include "board/grabber_list.h"
#include "camera/wildcard.h"
#include "clser.h"
#include "platform/named_mutex.h"
#include "serial/camera_link.h"

namespace {
constexpr int kMaxBoards = 16;
constexpr const char* kManufacturer = "Korvel";
constexpr uint32_t kSupportedRates = CL_BAUDRATE_9600 | CL_BAUDRATE_19200 | CL_BAUDRATE_38400 |
                                     CL_BAUDRATE_57600 | CL_BAUDRATE_115200 | CL_BAUDRATE_230400;

// Runs `body` with the serial mutex held; anything escaping it gives `failure`.
template <typename Body>
int32_t Locked(int32_t failure, Body&& body) {
    try {
        NamedMutexLock lock(kCameraLinkMutex);
        return body();
    } catch (...) {
        return failure;
    }
}

// The same for the functions that change the shared board table. Opening a board takes
// the list mutex and then, making the board's port, the serial mutex: every path takes
// the two in that order, or two processes could each hold one and wait for the other.
template <typename Body>
int32_t LockedWithBoardTable(int32_t failure, Body&& body) {
    try {
        NamedMutexLock list(kGrabberListMutex);
        return Locked(failure, body);
    } catch (...) {
        return failure;
    }
}

// The port a serial reference names, or null.
CameraLink7* PortOf(void* serialRef) {
    const uintptr_t reference = reinterpret_cast<uintptr_t>(serialRef);
    if (reference < 1 || reference > CamLinkList::kEntries) return nullptr;
    return CameraLinkPorts().Port(static_cast<uint32_t>(reference - 1));
}

// A port's operation: invalid reference first, then `op`; a raised error gives
// `raisedResult`.
template <typename Op>
int32_t OnPort(void* serialRef, int32_t raisedResult, Op&& op) {
    return Locked(-1, [&]() -> int32_t {
        CameraLink7* port = PortOf(serialRef);
        if (!port) return CL_ERR_INVALID_REFERENCE;
        try {
            return op(*port);
        } catch (const GrabberErr&) {
            return raisedResult;
        }
    });
}

std::string IdentifierText(const KV_BOARD_INFO& board) {
    return std::string(board.identifier, strnlen(board.identifier, sizeof board.identifier));
}
}  // namespace

bool HasCameraLinkPort(const char* identifier) {
    return WildcardMatch(identifier, "?-M4K2-*200*") || WildcardMatch(identifier, "?-ROLM-*800*");
}

bool SerialPortBoards(std::vector<KV_BOARD_INFO>* boards) {
    boards->clear();
    KV_BOARD_INFO records[kMaxBoards] = {};
    int count = 0;
    try {
        DiscoverBoards(records, kMaxBoards, &count);
    } catch (const GrabberErr&) {
        return false;
    }
    count = std::clamp(count, 0, kMaxBoards);
    for (int i = 0; i < count; ++i)
        if (HasCameraLinkPort(IdentifierText(records[i]).c_str())) boards->push_back(records[i]);
    std::stable_sort(boards->begin(), boards->end(),
                     [](const KV_BOARD_INFO& a, const KV_BOARD_INFO& b) {
                         return a.boardNumber < b.boardNumber;
                     });
    return true;
}

int32_t SerialGetNumPorts(uint32_t* count) {
    if (!count) return CL_ERR_INVALID_PTR;
    return Locked(-1, [&]() -> int32_t {
        std::vector<KV_BOARD_INFO> boards;
        // A failed discovery reports no ports together with the failure, never a count a
        // caller could take for ports.
        if (!SerialPortBoards(&boards)) {
            *count = 0;
            return -1;
        }
        *count = static_cast<uint32_t>(boards.size());
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialGetPortIdentifier(uint32_t index, char* id, uint32_t* size) {
    if (!size) return CL_ERR_INVALID_PTR;
    return Locked(-1, [&]() -> int32_t {
        std::vector<KV_BOARD_INFO> boards;
        if (!SerialPortBoards(&boards)) return -1;
        if (index >= boards.size()) return CL_ERR_INVALID_INDEX;
        char text[64];
        const int length =
            std::snprintf(text, sizeof text, "%s Hex: %ld", IdentifierText(boards[index]).c_str(),
                          static_cast<long>(boards[index].boardNumber));
        const uint32_t needed = static_cast<uint32_t>(length) + 1;
        const uint32_t given = *size;
        *size = needed;
        if (!id || given < needed) return CL_ERR_BUFFER_TOO_SMALL;
        std::memcpy(id, text, needed);
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialGetManufacturerInfo(char* name, uint32_t* size, uint32_t* version) {
    if (!size || !version) return CL_ERR_INVALID_PTR;
    *version = CL_DLL_VERSION_1_1;
    const uint32_t needed = static_cast<uint32_t>(std::strlen(kManufacturer)) + 1;
    const uint32_t given = *size;
    *size = needed;
    if (!name || given < needed) return CL_ERR_BUFFER_TOO_SMALL;
    std::memcpy(name, kManufacturer, needed);
    return CL_ERR_NO_ERR;
}

int32_t SerialInit(uint32_t index, void** serialRef) {
    if (!serialRef) return CL_ERR_INVALID_PTR;
    // Discovery takes no lock: the two mutexes are held only for the table and the port,
    // so that other processes' serial calls and opens do not wait behind the I2C reads.
    std::vector<KV_BOARD_INFO> boards;
    try {
        (void)Grabbers();
    } catch (...) {
        return -1;
    }
    if (!SerialPortBoards(&boards) || index >= boards.size()) return -1;
    return LockedWithBoardTable(-1, [&]() -> int32_t {
        try {
            CameraLinkPorts().Open(index, boards[index]);
        } catch (const GrabberErr& err) {
            // The standard has no text for -1: the reason (an application FPGA that was
            // never configured, for one) is the thread's last error and in the trace log.
            StoreLastError(err);
            return -1;
        }
        // Only a port that exists is handed out.
        *serialRef = reinterpret_cast<void*>(static_cast<uintptr_t>(index) + 1);
        return CL_ERR_NO_ERR;
    });
}

void SerialClose(void* serialRef) {
    (void)LockedWithBoardTable(0, [&]() -> int32_t {
        if (PortOf(serialRef))
            CameraLinkPorts().Close(
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(serialRef) - 1));
        return 0;
    });
}

int32_t SerialRead(void* serialRef, char* buffer, uint32_t* size, uint32_t timeout) {
    return OnPort(serialRef, CL_ERR_TIMEOUT, [&](CameraLink7& port) -> int32_t {
        if (!size || (!buffer && *size > 0)) return CL_ERR_INVALID_PTR;
        port.Read(reinterpret_cast<uint8_t*>(buffer), size, timeout);
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialWrite(void* serialRef, const char* buffer, uint32_t* size, uint32_t timeout) {
    return OnPort(serialRef, CL_ERR_TIMEOUT, [&](CameraLink7& port) -> int32_t {
        if (!size || (!buffer && *size > 0)) return CL_ERR_INVALID_PTR;
        port.Write(reinterpret_cast<const uint8_t*>(buffer), size, timeout);
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialGetSupportedBaudRates(void* serialRef, uint32_t* rates) {
    return OnPort(serialRef, -1, [&](CameraLink7&) -> int32_t {
        if (!rates) return CL_ERR_INVALID_PTR;
        *rates = kSupportedRates;
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialSetBaudRate(void* serialRef, uint32_t code) {
    return OnPort(serialRef, -1, [&](CameraLink7& port) -> int32_t {
        const int32_t rate = port.BaudFromCode(code);
        if (rate <= 0) return rate;
        port.SetBaudRate(static_cast<uint32_t>(rate));
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialFlushPort(void* serialRef) {
    return OnPort(serialRef, -1, [&](CameraLink7& port) -> int32_t {
        port.Flush();
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialGetNumBytesAvail(void* serialRef, uint32_t* count) {
    return OnPort(serialRef, -1, [&](CameraLink7& port) -> int32_t {
        if (!count) return CL_ERR_INVALID_PTR;
        // A full ring only means that more waits in the UART; the ring's bytes are there.
        (void)port.FillRing(0x100000, -1);
        *count = static_cast<uint32_t>(port.BytesInRing());
        return CL_ERR_NO_ERR;
    });
}

int32_t SerialGetErrorText(int32_t, char*, uint32_t*) { return CL_ERR_ERROR_NOT_FOUND; }

extern "C" {

CLSER_API int32_t clGetNumSerialPorts(uint32_t* numSerialPorts) {
    return SerialGetNumPorts(numSerialPorts);
}

CLSER_API int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId,
                                            uint32_t* bufferSize) {
    return SerialGetPortIdentifier(serialIndex, portId, bufferSize);
}

CLSER_API int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize,
                                        uint32_t* version) {
    return SerialGetManufacturerInfo(manufacturerName, bufferSize, version);
}

CLSER_API int32_t clSerialInit(uint32_t serialIndex, hSerRef* serialRefPtr) {
    return SerialInit(serialIndex, serialRefPtr);
}

CLSER_API void clSerialClose(hSerRef serialRef) { SerialClose(serialRef); }

CLSER_API int32_t clSerialRead(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                               uint32_t serialTimeout) {
    return SerialRead(serialRef, buffer, bufferSize, serialTimeout);
}

CLSER_API int32_t clSerialWrite(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                                uint32_t serialTimeout) {
    return SerialWrite(serialRef, buffer, bufferSize, serialTimeout);
}

CLSER_API int32_t clGetSupportedBaudRates(hSerRef serialRef, uint32_t* baudRates) {
    return SerialGetSupportedBaudRates(serialRef, baudRates);
}

CLSER_API int32_t clSetBaudRate(hSerRef serialRef, uint32_t baudRate) {
    return SerialSetBaudRate(serialRef, baudRate);
}

CLSER_API int32_t clFlushPort(hSerRef serialRef) { return SerialFlushPort(serialRef); }

CLSER_API int32_t clGetNumBytesAvail(hSerRef serialRef, uint32_t* numBytes) {
    return SerialGetNumBytesAvail(serialRef, numBytes);
}

CLSER_API int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize) {
    return SerialGetErrorText(errorCode, errorText, errorTextSize);
}

}  // extern "C"
