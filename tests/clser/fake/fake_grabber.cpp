// A grabber library's standard serial functions with scripted behaviour: a configurable
// number of ports, a log of every call and injected results. Built twice: complete, and
// with FAKE_PARTIAL lacking several functions.
#include <cstdio>
#include <cstring>

#include "clser.h"
#include "fake_control.h"

// Keeps the control functions in the dynamic symbol table, where dlsym looks, even when the build
// hides symbols by default.
#define FAKE_API __attribute__((visibility("default")))

namespace {

constexpr int kMaxCalls = 64;
constexpr int kMaxResults = 16;

// An empty name marks a free slot. The static array starts zeroed, so at load all slots are free.
struct InjectedResult {
    char function[32];
    int32_t status;
};

// These variables have internal linkage, so two fakes loaded from different files keep separate
// ports, logs and results.
uint32_t g_ports = 1;
char g_manufacturer[32] = "Fake";
FakeCall g_calls[kMaxCalls];
int g_callCount = 0;
InjectedResult g_results[kMaxResults];

void Record(const char* function, uint64_t target, uint32_t value) {
    // A full log drops further calls: the count stays at 64 and the first 64 entries remain
    // readable.
    if (g_callCount == kMaxCalls) return;
    FakeCall& call = g_calls[g_callCount++];
    std::snprintf(call.function, sizeof call.function, "%s", function);
    call.target = target;
    call.value = value;
}

// Injected result of `function`, 0 when none.
int32_t Injected(const char* function) {
    // Callers pass their own __func__, which is not empty, so free slots do not match.
    for (const InjectedResult& r : g_results) {
        if (std::strcmp(r.function, function) == 0) return r.status;
    }
    return 0;
}

// References are port index + 1. With two ports 1 and 2 are valid, while null and 3 are not.
bool ValidReference(hSerRef ref) {
    const uintptr_t r = reinterpret_cast<uintptr_t>(ref);
    return r >= 1 && r <= g_ports;
}

uint64_t Target(hSerRef ref) { return reinterpret_cast<uintptr_t>(ref); }

// Copies `text` when the caller's buffer takes it; *size tells the size needed.
int32_t GiveText(const char* text, char* buffer, uint32_t* size) {
    const uint32_t needed = static_cast<uint32_t>(std::strlen(text)) + 1;
    // Has to be worked out before *size is overwritten, since that loses the caller's capacity. A
    // null buffer counts as too small, so a caller can ask for the size that way: "Alpha" needs 6.
    const bool fits = buffer && *size >= needed;
    *size = needed;
    if (!fits) return CL_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text, needed);
    return CL_ERR_NO_ERR;
}

}  // namespace

extern "C" {

// Takes effect with the next call, because counts and texts are made from these globals each time.
// A name longer than 31 characters is cut.
FAKE_API void fake_Configure(uint32_t ports, const char* manufacturer) {
    g_ports = ports;
    std::snprintf(g_manufacturer, sizeof g_manufacturer, "%s", manufacturer);
}

// Uses the first slot that is free or already carries the name. Slots fill from the front and are
// not freed, so a name cannot occur twice. A status of 0 keeps its slot but reads like no
// injection. Once 16 other names are stored, a new one changes nothing.
FAKE_API void fake_SetResult(const char* function, int32_t status) {
    for (InjectedResult& r : g_results) {
        if (r.function[0] == '\0' || std::strcmp(r.function, function) == 0) {
            std::snprintf(r.function, sizeof r.function, "%s", function);
            r.status = status;
            return;
        }
    }
}

FAKE_API int fake_CallCount(void) { return g_callCount; }

// An index outside the log gives a zeroed record with an empty function name.
FAKE_API FakeCall fake_GetCall(int i) {
    return i >= 0 && i < g_callCount ? g_calls[i] : FakeCall{};
}

// Resets only the count; old entries are overwritten as new calls arrive.
FAKE_API void fake_ClearCalls(void) { g_callCount = 0; }

int32_t clGetNumSerialPorts(uint32_t* numSerialPorts) {
    Record(__func__, 0, 0);
    // Even a failing call leaves a count behind, as a careless library would.
    *numSerialPorts = g_ports;
    return Injected(__func__);
}

int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId, uint32_t* bufferSize) {
    // Logged before any check, so refused calls show up too. The size is read now because GiveText
    // replaces it.
    Record(__func__, serialIndex, *bufferSize);
    if (const int32_t status = Injected(__func__)) return status;
    if (serialIndex >= g_ports) return CL_ERR_INVALID_INDEX;
    char text[64];
    std::snprintf(text, sizeof text, "%s port %u", g_manufacturer, serialIndex);
    return GiveText(text, portId, bufferSize);
}

