#include "api/library.h"

#include "acq/frame_manager.h"
#include "base/trace_log.h"
#include "board/board_table.h"
#include "board/cam_link_list.h"
#include "board/grabber.h"
#include "board/grabber_list.h"
#include "driver/drv_functions.h"
#include "platform/module_path.h"
#include "sim/sim_machine.h"

namespace {
bool g_loaded = false;

constexpr int kDriverIndex = 3;  // "kv_0003"
}  // namespace

void LibraryLoad() {
    if (g_loaded) return;
    g_loaded = true;
    (void)LibraryDirectory();  // found once, at load
    (void)LibraryLog();        // the log exists before any export runs
    DrvInit(kDriverIndex);
    int major = 0, minor = 0, build = 0;
    (void)DrvDriverFileVersion(&major, &minor, &build);
    MapBoardTable();
    // A buffer freed while a channel still writes it stops acquisition on its board.
    ProcessFrameManager().SetStopAcquisition([](int board) {
        BoardGateLock gate(board);
        Grabbers().Get(board)->Acquire(3);
    });
    Grabbers().SetFrameManager(&ProcessFrameManager());
}

void LibraryUnload() {
    if (!g_loaded) return;
    g_loaded = false;
    // The serial ports go first: they still need the driver and the board table.
    CloseCameraLinkPorts();
    // Grabbers still open are deleted; their shared-table entries stay registered.
    DeleteGrabbers();
    // Buffers go while the driver that holds their memory is still there.
    DeleteProcessFrameManager();
    DrvExit();
    UnmapBoardTable();
    // The simulated machine's board threads end (and are joined) with the library.
    SimMachine::Shutdown();
}

namespace {
__attribute__((constructor)) void OnLibraryLoad() { LibraryLoad(); }
__attribute__((destructor)) void OnLibraryUnload() { LibraryUnload(); }
}  // namespace
