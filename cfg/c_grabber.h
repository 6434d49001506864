// CGrabber: the configuration program's one gateway to the grabber library. One object
// stands for one opened board; deleting it closes the board. Failures are shown to the
// user through ReportError and the library's result is passed back unchanged.
#pragma once

#include <kvvix716.h>

#include <cstdint>
#include <string>

// The library entry points the wrapper uses. The real library by default; tests put in
// a table of their own to watch the calls and to make single calls fail.
struct KvCalls {
    int (*OpenHWEx)(int, int, const char*, int, int) = kv_OpenHWEx;
    int (*CloseHW)(int) = kv_CloseHW;
    int (*InitContext)(int, const char*) = kv_InitContext;
    uint64_t* (*InitHW)(int, uint64_t*, int, int, int, int, int*) = kv_InitHW;
    int (*WriteSetupFile)(int, const char*, int) = kv_WriteSetupFile;
    int (*GetSetting)(int, uint8_t, int) = kv_GetSetting;
    int (*Acquire)(int, uint8_t) = kv_Acquire;
    int (*WaitAcqEnd)(int) = kv_WaitAcqEnd;
    int (*SelectCamera)(int, const char*) = kv_SelectCamera;
    int (*GetSelectedCamera)(int, char*, int) = kv_GetSelectedCamera;
    int (*GetSupportedCamFeaturesEx)(int, int, KV_CAM_FEATURES*, int) =
        kv_GetSupportedCamFeaturesEx;
    int (*SetAcqWindow)(int, int, int, int, int) = kv_SetAcqWindow;
    int (*SetAcqMemFormat)(int, uint8_t) = kv_SetAcqMemFormat;
    int (*SetPackingMode)(int, int) = kv_SetPackingMode;
    int (*TestFrameCount)(int) = kv_TestFrameCount;
    int (*TestFrameCountEx)(int, int) = kv_TestFrameCountEx;
    int (*SetPixelClock)(int, int, int, int) = kv_SetPixelClock;
    int (*SetExposureTime)(int, int, int, int) = kv_SetExposureTime;
    int (*SetCycleTime)(int, int, int, int) = kv_SetCycleTime;
    int (*GetPixelClock)(int, int, int) = kv_GetPixelClock;
    int (*GetExposureTime)(int, int, int) = kv_GetExposureTime;
    int (*GetCycleTime)(int, int, int) = kv_GetCycleTime;
    int (*SetTriggerModes)(int, int, int, int) = kv_SetTriggerModes;
    int (*SetExtTriggerInput)(int, int, int) = kv_SetExtTriggerInput;
    const char* (*GetHWRevision)(int, int*, int*) = kv_GetHWRevision;
    int (*GetFirmwareRevision)(int, int*, int*, int*, int*) = kv_GetFirmwareRevision;
    uint64_t* (*CreateMemBuffer)(int, uint64_t*, int, int, const int*, int, int, int, int*) =
        kv_CreateMemBuffer;
    uint64_t* (*AssignBuffer)(int, int, int, double, double, int, int) = kv_AssignBuffer;
    int (*GetErrorCodeEx)(char*, int) = kv_GetErrorCodeEx;
};

// The table every new CGrabber takes; tests replace it for the objects they make.
KvCalls& CurrentKvCalls();

class CGrabber {
public:
    static constexpr int kPorts = 4;

    // kv_OpenHWEx(hexSwitch, 0, "", subIndex, 0); a failure is reported and IsOpen() is false.
    CGrabber(int hexSwitch, int subIndex);
    virtual ~CGrabber();
    CGrabber(const CGrabber&) = delete;
    CGrabber& operator=(const CGrabber&) = delete;

    bool IsOpen() const { return board_ >= 0; }
    int Board() const { return board_; }
    int HexSwitch() const { return hexSwitch_; }
    int SubIndex() const { return subIndex_; }

    int InitContext(const char* file);
    // kv_InitHW (when initHW), then one buffer per positive buffer group (setting 52) of
    // the four ports; a width or height of -1 takes the window's. Always 0.
    int AllocateBuffers(int width, int height, bool initHW);
    // Host address of buffer k (k = 0..3) in creation order, or null.
    void* Buffer(int k) const;
    // The first port that acquires into buffer k (-1 for none): its settings describe
    // the buffer's pixels.
    int BufferPort(int k) const;
    int WriteSetupFile(const char* file);
    int GetSetting(int id, int index);
    int Acquire(int mode);
    int AcquisitionMode() const { return acqMode_; }
    // One acquisition; with wait, until its end. Succeeds at once while paused.
    bool Snap(bool wait);
    // Waits (bounded by the library) until a single acquisition has ended; false when not.
    bool WaitAcqEnd();
    void SetPaused(bool paused) { paused_ = paused; }
    bool Paused() const { return paused_; }
    int SelectCamera(const char* name);
    int GetSelectedCamera(char* buffer, int size);
    int GetCameraFeatures(int index, KV_CAM_FEATURES* record);
    int SetAcqWindow(int x, int y, int width, int height);
    int SetAcqMemFormat(int format);
    int SetPackingMode(int mode);
    int TestFrameCount();
    // Frames the channel of buffer k has written since the acquisition started; -1 when
    // there is no such buffer.
    int FrameCountOf(int k);
    int SetPixelClock(int hz);
    int SetExposureTime(int value);
    int SetCycleTime(int value);
    int GetPixelClock(int which);
    int GetExposureTime(int which);
    int GetCycleTime(int which);
    int SetTriggerModes(int frameMode, int lineMode);
    int SetExtTriggerInput(int input);
    const char* GetHWRevision(int* major, int* minor);
    int GetFirmwareRevision(int* a, int* b, int* c, int* d);

    // Shows message + " " + the library's last error text, caption "CGrabber Error".
    static void ReportError(const std::string& message);

private:
    // Assigns buffer `buffer` (0: none) to `port`; a buffer it does not take is reported.
    void Assign(int port, int buffer);
    const KvCalls calls_;
    void** buffers_ = nullptr;  // kPorts entries once AllocateBuffers ran
    int bufferPorts_[kPorts] = {-1, -1, -1, -1};
    int hexSwitch_ = 0;
    int subIndex_ = 0;
    int board_ = -1;
    int acqMode_ = 0;
    bool paused_ = false;
};
