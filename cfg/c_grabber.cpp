/*
 * Forwards board operations to the library through a table of function pointers. The constructor
 * copies that table and opens the board, and the other methods pass the resulting handle along.
 * AllocateBuffers must run before Buffer, BufferPort and FrameCountOf give more than their empty
 * answers. Some methods show a message on a negative result; others, such as SelectCamera and the
 * timing setters, only return it, so their callers have to look at it.
 */
#include "c_grabber.h"

#include <wx/msgdlg.h>

#include <cstring>

#include "text_table.h"
#include "ui_hooks.h"

// Returned by reference so the table can be replaced; objects that already exist keep the copy
// they took.
KvCalls& CurrentKvCalls() {
    static KvCalls calls;
    return calls;
}

CGrabber::CGrabber(int hexSwitch, int subIndex) : calls_(CurrentKvCalls()) {
    board_ = calls_.OpenHWEx(hexSwitch, 0, "", subIndex, 0);
    // On failure hexSwitch_ and subIndex_ stay 0, so they identify a board only while IsOpen() is
    // true.
    if (board_ < 0) {
        ReportError("Error 'kv_OpenHW'");
        return;
    }
    hexSwitch_ = hexSwitch;
    subIndex_ = subIndex;
}

CGrabber::~CGrabber() {
    if (board_ != -1) {
        calls_.CloseHW(board_);
        board_ = -1;
    }
    // Frees only the array of addresses; the frames it points to came from the library.
    delete[] buffers_;
}

// Being static, this reads the current table, not an object's copy. The text is zeroed first and
// its last byte forced to zero, so it ends properly whatever the library writes.
void CGrabber::ReportError(const std::string& message) {
    char text[255];
    std::memset(text, 0, sizeof text);
    CurrentKvCalls().GetErrorCodeEx(text, sizeof text);
    text[sizeof text - 1] = '\0';
    cfgui::Message(wxString::FromUTF8(message + " " + text), "CGrabber Error", wxOK);
}

int CGrabber::InitContext(const char* file) {
    const int result = calls_.InitContext(board_, file && *file ? file : nullptr);
    if (result < 0) ReportError(GetText(39));
    return result;
}

// Ports with the same positive group value share one buffer. With groups 1, 1, 2, 0, port 0
// creates entry 0, port 1 is assigned the same buffer number, port 2 creates entry 1 and port 3
// stays detached; bufferPorts_ ends as 0, 2, -1, -1.
int CGrabber::AllocateBuffers(int width, int height, bool initHW) {
    if (!buffers_) buffers_ = new void* [kPorts] {};
    if (width == -1) width = GetSetting(KV_ACQSIZEX, 0);
    if (height == -1) height = GetSetting(KV_ACQSIZEY, 0);
    if (initHW) {
        int result = 0;
        if (!calls_.InitHW(board_, nullptr, 0, 0, 1, 0, &result)) ReportError(GetText(40));
    }
    int groups[kPorts];
    // Every port is detached and every entry cleared before the first buffer is created, so a run
    // that makes fewer buffers leaves no old address behind.
    for (int k = 0; k < kPorts; ++k) {
        buffers_[k] = nullptr;
        bufferPorts_[k] = -1;
        groups[k] = GetSetting(KV_BUFFERSIZE, k);
        Assign(k, 0);
    }
    // Groups that have a buffer already, with its number.
    int groupOf[kPorts];
    int numberOf[kPorts];
    int groupCount = 0;
    int next = 0;  // the next free entry of the buffer table
    for (int k = 0; k < kPorts; ++k) {
        const int g = groups[k];
        if (g <= 0) continue;
        int number = 0;
        for (int i = 0; i < groupCount; ++i) {
            if (groupOf[i] == g) number = numberOf[i];
        }
        if (number != 0) {
            Assign(k, number);
            continue;
        }
        // The first port of a group decides the pixel layout for all ports sharing the buffer,
        // which is why BufferPort remembers that port.
        const int packing = GetSetting(KV_PACKINGMODE, k);
        const int acqFormat = GetSetting(KV_ACQFORMAT, k);
        const int one = 1;
        uint64_t* frames = calls_.CreateMemBuffer(board_, nullptr, width, height, &one, 0, packing,
                                                  acqFormat, &number);
        // The group is not recorded here, so a later port of the same group tries to create the
        // buffer again.
        if (!frames) continue;
        // The index advances only after a success, so entries follow creation order without gaps
        // and are not port numbers.
        buffers_[next] = reinterpret_cast<void*>(static_cast<uintptr_t>(frames[0]));
        bufferPorts_[next] = k;
        ++next;
        Assign(k, number);
        groupOf[groupCount] = g;
        numberOf[groupCount] = number;
        ++groupCount;
    }
    return 0;
}

