#include "api/library.h"

#include <pthread.h>

#include <mutex>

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

void ConnectFrameManager(GrabberList& list) {
    // A buffer freed while a channel still writes it stops acquisition on its board.
    ProcessFrameManager().SetStopAcquisition([](int board) {
        BoardGateLock gate(board);
        Grabbers().Get(board)->Acquire(3);
    });
    list.SetFrameManager(&ProcessFrameManager());
}

// A child made by fork() has its parent's boards, buffers, ports and driver objects in
// its memory, but none of them is its own: its parent still uses them, and their locks
// may be held by parent threads the child does not have. The child leaves them alone (a
// deliberate leak: deleting them would stop and free the parent's boards) and makes its
// own, so its inherited handles name no open board and it may open any board that is
// free. The parent's objects stay reachable from here, so that leak checkers of the child
// see them as kept, which they are.
struct Inherited {
    GrabberList* grabbers;
    CamLinkList* ports;
    FrameManager* frames;
    CWinDriverInterface* driver;
    SimMachine* machine;
};
constexpr int kKeptGenerations = 8;  // forks of forks; older ones are simply lost
Inherited g_inherited[kKeptGenerations];
int g_generations = 0;

void ChildAfterFork() {
    if (!g_loaded) return;
    ResetBoardGatesAfterFork();
    const Inherited parents{ForgetGrabbersAfterFork(), ForgetCameraLinkPortsAfterFork(),
                            ForgetProcessFrameManager(), DrvForgetAfterFork(kDriverIndex),
                            SimMachine::ForgetAfterFork()};
    g_inherited[g_generations % kKeptGenerations] = parents;
    ++g_generations;
    ConnectFrameManager(Grabbers());
}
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
    ConnectFrameManager(Grabbers());
    // After the named mutexes' own handler (installed by the first lock above), so that
    // the child's locks are usable when anything of it runs.
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, ChildAfterFork); });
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
