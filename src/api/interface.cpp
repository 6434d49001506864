// The exported functions of the grabber library. Each is a complete catch boundary:
// a GrabberErr becomes the calling thread's last error and the failure result, any
// other exception gives the failure result and leaves the last error alone.
#include "kvvix716.h"

#include "api/library.h"
#include "base/grabber_err.h"
#include "base/last_error.h"
#include "base/trace_log.h"
#include "board/board_access.h"
#include "board/grabber.h"
#include "board/grabber_list.h"
#include "driver/drv_functions.h"

#include <cstdio>
#include <cstring>

namespace {
// Valid board numbers are 0 to 15. The same limit stands in the serial sources, so a change here
// has to be made there too.
constexpr int kMaxBoards = 16;

// Frame of a board operation: trace, index check, grabber lookup, operation. The board's
// gate is held throughout, so the calls of one board run one after another, and a call
// that comes after kv_CloseHW finds no board (-13).
template <typename R, typename Op>
R BoardFrame(const char* name, int traceLevel, int board, R failure, Op&& op) {
    // Logged ahead of the index check, so a call with a bad board number is traced like any other
    // at its level.
    LibraryLog().Trace(traceLevel, name);
    try {
        // The check has to come before the gate, because the gate is itself chosen by board
        // number. Board 16, for example, raises -1 here: the handler stores it as the last error,
        // the caller gets `failure`, and neither a gate nor a grabber is touched.
        if (board < 0 || board >= kMaxBoards) KV_RAISE(-1);
        // Taken before the lookup, so that finding the grabber and using it happen under one hold
        // of the gate. As a local of the try block it is released on return and also on a throw,
        // before the handlers below run.
        BoardGateLock gate(board);
        // Whatever `op` returns goes to the caller unchanged, so a failure that an operation
        // reports by return value rather than by raising does not reach the last error through
        // this frame.
        return op(*Grabbers().Get(board));
    } catch (const GrabberErr& err) {
        // The caller sees only `failure`; the code and text of the error have to be fetched on the
        // same thread with kv_GetErrorCode or kv_GetErrorCodeEx.
        StoreLastError(err);
    } catch (...) {
    }
    // Reached only through one of the two handlers. `failure` has to suit the return type: null
    // for the functions that return pointers, -1 for the int ones except kv_SetAcqMemPos, which
    // uses 0.
    return failure;
}

// Frame of the functions that need no open board.
template <typename R, typename Op>
R PlainFrame(const char* name, R failure, Op&& op) {
    // Unlike BoardFrame, this frame neither checks a board number nor takes a gate. An operation
    // that needs either has to see to it itself.
    LibraryLog().Trace(1, name);
    try {
        // Runs inside the try block so that RequireDriver and the operations can report failure by
        // raising; nothing they throw crosses the C interface.
        return op();
    } catch (const GrabberErr& err) {
        StoreLastError(err);
    } catch (...) {
    }
    return failure;
}

// Turns a nonzero driver check into error -41. It raises, so it may be called only from inside a
// frame; kv_GetDriverRevision has no frame and tests CheckDriverStarted directly instead.
void RequireDriver() {
    if (CheckDriverStarted() != 0) KV_RAISE_MSG(-41, "Driver not present");
}

// The revision functions return pointers to these two buffers, so they need static storage. They
// are shared by all threads, unlike the last error, and each holds its text only until the next
// call of its function. A caller that keeps the text should copy it.
char g_swRevision[80];
char g_driverRevision[80];
}  // namespace

