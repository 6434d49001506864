/*
 * Finds the installed boards and turns each into a record, and records into the list entries an
 * application sees. DiscoverBoards asks the driver for its list, maps each board's first window
 * just for the reads, takes the identifier and revision from the identification memory over I2C,
 * and then settles the board numbers across the whole list. FillIdentifierEntries works from such
 * records alone, without hardware, and expands a board with several instances into several
 * entries. Errors are raised, so the board count is stored only after the whole run succeeds.
 */
#include "board/discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/grabber_err.h"
#include "board/pci_device.h"
#include "camera/wildcard.h"
#include "driver/drv_functions.h"
#include "hw/log_reg.h"
#include "hw/revision.h"
#include "hw/xilinx_hw_access.h"
#include "hw/xilinx_i2c.h"

namespace {
constexpr int kMaxBoards = 16;
constexpr uint32_t kRegisterCount = 128;
constexpr uint32_t kBoardNumberOffset = 0x14;  // hex switch in bits 3..0
constexpr uint8_t kSearchAddresses[] = {0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAA};
constexpr int kEntryBytes = static_cast<int>(sizeof(KV_BOARD_IDENTIFIER));
constexpr int kNameChars = 31;

// Reads the identification memory byte by byte, one transfer per byte.
void ReadIdent(XilinxI2c& i2c, uint8_t address, int offset, uint8_t* buffer, int length) {
    i2c.Read(static_cast<uint32_t>(offset), buffer, length, address, 1);
}

bool SignatureAt(XilinxI2c& i2c, uint8_t address) {
    uint8_t head[16] = {};
    try {
        ReadIdent(i2c, address, kIdMemSignatureOffset, head, sizeof head);
    } catch (const GrabberErr& e) {
        // Only -99 counts as no answer; another error is a real failure and must not be hidden by
        // searching on.
        if (e.code != -99) throw;
        return false;  // nothing answers there: try the next address
    }
    return std::memcmp(head, "KORVEL", 6) == 0;
}

// One board: map its first window for the time of the reads.
void DiscoverOne(const DrvBoardEntry& entry, int position, KV_BOARD_INFO* record,
                 DiscoveryStats* stats) {
    PCIDevice device;
    device.FillFromDriverEntry(entry);
    const uint8_t expected = ExpectedIdentificationAddress(device.VendorId(), device.DeviceId());
    const uintptr_t window = device.MapWindow(0);
    // A window shorter than the register block keeps the set inside it.
    const uint32_t registers = std::min(kRegisterCount, device.Window(0).length / 4);
    XilinxHwAccess set(window, registers);
    // Adds the accesses in a destructor, so a board whose reads raise is counted too. It is
    // declared after the register set and so runs while that still exists.
    struct Count {
        XilinxHwAccess& set;
        DiscoveryStats* stats;
        ~Count() {
            if (stats) stats->registerAccesses += set.AccessCount();
        }
    } count{set, stats};
    XilinxI2c i2c(&set, 0);

    // Provisional number for device 17, 1 for the first board listed; DiscoverBoards turns it
    // round once the total is known.
    int32_t number = position + 1;
    if (device.DeviceId() != 17) {
        number =
            static_cast<int32_t>(LongLogReg(&set, kBoardNumberOffset, 3, 0).Read(kReadHardware));
    }

    int address = FindIdentificationMemory(i2c, expected);
    if (address < 0) {
        i2c.SelectBoardBus();
        address = FindIdentificationMemory(i2c, expected);
        if (address < 0) KV_RAISE(-28);
    }

    uint8_t identifier[kIdMemIdentifierLength] = {};
    ReadIdent(i2c, static_cast<uint8_t>(address), kIdMemIdentifierOffset, identifier,
              sizeof identifier);
    // Device 16 gets a fixed identifier in place of what its memory holds. The clearing leaves
    // zeros behind the 11 characters, with nothing of the bytes read.
    if (device.DeviceId() == 16) {
        std::memset(identifier, 0, sizeof identifier);
        std::memcpy(identifier, "K-TARN-550A", 11);
    }
    uint8_t history[kIdMemHistoryLength] = {};
    ReadIdent(i2c, static_cast<uint8_t>(address), kIdMemHistoryOffset, history, sizeof history);
    char first = 0, second = 0;
    CurrentRevision(history, &first, &second);

    record->boardNumber = number;
    record->revision1 = static_cast<int32_t>(static_cast<signed char>(first));
    record->revision2 = static_cast<int32_t>(static_cast<signed char>(second));
    std::memcpy(record->identifier, identifier, sizeof record->identifier);
    device.ToBoardInfo(record);
}
}  // namespace

int FindIdentificationMemory(XilinxI2c& i2c, uint8_t expected) {
    if (SignatureAt(i2c, expected)) return expected;
    for (uint8_t address : kSearchAddresses)
        if (SignatureAt(i2c, address)) return address;
    return -1;
}