// Hands out index + 1, so port 0 gets reference 1 and null stays invalid. No open state is kept:
// the other functions accept a reference in range without a preceding clSerialInit.
int32_t clSerialInit(uint32_t serialIndex, hSerRef* serialRefPtr) {
    Record(__func__, serialIndex, 0);
    // The failure path stores a recognisable reference on purpose, to show whether a forwarding
    // library passes it on.
    if (const int32_t status = Injected(__func__)) {
        *serialRefPtr = reinterpret_cast<hSerRef>(0xBAD);
        return status;
    }
    if (serialIndex >= g_ports) return -1;
    *serialRefPtr = reinterpret_cast<hSerRef>(static_cast<uintptr_t>(serialIndex) + 1);
    return CL_ERR_NO_ERR;
}

// The log keeps the timeout but neither the data nor its length.
int32_t clSerialWrite(hSerRef serialRef, char*, uint32_t* bufferSize, uint32_t serialTimeout) {
    Record(__func__, Target(serialRef), serialTimeout);
    if (const int32_t status = Injected(__func__)) return status;
    if (!ValidReference(serialRef)) return CL_ERR_INVALID_REFERENCE;
    (void)bufferSize;  // everything is taken
    return CL_ERR_NO_ERR;
}

int32_t clGetNumBytesAvail(hSerRef serialRef, uint32_t* numBytes) {
    Record(__func__, Target(serialRef), 0);
    if (const int32_t status = Injected(__func__)) return status;
    if (!ValidReference(serialRef)) return CL_ERR_INVALID_REFERENCE;
    *numBytes = 5;
    return CL_ERR_NO_ERR;
}

int32_t clFlushPort(hSerRef serialRef) {
    Record(__func__, Target(serialRef), 0);
    if (const int32_t status = Injected(__func__)) return status;
    return ValidReference(serialRef) ? CL_ERR_NO_ERR : CL_ERR_INVALID_REFERENCE;
}

int32_t clGetSupportedBaudRates(hSerRef serialRef, uint32_t* baudRates) {
    Record(__func__, Target(serialRef), 0);
    if (const int32_t status = Injected(__func__)) return status;
    if (!ValidReference(serialRef)) return CL_ERR_INVALID_REFERENCE;
    *baudRates = 63;
    return CL_ERR_NO_ERR;
}

// Any baud code is accepted; a test finds it in the log.
int32_t clSetBaudRate(hSerRef serialRef, uint32_t baudRate) {
    Record(__func__, Target(serialRef), baudRate);
    if (const int32_t status = Injected(__func__)) return status;
    return ValidReference(serialRef) ? CL_ERR_NO_ERR : CL_ERR_INVALID_REFERENCE;
}

#ifndef FAKE_PARTIAL

int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize, uint32_t* version) {
    Record(__func__, 0, *bufferSize);
    if (const int32_t status = Injected(__func__)) return status;
    *version = CL_DLL_VERSION_1_1;
    return GiveText(g_manufacturer, manufacturerName, bufferSize);
}

int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize) {
    // The code is widened with its sign first, so -10004 is logged as 2^64 - 10004 and casting
    // back to int64_t recovers it.
    Record(__func__, static_cast<uint64_t>(static_cast<int64_t>(errorCode)), *errorTextSize);
    if (const int32_t status = Injected(__func__)) return status;
    char text[64];
    std::snprintf(text, sizeof text, "%s error %d", g_manufacturer, errorCode);
    return GiveText(text, errorText, errorTextSize);
}

// Reads give "<manufacturer> port <index>", so a test sees which port answered.
int32_t clSerialRead(hSerRef serialRef, char* buffer, uint32_t* bufferSize,
                     uint32_t serialTimeout) {
    Record(__func__, Target(serialRef), serialTimeout);
    if (const int32_t status = Injected(__func__)) return status;
    if (!ValidReference(serialRef)) return CL_ERR_INVALID_REFERENCE;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s port %u", g_manufacturer,
                                static_cast<unsigned>(Target(serialRef) - 1));
    // Copies at most what the caller has room for, without a terminator, so the caller must go by
    // the returned size. "Alpha port 1" has 12 characters; a buffer of 8 receives "Alpha po". The
    // manufacturer is at most 31 characters, so n stays within `text`.
    const uint32_t count = *bufferSize < static_cast<uint32_t>(n) ? *bufferSize : n;
    std::memcpy(buffer, text, count);
    *bufferSize = count;
    return CL_ERR_NO_ERR;
}

// Only logs the call; the reference remains usable afterwards.
void clSerialClose(hSerRef serialRef) { Record(__func__, Target(serialRef), 0); }

#endif

}  // extern "C"
