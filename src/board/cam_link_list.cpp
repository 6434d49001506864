/*
 * Opens Camera Link serial ports by index and ties each open port to one count in the shared board
 * table. Opening takes the count first, then builds device, register set and port, each on top of
 * the one before; closing takes them down in reverse and gives the count back last. The entries
 * and g_ports are per-process state without a lock here, so callers must not open, close or forget
 * ports concurrently.
 */
#include "board/cam_link_list.h"

#include "base/grabber_err.h"
#include "board/board_table.h"
#include "board/pci_device.h"
#include "hw/xilinx_hw_access.h"
#include "serial/camera_link.h"

namespace {
// The readable register set of the application FPGA: registers 0 to 999.
constexpr uint32_t kAppRegisters = 1000;
constexpr int kAppWindow = 1;

// A raw pointer, so no static destructor closes the ports at exit; CloseCameraLinkPorts does that.
CamLinkList* g_ports = nullptr;
}  // namespace

// The order of members matters: destruction runs backwards, so the port goes before the registers
// it points to, and those before the device that maps their window.
struct CamLinkList::Entry {
    std::unique_ptr<PCIDevice> device;
    std::unique_ptr<XilinxHwAccess> registers;
    std::unique_ptr<CameraLink7> port;
    int tableHandle = -1;
};

CamLinkList::CamLinkList() : entries_(new Entry[kEntries]) {}

CamLinkList::~CamLinkList() { CloseAll(); }

CameraLink7* CamLinkList::Port(uint32_t index) const {
    return index < kEntries ? entries_[index].port.get() : nullptr;
}

int CamLinkList::TableHandle(uint32_t index) const {
    return index < kEntries && entries_[index].port ? entries_[index].tableHandle : -1;
}

CameraLink7& CamLinkList::Open(uint32_t index, const KV_BOARD_INFO& info) {
    if (index >= kEntries) KV_RAISE(-24);
    Entry& entry = entries_[index];
    if (entry.port) return *entry.port;
    // One serial use per port, however often the index is opened, so that one close
    // releases it.
    const int handle =
        BoardTableRegister(static_cast<int32_t>(info.bar0Address), kHolderSerialLibrary);
    if (handle < 0) KV_RAISE(0);
    try {
        // Built aside, so a throw leaves the entry empty and has already destroyed the parts when
        // the handler returns the count.
        Entry made;
        made.device = std::make_unique<PCIDevice>();
        made.device->FillFromBoardInfo(info);
        const uintptr_t window = made.device->MapWindow(kAppWindow);
        made.registers = std::make_unique<XilinxHwAccess>(window, kAppRegisters, 0);
        made.port = std::make_unique<CameraLink7>(made.registers.get(), kPortBaud,
                                                  static_cast<int32_t>(info.bar0Address));
        made.tableHandle = handle;
        entry = std::move(made);
    } catch (...) {
        BoardTableUnregister(handle, kHolderSerialLibrary);
        throw;
    }
    return *entry.port;
}

void CamLinkList::Close(uint32_t index) {
    if (index >= kEntries || !entries_[index].port) return;
    Entry& entry = entries_[index];
    const int handle = entry.tableHandle;
    entry.port.reset();
    entry.registers.reset();
    entry.device.reset();  // unmaps the window
    entry.tableHandle = -1;
    BoardTableUnregister(handle, kHolderSerialLibrary);
}

void CamLinkList::CloseAll() {
    for (uint32_t i = 0; i < kEntries; ++i) Close(i);
}

CamLinkList& CameraLinkPorts() {
    if (!g_ports) g_ports = new CamLinkList();
    return *g_ports;
}

CamLinkList* ForgetCameraLinkPortsAfterFork() {
    // Deleting the list here would run Close on the parent's ports and touch the board table from
    // the child.
    CamLinkList* parents = g_ports;
    g_ports = nullptr;
    return parents;
}

void CloseCameraLinkPorts() {
    delete g_ports;
    g_ports = nullptr;
}