// Pairs fill from the front. With bytes 'A', '1', 'B', '2', 0 the loop passes pair 0, as byte 2 is
// 'B', and stops at k = 1, as byte 4 is 0, giving 'B' and '2'. At most k = 6 is reached, which
// reads bytes 12 and 13, the last two.
void CurrentRevision(const uint8_t (&history)[14], char* first, char* second) {
    int k = 0;
    while (k < 6 && history[2 * (k + 1)] != 0) ++k;
    *first = static_cast<char>(history[2 * k]);
    *second = static_cast<char>(history[2 * k + 1]);
}

void DiscoverBoards(KV_BOARD_INFO* records, int maxRecords, int* count, DiscoveryStats* stats) {
    int major = 0, minor = 0, build = 0;
    // The version numbers are not used; the call only shows whether the driver answers.
    if (DrvDriverFileVersion(&major, &minor, &build) != 0)
        RaiseGrabberErr(-41, __FILE__, __LINE__, "");
    DrvBoardEntry entries[kMaxBoards] = {};
    int listed = 0;
    if (DrvEnumBoards(0, entries, kMaxBoards, &listed) != 0) {
        RaiseGrabberErr(-41, __FILE__, __LINE__, "");
    }
    listed = std::clamp(listed, 0, kMaxBoards);

    int found = 0;
    for (int i = 0; i < listed && entries[i].marker == 0xFF; ++i) {
        // Raises at the first board that does not fit instead of cutting the list; records filled
        // before it stay written, but *count does not change.
        if (found >= maxRecords || !records) KV_RAISE(-24);
        DiscoverOne(entries[i], i, &records[found], stats);
        ++found;
    }

    // The last record decides for the whole list. With three boards the provisional 1, 2, 3 become
    // 3, 2, 1.
    if (found > 0 && records[found - 1].deviceId == 17) {
        // Boards without a hex switch are numbered from the end of the list.
        for (int i = 0; i < found; ++i) records[i].boardNumber = found - records[i].boardNumber + 1;
    } else {
        for (int i = 0; i < found; ++i)
            for (int j = 0; j < i; ++j)
                if (records[i].boardNumber == records[j].boardNumber) KV_RAISE(-45);
    }
    if (stats) stats->boards = found;
    if (count) *count = found;
}

int InstanceCount(const char* identifier) {
    if (WildcardMatch("?-ROLM-*500*", identifier)) return 2;
    // Must stand before the general M4K6 pattern, which matches these boards too and would give 2.
    for (const char* p : {"?-M4K6-*110*", "?-M4K6-*120*", "?-M4K6-*130*"})
        if (WildcardMatch(p, identifier)) return 4;
    if (WildcardMatch("?-M4K6-*", identifier)) return 2;
    if (WildcardMatch("?-TARN-*600*", identifier)) return 2;
    return 1;
}

const char* InstanceSuffix(const char* identifier, int instance) {
    static const char* const kInst[] = {"Inst 0", "Inst 1", "Inst 2", "Inst 3"};
    if (InstanceCount(identifier) == 1) return "";
    if (WildcardMatch("?-ROLM-*500*", identifier)) return instance == 0 ? "BW" : "CVBS";
    return kInst[std::clamp(instance, 0, 3)];
}

void FillIdentifierEntries(const KV_BOARD_INFO* records, int boards, void* entries, int stride,
                           int maxEntries, int* count) {
    const int bytes = std::min(stride, kEntryBytes);
    auto* out = static_cast<uint8_t*>(entries);
    int written = 0;
    int total = 0;
    for (int b = 0; b < boards; ++b) {
        // The identifier field need not be terminated.
        char identifier[kIdMemIdentifierLength + 1] = {};
        std::memcpy(identifier, records[b].identifier, kIdMemIdentifierLength);
        const GrabberRevision revision(identifier, static_cast<char>(records[b].revision1),
                                       static_cast<char>(records[b].revision2));
        char display[kNameChars + 1] = {};
        revision.GetModuleText(display, sizeof display);

        const int instances = InstanceCount(identifier);
        // Counted before the limit applies: boards with 4 and 1 instances and maxEntries 3 give
        // three entries written and *count 5, so a caller can learn the size it needs.
        total += instances;
        for (int i = 0; i < instances && written < maxEntries; ++i) {
            KV_BOARD_IDENTIFIER entry;
            std::memset(&entry, 0, sizeof entry);
            if (instances == 1) {
                std::memcpy(entry.name, display, sizeof display);
            } else {
                // Cut to the 31 characters of the name field.
                const int n =
                    std::snprintf(nullptr, 0, "%s %s", display, InstanceSuffix(identifier, i));
                std::vector<char> name(static_cast<size_t>(n) + 1);
                std::snprintf(name.data(), name.size(), "%s %s", display,
                              InstanceSuffix(identifier, i));
                std::strncpy(entry.name, name.data(), kNameChars);
            }
            entry.boardNumber = records[b].boardNumber;
            entry.instance = i;
            // A stride below the entry size cuts each entry; a larger one leaves the bytes between
            // entries untouched. Copying bytes also asks no alignment of the caller's array.
            std::memcpy(out + static_cast<size_t>(written) * static_cast<size_t>(stride), &entry,
                        static_cast<size_t>(bytes));
            ++written;
        }
    }
    if (count) *count = total;
}
