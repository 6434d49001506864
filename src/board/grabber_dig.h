// GrabberDig: the digital (Camera Link) boards. It adds the board's revision list and the
// camera side: selecting cameras, context files, camera features, the camera-dependent
// window alignment, script parameters, named camera registers, the output lines, and the
// settings operations of the timing manager.
#pragma once

#include <memory>
#include <string>

#include "acq/board_timing.h"
#include "board/grabber_base.h"
#include "camera/board_settings.h"

struct CameraRecord;
struct CameraSignals;
class TimingManager;

class GrabberDig : public GrabberBase, private SettingsHardware, protected TimingBoard {
public:
    GrabberDig(int handle, const KV_BOARD_INFO& info, FrameManager* frameManager,
               const char* firmwareName);
    ~GrabberDig() override;

    // Steps of 4 and 2, or the selected camera's AlignX and AlignY.
    void AlignWindowOrigin(int* x, int* y, bool atLeastOneStep) override;
    int ApplySettings() override;
    int InitContext(const char* contextFileName) override;
    // Channel records 1 to 3 keyed for their buffers, channel 0's buffer, then buffers for
    // channels 1 to 3 that share a key.
    uint64_t* InitHW(uint64_t* frameAddresses, int width, int height, int frameCount, int pitch,
                     int* bufferNumber) override;
    int SelectCamera(const char* cameraName) override;
    int GetSelectedCamera(char* name, int size) override;
    int Acquire(uint8_t mode) override;
    int WaitFrameEnd() override;
    int WaitFrameStart() override;
    int WaitAcqEnd() override;
    int WaitFieldEnd() override;
    int TestFrame() override;
    int TestField() override;
    int TestAcq() override;
    int TestVSync() override;
    int TestFrameCount() override;
    int TestFrameCountEx(int channel) override;
    // Interrupt events: the timing manager's (acq/irq_events.h).
    void StopInterrupts() override;
    int SetIrqEvents(const int* eventHandles, const int* eventMasks, int count,
                     int unused) override;
    int ResetIrqEvents(void* a, int b, int c) override;
    int DisableIRQ(int unused) override;
    int EnableIRQ(int unused, int mask, int threadPriority, KV_IRQ_CALLBACK callback,
                  void* userData) override;
    int GetIRQEvent(int unused) override;
    // Group A takes the low bits; the lines from bit 8 on go to group B and must be among
    // the camera's "ModCtrOut" (else -24, after group A was written).
    int SetOutputs(int bits) override;
    int ResetOutputs(int bits) override;
    int WriteSetupFile(const char* fileName, int flag) override;
    int GetSupportedCamFeaturesEx(int index, KV_CAM_FEATURES* features, int size) override;
    int FillCameraFeatures(KV_CAM_FEATURES* record, const void* cameraRecord, int size) override;
    int SetAcqWindow(int x, int y, int width, int height) override;
    int SetScriptPara(const int32_t* values, int count) override;
    int GetScriptPara(void* entries, int entrySize, int count) override;
    int SetRegister(const char* name, int value, int flag) override;
    int SetPixelClock(int hz, int a, int b) override;
    int SetExposureTime(int microseconds, int a, int b) override;
    int SetCycleTime(int microseconds, int a, int b) override;
    // which 1: the requested value; otherwise what the hardware runs with.
    int GetPixelClock(int which, int a) override;
    int GetExposureTime(int which, int a) override;
    int GetCycleTime(int which, int a) override;
    int DigCameraFeatures(int index, void* features, int size) override;
    int SetTriggerModes(int frameMode, int lineMode, int a) override;
    int SetExtTriggerInput(int board, int ignored, int input) override;
    int SendSoftLineTrigger(int board, int a) override;
    int SendSoftFrameTrigger(int board, int a) override;
    int CameraFitsBoard(const void* cameraRecord) override;

protected:
    // Makes the board's settings on its camera database (board set-up).
    void MakeSettings(std::unique_ptr<CameraArchive> database);
    // Buffer widths and pitches count camera pixels, of which PixMultipl make one in
    // memory; buffers take channel 0's pixel format.
    int BufferPixMultipl() const override;
    bool BufferTakesChannel0Format() const override { return true; }

private:
    // SettingsHardware
    std::string LoadedFirmware() const override;
    void LoadCamera(const CameraRecord& camera) override;
    void SetPixelClock() override;
    void ApplyTiming() override;
    void SetBufferFormat(FrameBuffer* buffer, const MemoryFormat& format) override;
    int AcquisitionState() const override;

protected:
    // TimingBoard (Grabber7 hands itself to its timing manager)
    BoardSettings* TimingSettings() const override { return Settings(); }
    uint32_t WindowPhysical(int index) const override { return Window(index).physical; }
    uintptr_t WindowMapped(int index) const override { return Window(index).mapped; }
    EventGate& Gate() const override;

private:
    BoardTiming& RequireTiming() const;
    TimingManager& RequireTimingManager() const;
    // Group B part of an output request, checked against the camera's lines.
    int OutputLinesB(int bits) const;

    std::unique_ptr<RevisionList> revisionList_;
};

// What the input stage takes from a camera record.
CameraSignals InputStageSignals(const CameraRecord& camera);