extern "C" {

// ---- error records and revisions ---------------------------------------------------

KV_API int kv_GetErrorCode(void) {
    LibraryLog().Trace(1, "kv_GetErrorCode");
    // Reading does not clear the record, and the frames write it only when they catch a
    // GrabberErr. After a successful call it can still hold an older error, so the code means
    // something only once a call has returned its failure value.
    return LastErrorRecord().code;
}

// Returns the code whether or not a text is wanted: a null `text` or a size of 0 or less skips the
// copy only.
KV_API int kv_GetErrorCodeEx(char* text, int size) {
    LibraryLog().Trace(1, "kv_GetErrorCodeEx");
    const GrabberErr& rec = LastErrorRecord();
    if (text && size > 0) {
        char full[256];
        FormatErrorText(rec, full);
        // strncpy fills the rest of the destination with zeros when the message is shorter, so
        // `text` must really have `size` writable bytes, not just room for the message.
        std::strncpy(text, full, static_cast<size_t>(size));
        // strncpy writes no terminator when the message fills the buffer. With size 8 and a
        // 20-character message it copies 8 characters, and this line replaces the last, leaving 7
        // and the terminator. The size check above keeps the index from going below 0.
        text[size - 1] = '\0';
    }
    return rec.code;
}

// Needs neither a driver nor an open board. The numbers are fixed when the library is built;
// version 3.2.1 would read "DLL Version V. 3.2 (Build 1)", and the build part appears only in the
// text. Either pointer may be null.
KV_API const char* kv_GetSWRevision(int* major, int* minor) {
    LibraryLog().Trace(1, "kv_GetSWRevision");
    std::snprintf(g_swRevision, sizeof g_swRevision, "DLL Version V. %d.%d (Build %d)",
                  KV_PROJECT_VERSION_MAJOR, KV_PROJECT_VERSION_MINOR, KV_PROJECT_VERSION_PATCH);
    if (major) *major = KV_PROJECT_VERSION_MAJOR;
    if (minor) *minor = KV_PROJECT_VERSION_MINOR;
    return g_swRevision;
}

// Has two distinct failures. Without a started driver it returns null, leaves `major` and `minor`
// untouched and stores no last error. With a driver whose version can't be read it returns an
// explanatory text and sets both numbers to 0, so a non-null result alone does not prove that a
// version was found.
KV_API const char* kv_GetDriverRevision(int* major, int* minor) {
    LibraryLog().Trace(1, "kv_GetDriverRevision");
    if (CheckDriverStarted() != 0) return nullptr;
    int ma = 0, mi = 0, build = 0;
    if (DrvDriverFileVersion(&ma, &mi, &build) == 0) {
        std::snprintf(g_driverRevision, sizeof g_driverRevision,
                      "Device Driver V. %d.%d (Build %d)", ma, mi, build);
    } else {
        // Clears whatever the failed query may have left, so the caller never gets half a version
        // number.
        ma = mi = 0;
        std::snprintf(g_driverRevision, sizeof g_driverRevision, "%s",
                      "Can't get framegrabber driver revision");
    }
    if (major) *major = ma;
    if (minor) *minor = mi;
    return g_driverRevision;
}

// Fails without a trace line and without storing an error, so kv_GetErrorCode afterwards still
// shows the record of some earlier call.
KV_API int kv_WriteRevisionInfo(int, int, const void*, int) { return -1; }

KV_API int kv_GetCamFeatures(int, void*) {
    // The lambda states its int return type because its body only raises and has no return
    // statement. Without it the type would be deduced as void, and the frame's `return op()` would
    // not compile.
    return PlainFrame<int>("kv_GetCamFeatures", -1, []() -> int { KV_NOT_IMPLEMENTED(); });
}

KV_API int kv_GetCamFeaturesEx(int, void*, int) {
    return PlainFrame<int>("kv_GetCamFeaturesEx", -1, []() -> int { KV_NOT_IMPLEMENTED(); });
}

// ---- boards without an open grabber ------------------------------------------------

KV_API int kv_GetBoardInfo(KV_BOARD_INFO* records, int maxRecords, int* count) {
    return PlainFrame<int>("kv_GetBoardInfo", -1, [&] {
        // Checked before discovery, so a missing driver is reported as -41 and not as whatever
        // discovery would make of it.
        RequireDriver();
        // Discovery gives no status by return value; it reports failure by raising, so coming back
        // from this call already means success.
        DiscoverBoards(records, maxRecords, count);
        return 0;
    });
}

KV_API int kv_GetNumOfBoards(void) {
    // There is no RequireDriver here, unlike in the two listing functions around it: what a
    // missing driver gives is decided by CountBoards.
    return PlainFrame<int>("kv_GetNumOfBoards", -1, [] { return CountBoards(); });
}

KV_API int kv_GetBoardIdentifiers(void* entries, int stride, int maxEntries, int* count) {
    return PlainFrame<int>("kv_GetBoardIdentifiers", -1, [&] {
        RequireDriver();
        // The result of the listing is passed on as it is, whereas kv_GetBoardInfo turns every
        // normal return into 0.
        return ListBoardIdentifiers(entries, stride, maxEntries, count);
    });
}

// The unnamed second argument is accepted and dropped. Opening uses the plain frame because there
// is no grabber to look up yet; the board number goes to OpenBoard without the range check of
// BoardFrame.
KV_API int kv_OpenHWEx(int boardNumber, int, const char* firmwareName, int arg3, int arg4) {
    return PlainFrame<int>("kv_OpenHWEx", -1,
                           [&] { return OpenBoard(boardNumber, firmwareName, arg3, arg4); });
}

// Opens with an empty firmware name and zeros for the last two arguments. It has no frame of its
// own: kv_OpenHWEx catches the errors, and one call leaves two trace entries, first this name and
// then kv_OpenHWEx.
KV_API int kv_OpenHW(int boardNumber, int ignored) {
    LibraryLog().Trace(1, "kv_OpenHW");
    return kv_OpenHWEx(boardNumber, ignored, "", 0, 0);
}

// Goes through the plain frame, so the gate is not held on entry to CloseBoard, and checking the
// number and ordering the close against running calls are left to it.
KV_API int kv_CloseHW(int board) {
    return PlainFrame<int>("kv_CloseHW", -1, [&] {
        CloseBoard(board);
        return 0;
    });
}

// The first argument is ignored: a buffer is identified by its number alone, and no grabber is
// looked up for the release.
KV_API int kv_FreeMemBuffer(int, int bufferNumber) {
    return PlainFrame<int>("kv_FreeMemBuffer", -1, [&] {
        RequireDriver();
        FreeBuffer(bufferNumber);
        return 0;
    });
}

// ---- board functions ---------------------------------------------------------------

KV_API int kv_Acquire(int board, uint8_t mode) {
    // Level 10: acquisition calls appear only in verbose logs.
    return BoardFrame<int>("kv_Acquire", 10, board, -1, [&](Grabber& g) -> int {
        // `mode` is a single byte in the exported signature, so a wider value is cut before it
        // arrives: 0x101 reaches the grabber as 1.
        g.Acquire(mode);
        return 0;
    });
}

// Grabber methods without a result, like this one, report failure only by raising. The wrapper
// therefore returns a fixed 0 after them, and -1 comes from the frame.
KV_API int kv_InitContext(int board, const char* contextFileName) {
    return BoardFrame<int>("kv_InitContext", 1, board, -1, [&](Grabber& g) -> int { g.InitContext(contextFileName); return 0; });
}

// Failure is a null pointer, not -1, as in the other functions that return an address; the reason
// is in the last error.
KV_API uint64_t* kv_InitHW(int board, uint64_t* frameAddresses, int width, int height, int frameCount, int pitch, int* bufferNumber) {
    return BoardFrame<uint64_t*>("kv_InitHW", 1, board, nullptr, [&](Grabber& g) -> uint64_t* { return g.InitHW(frameAddresses, width, height, frameCount, pitch, bufferNumber); });
}

// Here the grabber's own int is the result. A -1 can thus come from the frame or from the method
// itself, and only the first is sure to have passed through the frame's error handling.
KV_API int kv_SetInputRefLevel(int board, int a, int b, int c) {
    return BoardFrame<int>("kv_SetInputRefLevel", 1, board, -1, [&](Grabber& g) -> int { return g.SetInputRefLevel(a, b, c); });
}

KV_API int kv_SetSyncInLevel(int board, int a, int b) {
    return BoardFrame<int>("kv_SetSyncInLevel", 1, board, -1, [&](Grabber& g) -> int { return g.SetSyncInLevel(a, b); });
}

KV_API int kv_SetVideoInPort(int board, int port) {
    return BoardFrame<int>("kv_SetVideoInPort", 1, board, -1, [&](Grabber& g) -> int { return g.SetVideoInPort(port); });
}

KV_API int kv_SetSyncInPort(int board, int port) {
    return BoardFrame<int>("kv_SetSyncInPort", 1, board, -1, [&](Grabber& g) -> int { return g.SetSyncInPort(port); });
}

KV_API int kv_SetInputMux(int board, int a, int b, int c) {
    return BoardFrame<int>("kv_SetInputMux", 1, board, -1, [&](Grabber& g) -> int { return g.SetInputMux(a, b, c); });
}

// `data` is untyped and goes on without a size, so its layout has to match what the grabber
// expects for the given `format`; nothing is checked at this level.
KV_API int kv_SetVideoFormat(int board, int format, void* data) {
    return BoardFrame<int>("kv_SetVideoFormat", 1, board, -1, [&](Grabber& g) -> int { return g.SetVideoFormat(format, data); });
}

KV_API int kv_EnableExtPixelClock(int board, int a, int b, int c) {
    return BoardFrame<int>("kv_EnableExtPixelClock", 1, board, -1, [&](Grabber& g) -> int { return g.EnableExtPixelClock(a, b, c); });
}

KV_API int kv_EnableExternalTrigger(int board, int a, int b) {
    return BoardFrame<int>("kv_EnableExternalTrigger", 1, board, -1, [&](Grabber& g) -> int { return g.EnableExternalTrigger(a, b); });
}

KV_API int kv_SelectCamera(int board, const char* cameraName) {
    return BoardFrame<int>("kv_SelectCamera", 1, board, -1, [&](Grabber& g) -> int { g.SelectCamera(cameraName); return 0; });
}

// `name` and `size` are handed on unexamined; the wrapper neither clears nor terminates the buffer
// when the call fails.
KV_API int kv_GetSelectedCamera(int board, char* name, int size) {
    return BoardFrame<int>("kv_GetSelectedCamera", 1, board, -1, [&](Grabber& g) -> int { g.GetSelectedCamera(name, size); return 0; });
}

KV_API int kv_WriteInLut(int board, int a, int b, int c, void* lut) {
    return BoardFrame<int>("kv_WriteInLut", 1, board, -1, [&](Grabber& g) -> int { return g.WriteInLut(a, b, c, lut); });
}

KV_API int kv_ReadInLut(int board, int a, int b, int c, void* lut) {
    return BoardFrame<int>("kv_ReadInLut", 1, board, -1, [&](Grabber& g) -> int { return g.ReadInLut(a, b, c, lut); });
}

KV_API int kv_InitSyncGenerator(int board, int a, int b, int c, int d) {
    return BoardFrame<int>("kv_InitSyncGenerator", 1, board, -1, [&](Grabber& g) -> int { return g.InitSyncGenerator(a, b, c, d); });
}

KV_API int kv_EnableSyncGenerator(int board, int a, int b) {
    return BoardFrame<int>("kv_EnableSyncGenerator", 1, board, -1, [&](Grabber& g) -> int { return g.EnableSyncGenerator(a, b); });
}

KV_API int kv_SetPackingMode(int board, int formatCode) {
    return BoardFrame<int>("kv_SetPackingMode", 1, board, -1, [&](Grabber& g) -> int { g.SetPackingMode(formatCode); return 0; });
}

// Differs from kv_NewPhysMemBuffer only in the final 0 passed to the same grabber method, where
// the other passes 1. A change to the shared arguments belongs in both.
KV_API uint64_t* kv_NewMemBuffer(int board, uint64_t* frameAddresses, int width, int height, int frameCount, int pitch, int* bufferNumber) {
    return BoardFrame<uint64_t*>("kv_NewMemBuffer", 1, board, nullptr, [&](Grabber& g) -> uint64_t* { return g.NewMemBuffer(frameAddresses, width, height, frameCount, pitch, bufferNumber, 0); });
}

KV_API uint64_t* kv_NewPhysMemBuffer(int board, uint64_t* frameAddresses, int width, int height, int frameCount, int pitch, int* bufferNumber) {
    return BoardFrame<uint64_t*>("kv_NewPhysMemBuffer", 1, board, nullptr, [&](Grabber& g) -> uint64_t* { return g.NewMemBuffer(frameAddresses, width, height, frameCount, pitch, bufferNumber, 1); });
}

KV_API uint64_t* kv_NewMemBufferEx(int board, void* a, int b, int c, void* d, int e, void* f) {
    return BoardFrame<uint64_t*>("kv_NewMemBufferEx", 1, board, nullptr, [&](Grabber& g) -> uint64_t* { return g.NewMemBufferEx(a, b, c, d, e, f); });
}

// `frameCount` is a pointer here, while kv_InitHW and kv_NewMemBuffer take it by value. The two
// format arguments sit between `pitch` and `bufferNumber`, so an argument list can't be carried
// over from those functions unchanged.
KV_API uint64_t* kv_CreateMemBuffer(int board, uint64_t* frameAddresses, int width, int height, const int* frameCount, int pitch, int formatCode, int acqFormat, int* bufferNumber) {
    return BoardFrame<uint64_t*>("kv_CreateMemBuffer", 1, board, nullptr, [&](Grabber& g) -> uint64_t* { return g.CreateMemBuffer(frameAddresses, width, height, frameCount, pitch, formatCode, acqFormat, bufferNumber); });
}

KV_API uint64_t* kv_AssignBuffer(int board, int channel, int bufferNumber, double zoomX, double zoomY, int a, int b) {
    return BoardFrame<uint64_t*>("kv_AssignBuffer", 1, board, nullptr, [&](Grabber& g) -> uint64_t* { return g.AssignBuffer(channel, bufferNumber, zoomX, zoomY, a, b); });
}

// The failure value is 0, not the -1 of the other int functions built on BoardFrame. A caller that
// tests for -1 misses a bad board number or a raised error.
KV_API int kv_SetAcqMemPos(int board, int a, int b) {
    return BoardFrame<int>("kv_SetAcqMemPos", 1, board, 0, [&](Grabber& g) -> int { return g.SetAcqMemPos(a, b); });
}

KV_API int kv_SetAcqMemFormat(int board, uint8_t format) {
    return BoardFrame<int>("kv_SetAcqMemFormat", 1, board, -1, [&](Grabber& g) -> int { g.SetAcqMemFormat(format); return 0; });
}

// The wait runs inside the frame and so starts with the board's gate held. Other calls for the
// same board queue behind it for as long as the grabber method keeps the gate; other boards have
// their own.
KV_API int kv_WaitFrameEnd(int board) {
    return BoardFrame<int>("kv_WaitFrameEnd", 1, board, -1, [&](Grabber& g) -> int { return g.WaitFrameEnd(); });
}

KV_API int kv_WaitFrameStart(int board) {
    return BoardFrame<int>("kv_WaitFrameStart", 1, board, -1, [&](Grabber& g) -> int { return g.WaitFrameStart(); });
}

// Returns 1 after a completed wait, although the grabber method has no result of its own. Callers
// must not treat it like the functions whose success value is 0.
KV_API int kv_WaitAcqEnd(int board) {
    return BoardFrame<int>("kv_WaitAcqEnd", 1, board, -1, [&](Grabber& g) -> int { g.WaitAcqEnd(); return 1; });
}

KV_API int kv_WaitFieldEnd(int board) {
    return BoardFrame<int>("kv_WaitFieldEnd", 1, board, -1, [&](Grabber& g) -> int { return g.WaitFieldEnd(); });
}

// The test functions return the grabber's answer directly, so -1 has to be told apart from an
// answer before the value is used as a truth value: -1 also counts as true in C.
KV_API int kv_TestFrame(int board) {
    return BoardFrame<int>("kv_TestFrame", 1, board, -1, [&](Grabber& g) -> int { return g.TestFrame(); });
}

KV_API int kv_TestField(int board) {
    return BoardFrame<int>("kv_TestField", 1, board, -1, [&](Grabber& g) -> int { return g.TestField(); });
}

KV_API int kv_TestAcq(int board) {
    return BoardFrame<int>("kv_TestAcq", 1, board, -1, [&](Grabber& g) -> int { return g.TestAcq(); });
}

KV_API int kv_TestFrameCount(int board) {
    return BoardFrame<int>("kv_TestFrameCount", 1, board, -1, [&](Grabber& g) -> int { return g.TestFrameCount(); });
}

KV_API int kv_TestFrameCountEx(int board, int channel) {
    return BoardFrame<int>("kv_TestFrameCountEx", 1, board, -1, [&](Grabber& g) -> int { return g.TestFrameCountEx(channel); });
}

KV_API int kv_TestVSync(int board) {
    return BoardFrame<int>("kv_TestVSync", 1, board, -1, [&](Grabber& g) -> int { return g.TestVSync(); });
}

KV_API int kv_TestVideoLock(int board, int a, void* b, int c) {
    return BoardFrame<int>("kv_TestVideoLock", 1, board, -1, [&](Grabber& g) -> int { return g.TestVideoLock(a, b, c); });
}

KV_API int kv_SetOutputs(int board, int bits) {
    return BoardFrame<int>("kv_SetOutputs", 1, board, -1, [&](Grabber& g) -> int { g.SetOutputs(bits); return 0; });
}

KV_API int kv_ResetOutputs(int board, int bits) {
    return BoardFrame<int>("kv_ResetOutputs", 1, board, -1, [&](Grabber& g) -> int { g.ResetOutputs(bits); return 0; });
}

// The setting's value and the failure code share one int. A caller that gets -1 can't tell from
// the number alone whether the call failed. `setting` is one byte, so 256 would arrive as 0.
KV_API int kv_GetSetting(int board, uint8_t setting, int channel) {
    return BoardFrame<int>("kv_GetSetting", 1, board, -1, [&](Grabber& g) -> int { return g.GetSetting(setting, channel); });
}

KV_API int kv_WriteSetupFile(int board, const char* fileName, int flag) {
    return BoardFrame<int>("kv_WriteSetupFile", 1, board, -1, [&](Grabber& g) -> int { g.WriteSetupFile(fileName, flag); return 0; });
}

// The text is not copied here: the caller receives the grabber's pointer, and by then the gate has
// already been released.
KV_API const char* kv_GetHWRevision(int board, int* major, int* minor) {
    return BoardFrame<const char*>("kv_GetHWRevision", 1, board, nullptr, [&](Grabber& g) -> const char* { return g.GetHWRevision(major, minor); });
}

KV_API int kv_GetFirmwareRevision(int board, int* a, int* b, int* c, int* d) {
    return BoardFrame<int>("kv_GetFirmwareRevision", 1, board, -1, [&](Grabber& g) -> int { g.GetFirmwareRevision(a, b, c, d); return 0; });
}

// Reading needs an open board and goes to the grabber, while its counterpart kv_WriteRevisionInfo
// fails without looking at its arguments.
KV_API int kv_ReadRevisionInfo(int board, int offset, void* buffer, int length) {
    return BoardFrame<int>("kv_ReadRevisionInfo", 1, board, -1, [&](Grabber& g) -> int { return g.ReadRevisionInfo(offset, buffer, length); });
}

KV_API int kv_GetInfoString(int board, int kind, char* text, int size) {
    return BoardFrame<int>("kv_GetInfoString", 1, board, -1, [&](Grabber& g) -> int { return g.GetInfoString(kind, text, size); });
}

KV_API int kv_ReadUserRom(int board, int offset, void* buffer, int length) {
    return BoardFrame<int>("kv_ReadUserRom", 1, board, -1, [&](Grabber& g) -> int { return g.ReadUserRom(offset, buffer, length); });
}

KV_API int kv_WriteUserRom(int board, int offset, const void* buffer, int length) {
    return BoardFrame<int>("kv_WriteUserRom", 1, board, -1, [&](Grabber& g) -> int { return g.WriteUserRom(offset, buffer, length); });
}

KV_API int kv_GetSupportedCamFeaturesEx(int board, int index, KV_CAM_FEATURES* features, int size) {
    return BoardFrame<int>("kv_GetSupportedCamFeaturesEx", 1, board, -1, [&](Grabber& g) -> int { return g.GetSupportedCamFeaturesEx(index, features, size); });
}

KV_API int kv_GetVideoFormat(int board, int a, void* b, int c, void* d) {
    return BoardFrame<int>("kv_GetVideoFormat", 1, board, -1, [&](Grabber& g) -> int { return g.GetVideoFormat(a, b, c, d); });
}

KV_API int kv_SetVideoPara(int board, int a, void* b, int c, void* d) {
    return BoardFrame<int>("kv_SetVideoPara", 1, board, -1, [&](Grabber& g) -> int { return g.SetVideoPara(a, b, c, d); });
}

KV_API int kv_GetVideoPara(int board, int a, void* b, int c, void* d) {
    return BoardFrame<int>("kv_GetVideoPara", 1, board, -1, [&](Grabber& g) -> int { return g.GetVideoPara(a, b, c, d); });
}

KV_API int kv_EnableTestGen(int board, int a) {
    return BoardFrame<int>("kv_EnableTestGen", 1, board, -1, [&](Grabber& g) -> int { return g.EnableTestGen(a); });
}

// Despite its name, `unused` is passed on, here and in the other interrupt functions that have it;
// whether it matters is decided in the grabber.
KV_API int kv_SetIrqEvents(int board, const int* eventHandles, const int* eventMasks, int count, int unused) {
    return BoardFrame<int>("kv_SetIrqEvents", 1, board, -1, [&](Grabber& g) -> int { return g.SetIrqEvents(eventHandles, eventMasks, count, unused); });
}

KV_API int kv_ResetIrqEvents(int board, void* a, int b, int c) {
    return BoardFrame<int>("kv_ResetIrqEvents", 1, board, -1, [&](Grabber& g) -> int { return g.ResetIrqEvents(a, b, c); });
}

KV_API int kv_DisableIRQ(int board, int unused) {
    return BoardFrame<int>("kv_DisableIRQ", 1, board, -1, [&](Grabber& g) -> int { return g.DisableIRQ(unused); });
}

// `callback` and `userData` go to the grabber untouched, so both must stay valid for as long as it
// may use them. A callback that calls a board function of this board goes through BoardFrame and
// takes the same gate as any other caller.
KV_API int kv_EnableIRQ(int board, int unused, int mask, int threadPriority, KV_IRQ_CALLBACK callback, void* userData) {
    return BoardFrame<int>("kv_EnableIRQ", 1, board, -1, [&](Grabber& g) -> int { return g.EnableIRQ(unused, mask, threadPriority, callback, userData); });
}

KV_API int kv_GetIRQEvent(int board, int unused) {
    return BoardFrame<int>("kv_GetIRQEvent", 1, board, -1, [&](Grabber& g) -> int { return g.GetIRQEvent(unused); });
}

KV_API int kv_SetAcqWindow(int board, int x, int y, int width, int height) {
    return BoardFrame<int>("kv_SetAcqWindow", 1, board, -1, [&](Grabber& g) -> int { g.SetAcqWindow(x, y, width, height); return 0; });
}

KV_API int kv_SetScriptPara(int board, const int32_t* values, int count) {
    return BoardFrame<int>("kv_SetScriptPara", 1, board, -1, [&](Grabber& g) -> int { g.SetScriptPara(values, count); return 0; });
}

// `entrySize` travels with `entries` because the pointer is untyped; kv_SetScriptPara needs no
// such argument, since its values are plain 32-bit integers.
KV_API int kv_GetScriptPara(int board, void* entries, int entrySize, int count) {
    return BoardFrame<int>("kv_GetScriptPara", 1, board, -1, [&](Grabber& g) -> int { g.GetScriptPara(entries, entrySize, count); return 0; });
}

KV_API int kv_SetRegister(int board, const char* name, int value, int flag) {
    return BoardFrame<int>("kv_SetRegister", 1, board, -1, [&](Grabber& g) -> int { g.SetRegister(name, value, flag); return 0; });
}

KV_API int kv_SetPixelClock(int board, int hz, int a, int b) {
    return BoardFrame<int>("kv_SetPixelClock", 1, board, -1, [&](Grabber& g) -> int { g.SetPixelClock(hz, a, b); return 0; });
}

KV_API int kv_SetExposureTime(int board, int microseconds, int a, int b) {
    return BoardFrame<int>("kv_SetExposureTime", 1, board, -1, [&](Grabber& g) -> int { g.SetExposureTime(microseconds, a, b); return 0; });
}

KV_API int kv_SetCycleTime(int board, int microseconds, int a, int b) {
    return BoardFrame<int>("kv_SetCycleTime", 1, board, -1, [&](Grabber& g) -> int { g.SetCycleTime(microseconds, a, b); return 0; });
}

// As in the exposure and cycle time getters, the value comes back as the result itself, so -1 must
// be checked for before it is used in a calculation.
KV_API int kv_GetPixelClock(int board, int which, int a) {
    return BoardFrame<int>("kv_GetPixelClock", 1, board, -1, [&](Grabber& g) -> int { return g.GetPixelClock(which, a); });
}

KV_API int kv_GetExposureTime(int board, int which, int a) {
    return BoardFrame<int>("kv_GetExposureTime", 1, board, -1, [&](Grabber& g) -> int { return g.GetExposureTime(which, a); });
}

KV_API int kv_GetCycleTime(int board, int which, int a) {
    return BoardFrame<int>("kv_GetCycleTime", 1, board, -1, [&](Grabber& g) -> int { return g.GetCycleTime(which, a); });
}

KV_API int kv_SetTriggerModes(int board, int frameMode, int lineMode, int a) {
    return BoardFrame<int>("kv_SetTriggerModes", 1, board, -1, [&](Grabber& g) -> int { g.SetTriggerModes(frameMode, lineMode, a); return 0; });
}

// The board number is used twice: the frame finds the grabber by it, and the grabber method
// receives it again as its first argument. The two soft trigger functions do the same.
KV_API int kv_SetExtTriggerInput(int board, int ignored, int input) {
    return BoardFrame<int>("kv_SetExtTriggerInput", 1, board, -1, [&](Grabber& g) -> int { g.SetExtTriggerInput(board, ignored, input); return 0; });
}

KV_API int kv_SendSoftLineTrigger(int board, int a) {
    return BoardFrame<int>("kv_SendSoftLineTrigger", 1, board, -1, [&](Grabber& g) -> int { g.SendSoftLineTrigger(board, a); return 0; });
}

KV_API int kv_SendSoftFrameTrigger(int board, int a) {
    return BoardFrame<int>("kv_SendSoftFrameTrigger", 1, board, -1, [&](Grabber& g) -> int { g.SendSoftFrameTrigger(board, a); return 0; });
}

}  // extern "C"

