// The ports the standard serial functions open, one entry per serial index. Each entry
// holds the board's device object with its second window mapped, a register set over
// that window and the port, and the board-table entry that notes the serial use of the
// board for every process.
#pragma once

#include <cstdint>
#include <memory>

#include "kvvix716.h"

class CameraLink7;
class PCIDevice;
class XilinxHwAccess;

class CamLinkList {
public:
    static constexpr uint32_t kEntries = 16;
    static constexpr uint32_t kPortBaud = 9600;

    CamLinkList();
    // Closes every port.
    ~CamLinkList();
    CamLinkList(const CamLinkList&) = delete;
    CamLinkList& operator=(const CamLinkList&) = delete;

    // The port of entry `index`, or null.
    CameraLink7* Port(uint32_t index) const;
    // The port of entry `index`: the one it holds, else a new one at 9600 bit/s on the
    // board of `info`, whose serial use is noted in the shared board table. Raises when
    // the port cannot be made (the entry stays empty, nothing stays registered).
    CameraLink7& Open(uint32_t index, const KV_BOARD_INFO& info);
    // Releases the serial use of the board and deletes the port; nothing for an entry
    // without a port.
    void Close(uint32_t index);
    void CloseAll();
    // The board-table entry that holds the serial use of entry `index`'s board, or -1.
    int TableHandle(uint32_t index) const;

private:
    struct Entry;
    std::unique_ptr<Entry[]> entries_;
};

// The list of this process, made on first use.
CamLinkList& CameraLinkPorts();
// Closes and deletes the list (library unload); the next use makes a new one.
void CloseCameraLinkPorts();
// In a child made by fork(): the parent's ports and their board-table counts stay the
// parent's; the child starts with an empty list. Gives the parent's, for the caller to
// keep (never to use).
CamLinkList* ForgetCameraLinkPortsAfterFork();
