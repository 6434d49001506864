// SRead and SWrite: the serial port of an open grabber, with the frame of the board
// functions (trace, board index, grabber lookup, last error on failure).
#include "base/grabber_err.h"
#include "base/last_error.h"
#include "base/trace_log.h"
#include "board/grabber.h"
#include "board/grabber_list.h"
#include "kvvix716.h"
#include "serial/camera_link.h"

namespace {
constexpr int kMaxBoards = 16;

template <typename Op>
int GrabberSerialFrame(const char* name, int board, Op&& op) {
    LibraryLog().Trace(1, name);
    try {
        if (board < 0 || board >= kMaxBoards) KV_RAISE(-1);
        BoardGateLock gate(board);
        CameraLink7* port = Grabbers().Get(board)->SerialPort();
        if (!port) KV_NOT_IMPLEMENTED();
        return op(*port);
    } catch (const GrabberErr& err) {
        StoreLastError(err);
    } catch (...) {
    }
    return -1;
}
}  // namespace

extern "C" {

KV_API int SRead(int board, char* buffer, uint32_t* size, uint32_t timeout) {
    return GrabberSerialFrame("SRead", board, [&](CameraLink7& port) {
        if (!size || (!buffer && *size > 0)) KV_RAISE(-24);
        // Waiting for bytes lets go of the board's gate, so the event thread goes on.
        const uint64_t closings = BoardGateOf(board).Closings();
        port.SetWaitPause(GateReleasingPause(board));
        uint32_t read = 0;
        try {
            read = port.Read(reinterpret_cast<uint8_t*>(buffer), size, timeout);
        } catch (...) {
            // A board closed during a pause took its port with it.
            if (BoardGateOf(board).Closings() == closings) port.SetWaitPause(nullptr);
            throw;
        }
        port.SetWaitPause(nullptr);
        return static_cast<int>(read);
    });
}

KV_API int SWrite(int board, const char* buffer, uint32_t* size, uint32_t timeout) {
    return GrabberSerialFrame("SWrite", board, [&](CameraLink7& port) {
        if (!size || (!buffer && *size > 0)) KV_RAISE(-24);
        port.Write(reinterpret_cast<const uint8_t*>(buffer), size, timeout);
        return 0;
    });
}

}  // extern "C"