void CGrabber::Assign(int port, int buffer) {
    // Detaching gives null too; only a buffer that did not get its channel is an error.
    if (!calls_.AssignBuffer(board_, port, buffer, 1.0, 1.0, 0, 0) && buffer != 0)
        ReportError("Error 'kv_AssignBuffer'");
}

void* CGrabber::Buffer(int k) const {
    return buffers_ && k >= 0 && k < kPorts ? buffers_[k] : nullptr;
}

int CGrabber::BufferPort(int k) const { return k >= 0 && k < kPorts ? bufferPorts_[k] : -1; }

int CGrabber::WriteSetupFile(const char* file) {
    const int result = calls_.WriteSetupFile(board_, file, 1);
    if (result < 0) ReportError(GetText(43));
    return result;
}

int CGrabber::GetSetting(int id, int index) {
    const int result = calls_.GetSetting(board_, static_cast<uint8_t>(id), index);
    if (result < 0) ReportError("Error 'kv_GetSetting'");
    return result;
}

int CGrabber::Acquire(int mode) {
    // Stored before the call, so AcquisitionMode() gives the last mode requested, even if the
    // library refused it.
    acqMode_ = mode;
    const int result = calls_.Acquire(board_, static_cast<uint8_t>(mode));
    if (result < 0) ReportError("Error 'kv_Acquire'");
    return result;
}

// While paused, neither the board nor the stored mode is touched. A failed start has already been
// reported by Acquire; a failed wait only returns false.
bool CGrabber::Snap(bool wait) {
    if (paused_) return true;
    if (Acquire(0) < 0) return false;
    if (wait) return calls_.WaitAcqEnd(board_) != -1;
    return true;
}

bool CGrabber::WaitAcqEnd() { return calls_.WaitAcqEnd(board_) != -1; }

int CGrabber::SelectCamera(const char* name) { return calls_.SelectCamera(board_, name); }

int CGrabber::GetSelectedCamera(char* buffer, int size) {
    return calls_.GetSelectedCamera(board_, buffer, size);
}

int CGrabber::GetCameraFeatures(int index, KV_CAM_FEATURES* record) {
    return calls_.GetSupportedCamFeaturesEx(board_, index, record, sizeof(KV_CAM_FEATURES));
}

int CGrabber::SetAcqWindow(int x, int y, int width, int height) {
    return calls_.SetAcqWindow(board_, x, y, width, height);
}

int CGrabber::SetAcqMemFormat(int format) {
    const int result = calls_.SetAcqMemFormat(board_, static_cast<uint8_t>(format));
    if (result < 0) ReportError("Error 'kv_SetAcqMemFormat'");
    return result;
}

int CGrabber::SetPackingMode(int mode) {
    const int result = calls_.SetPackingMode(board_, mode);
    if (result < 0) ReportError("Error 'kv_SetPackingMode'");
    return result;
}

int CGrabber::TestFrameCount() { return calls_.TestFrameCount(board_); }

// Frames are counted per port, so the buffer index is translated first: in the example at
// AllocateBuffers, buffer 1 asks for port 2.
int CGrabber::FrameCountOf(int k) {
    const int port = BufferPort(k);
    return port < 0 ? -1 : calls_.TestFrameCountEx(board_, port);
}
int CGrabber::SetPixelClock(int hz) { return calls_.SetPixelClock(board_, hz, 0, 0); }
int CGrabber::SetExposureTime(int value) { return calls_.SetExposureTime(board_, value, 0, 0); }
int CGrabber::SetCycleTime(int value) { return calls_.SetCycleTime(board_, value, 0, 0); }
int CGrabber::GetPixelClock(int which) { return calls_.GetPixelClock(board_, which, 0); }
int CGrabber::GetExposureTime(int which) { return calls_.GetExposureTime(board_, which, 0); }
int CGrabber::GetCycleTime(int which) { return calls_.GetCycleTime(board_, which, 0); }

int CGrabber::SetTriggerModes(int frameMode, int lineMode) {
    return calls_.SetTriggerModes(board_, frameMode, lineMode, 0);
}

int CGrabber::SetExtTriggerInput(int input) { return calls_.SetExtTriggerInput(board_, 0, input); }

const char* CGrabber::GetHWRevision(int* major, int* minor) {
    return calls_.GetHWRevision(board_, major, minor);
}

int CGrabber::GetFirmwareRevision(int* a, int* b, int* c, int* d) {
    return calls_.GetFirmwareRevision(board_, a, b, c, d);
}