// ---- second entries: the same functions under a second name ------------------------
#define KV_SECOND_ENTRY(name) \
    extern "C" KV_API decltype(kv_##name) kv__##name __attribute__((alias("kv_" #name)));

// Each line declares, for example, kv__Acquire as an alias of kv_Acquire: one body with two
// symbols, so a call by either name is traced as kv_Acquire. decltype takes over the signature,
// which keeps the pair from drifting apart. The alias attribute needs its target defined in this
// same source under its plain C name, so the list must stay here. A new function gets no second
// name until it is added; kv_OpenHWEx, for one, has none.
KV_SECOND_ENTRY(Acquire)
KV_SECOND_ENTRY(AssignBuffer)
KV_SECOND_ENTRY(CloseHW)
KV_SECOND_ENTRY(CreateMemBuffer)
KV_SECOND_ENTRY(EnableExternalTrigger)
KV_SECOND_ENTRY(EnableExtPixelClock)
KV_SECOND_ENTRY(EnableSyncGenerator)
KV_SECOND_ENTRY(FreeMemBuffer)
KV_SECOND_ENTRY(GetBoardInfo)
KV_SECOND_ENTRY(GetCamFeatures)
KV_SECOND_ENTRY(GetCamFeaturesEx)
KV_SECOND_ENTRY(GetCycleTime)
KV_SECOND_ENTRY(GetDriverRevision)
KV_SECOND_ENTRY(GetErrorCode)
KV_SECOND_ENTRY(GetErrorCodeEx)
KV_SECOND_ENTRY(GetExposureTime)
KV_SECOND_ENTRY(GetFirmwareRevision)
KV_SECOND_ENTRY(GetHWRevision)
KV_SECOND_ENTRY(GetInfoString)
KV_SECOND_ENTRY(GetNumOfBoards)
KV_SECOND_ENTRY(GetPixelClock)
KV_SECOND_ENTRY(GetScriptPara)
KV_SECOND_ENTRY(GetSelectedCamera)
KV_SECOND_ENTRY(GetSetting)
KV_SECOND_ENTRY(GetSupportedCamFeaturesEx)
KV_SECOND_ENTRY(GetSWRevision)
KV_SECOND_ENTRY(GetVideoFormat)
KV_SECOND_ENTRY(GetVideoPara)
KV_SECOND_ENTRY(InitContext)
KV_SECOND_ENTRY(InitHW)
KV_SECOND_ENTRY(InitSyncGenerator)
KV_SECOND_ENTRY(NewMemBuffer)
KV_SECOND_ENTRY(NewPhysMemBuffer)
KV_SECOND_ENTRY(OpenHW)
KV_SECOND_ENTRY(ReadInLut)
KV_SECOND_ENTRY(ReadRevisionInfo)
KV_SECOND_ENTRY(ReadUserRom)
KV_SECOND_ENTRY(ResetOutputs)
KV_SECOND_ENTRY(SelectCamera)
KV_SECOND_ENTRY(SendSoftFrameTrigger)
KV_SECOND_ENTRY(SendSoftLineTrigger)
KV_SECOND_ENTRY(SetAcqMemFormat)
KV_SECOND_ENTRY(SetAcqMemPos)
KV_SECOND_ENTRY(SetAcqWindow)
KV_SECOND_ENTRY(SetCycleTime)
KV_SECOND_ENTRY(SetExposureTime)
KV_SECOND_ENTRY(SetExtTriggerInput)
KV_SECOND_ENTRY(SetInputMux)
KV_SECOND_ENTRY(SetInputRefLevel)
KV_SECOND_ENTRY(SetOutputs)
KV_SECOND_ENTRY(SetPackingMode)
KV_SECOND_ENTRY(SetPixelClock)
KV_SECOND_ENTRY(SetRegister)
KV_SECOND_ENTRY(SetScriptPara)
KV_SECOND_ENTRY(SetSyncInLevel)
KV_SECOND_ENTRY(SetSyncInPort)
KV_SECOND_ENTRY(SetTriggerModes)
KV_SECOND_ENTRY(SetVideoFormat)
KV_SECOND_ENTRY(SetVideoInPort)
KV_SECOND_ENTRY(SetVideoPara)
KV_SECOND_ENTRY(TestAcq)
KV_SECOND_ENTRY(TestField)
KV_SECOND_ENTRY(TestFrame)
KV_SECOND_ENTRY(TestFrameCount)
KV_SECOND_ENTRY(TestVideoLock)
KV_SECOND_ENTRY(TestVSync)
KV_SECOND_ENTRY(WaitAcqEnd)
KV_SECOND_ENTRY(WaitFieldEnd)
KV_SECOND_ENTRY(WaitFrameEnd)
KV_SECOND_ENTRY(WaitFrameStart)
KV_SECOND_ENTRY(WriteInLut)
KV_SECOND_ENTRY(WriteRevisionInfo)
KV_SECOND_ENTRY(WriteSetupFile)
KV_SECOND_ENTRY(WriteUserRom)
