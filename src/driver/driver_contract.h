// The requests of the kernel driver and the records they carry, byte for byte. Records
// are packed and little-endian (the build targets are little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Request codes.
namespace DrvRequest {
constexpr uint32_t kEnumBoards = 0x222040;
constexpr uint32_t kDriverVersion = 0x222080;
constexpr uint32_t kAttachBoard = 0x2220c0;
constexpr uint32_t kDetachBoard = 0x2220c4;
constexpr uint32_t kEnableIrqEvents = 0x222100;
constexpr uint32_t kDisableIrqEvents = 0x222104;
constexpr uint32_t kMapPhysical = 0x83002084;
constexpr uint32_t kUnmapPhysical = 0x83002088;
constexpr uint32_t kAllocContiguous = 0x8300208c;
constexpr uint32_t kFreeContiguous = 0x83002090;
constexpr uint32_t kLockMemory = 0x83002094;
constexpr uint32_t kUnlockMemory = 0x83002098;
constexpr uint32_t kPageList = 0x8300209c;
constexpr uint32_t kQuery = 0x830020a0;
constexpr uint32_t kFindPciDevice = 0x830020c0;
constexpr uint32_t kConfigReadDword = 0x830020c4;
constexpr uint32_t kConfigReadWord = 0x830020c8;
constexpr uint32_t kConfigReadByte = 0x830020cc;
constexpr uint32_t kConfigWriteDword = 0x830020d0;
constexpr uint32_t kConfigWriteWord = 0x830020d4;
constexpr uint32_t kConfigWriteByte = 0x830020d8;
constexpr uint32_t kConfigReadBlock = 0x830020dc;
constexpr uint32_t kConfigReadDwordByBase = 0x830020e0;
}  // namespace DrvRequest

#pragma pack(push, 1)

// One board as the driver lists it.
struct DrvRawBoardEntry {
    uint32_t identity1;  // low 16 bits: the driver's device number
    uint16_t identity2;  // vendor
    uint16_t identity3;  // device
    uint16_t identity4;  // subsystem vendor
    uint16_t identity5;  // subsystem
    uint8_t reserved;
    uint32_t bar0Address;
    uint32_t bar1Address;
    uint32_t bar1Length;
    uint32_t bar0Length;
};

// Head of the board-list buffer; capacity + 1 zeroed entries follow.
struct DrvEnumHeader {
    uint32_t capacity;
    uint32_t count;  // set by the driver
};

// One board as the library hands it on.
struct DrvBoardEntry {
    uint32_t identity1;
    uint16_t identity2;
    uint16_t identity3;
    uint16_t identity4;
    uint16_t identity5;
    uint32_t bar0Address;
    uint32_t bar0Length;
    uint32_t bar1Address;
    uint32_t bar1Length;
    uint8_t marker;  // 0xFF
    uint8_t unused[3];
};

struct DrvAttachRecord {
    uint16_t identity3;
    uint32_t identity1;
    uint32_t bar1Address;
    uint32_t bar0Address;
    uint32_t bar0Length;
    uint32_t bar1Length;
    uint32_t zero;
};

struct DrvIrqRecord {
    uint64_t eventMask;
    uint64_t zero;
    uint64_t eventHandle;  // eventfd descriptor of the process; 0 with mask 0 to disable
    uint32_t bar0Address;
    uint32_t bar1Address;
};

// Handle of an allocation, mapping or lock: the library keeps it and sends it back.
struct DrvDescriptor {
    uint64_t length;
    uint64_t userAddress;
    uint64_t physicalAddress;
    uint64_t driver[4];  // the driver's own
    uint32_t flags;
    uint32_t reserved;
};

// Configuration access. By location: bus, device and function in bytes 0..2; by base:
// the BAR0 address as a u32 in bytes 0..3.
struct DrvConfigRecord {
    union {
        uint32_t bar0Address;
        struct {
            uint8_t bus;
            uint8_t device;
            uint8_t function;
            uint8_t pad;
        } location;
    };
    uint32_t reserved;
    uint32_t offset;
    uint32_t value;
};

struct DrvFindRecord {
    uint8_t bus;       // out
    uint8_t device;    // out
    uint8_t function;  // out
    uint8_t index;
    uint16_t identifier1;
    uint16_t identifier2;
    uint32_t reserved[2];
};

struct DrvQueryRecord {
    uint64_t in1;
    uint32_t in2;
    uint32_t pad;
    uint64_t out1;
    uint64_t out2;  // preset to all ones
};

#pragma pack(pop)

static_assert(sizeof(DrvRawBoardEntry) == 29);
static_assert(offsetof(DrvRawBoardEntry, reserved) == 12);
static_assert(offsetof(DrvRawBoardEntry, bar0Address) == 13);
static_assert(offsetof(DrvRawBoardEntry, bar0Length) == 25);
static_assert(sizeof(DrvEnumHeader) == 8);
static_assert(sizeof(DrvBoardEntry) == 32);
static_assert(offsetof(DrvBoardEntry, bar0Address) == 12);
static_assert(offsetof(DrvBoardEntry, bar1Length) == 24);
static_assert(offsetof(DrvBoardEntry, marker) == 28);
static_assert(sizeof(DrvAttachRecord) == 26);
static_assert(offsetof(DrvAttachRecord, identity1) == 2);
static_assert(offsetof(DrvAttachRecord, zero) == 22);
static_assert(sizeof(DrvIrqRecord) == 32);
static_assert(offsetof(DrvIrqRecord, eventHandle) == 16);
static_assert(offsetof(DrvIrqRecord, bar1Address) == 28);
static_assert(sizeof(DrvDescriptor) == 64);
static_assert(offsetof(DrvDescriptor, physicalAddress) == 16);
static_assert(offsetof(DrvDescriptor, flags) == 56);
static_assert(sizeof(DrvConfigRecord) == 16);
static_assert(offsetof(DrvConfigRecord, offset) == 8);
static_assert(offsetof(DrvConfigRecord, value) == 12);
static_assert(sizeof(DrvFindRecord) == 16);
static_assert(offsetof(DrvFindRecord, identifier1) == 4);
static_assert(sizeof(DrvQueryRecord) == 32);

// Size of the board-list buffer for `capacity` entries: header, capacity + 1 entries.
constexpr uint64_t DrvEnumBufferSize(uint64_t capacity) { return 29 * capacity + 37; }

// Board list capacity the library asks for.
constexpr uint32_t kDrvBoardListCapacity = 16;

// Handle of an allocation, mapping or lock: the descriptor the lower interface keeps.
using DrvHandle = DrvDescriptor*;

// How a back end reads and answers the records of a request.
namespace DrvRecords {
// Each request reads its input record into a local copy first: `in` and `out` may be the
// same buffer, and a short buffer must fail instead of being read past its end.
template <typename T>
bool Take(const void* in, uint32_t inLen, T* record) {
    if (!in || inLen < sizeof(T)) return false;
    std::memcpy(record, in, sizeof(T));
    return true;
}

template <typename T>
bool Give(const T& record, void* out, uint32_t outLen, uint32_t* returned) {
    if (!out || outLen < sizeof(T)) return false;
    std::memcpy(out, &record, sizeof(T));
    *returned = sizeof(T);
    return true;
}

// The largest board list a back end fills.
constexpr uint32_t kMaxEnumCapacity = 4096;
}  // namespace DrvRecords
