// GrabberBase: what every board generation of this library shares. It holds the board's
// chips (PCI FPGA and application FPGA), its timing manager and its settings (camera
// database, requested and applied settings blocks), and implements the revision and
// identification-memory operations, the window, settings lookup and the common part of
// board set-up.
#pragma once

#include <cstdint>
#include <memory>

#include "board/grabber.h"

class BoardSettings;
class BoardTiming;
class BufferHost;
struct BufferOps;
class GrabberRevision;
class HardwareDescriptor7;
class PciChipDig;
class SlaveChip7;

class GrabberBase : public Grabber {
public:
    // Longest firmware file name, terminator included.
    static constexpr int kFirmwareNameSize = 260;

    // Takes the board's identity and windows from `info`, makes the board's revision record
    // "Grabber" and copies the firmware name (260 characters or more raise -102). Touches no
    // hardware.
    GrabberBase(int handle, const KV_BOARD_INFO& info, RevisionList* revisions,
                FrameManager* frameManager, const char* firmwareName);
    // Releases timing manager, chips, driver attachment, the board's buffers and settings.
    ~GrabberBase() override;

    int ApplySettings() override;
    void StopInterrupts() override;
    int InitContext(const char* contextFileName) override;
    // -7 before a context was loaded; otherwise channel 0's buffer through NewMemBuffer.
    uint64_t* InitHW(uint64_t* frameAddresses, int width, int height, int frameCount, int pitch,
                     int* bufferNumber) override;
    int SetWindow(int x, int y, int width, int height) override;
    // Buffer operations (acq/buffer_ops.h) on the process's frame manager.
    int SetPackingMode(int formatCode) override;
    uint64_t* NewMemBuffer(uint64_t* frameAddresses, int width, int height, int frameCount,
                           int pitch, int* bufferNumber, int physical) override;
    uint64_t* CreateMemBuffer(uint64_t* frameAddresses, int width, int height,
                              const int* frameCount, int pitch, int formatCode, int acqFormat,
                              int* bufferNumber) override;
    uint64_t* AssignBuffer(int channel, int bufferNumber, double zoomX, double zoomY, int a,
                           int b) override;
    int FreeMemBuffer(int bufferNumber) override;
    int SetAcqMemFormat(uint8_t format) override;
    int GetSetting(uint8_t setting, int channel) override;
    const char* GetHWRevision(int* major, int* minor) override;
    int GetFirmwareRevision(int* a, int* b, int* c, int* d) override;
    int ReadI2C(int address, int offset, void* buffer, int length) override;
    int WriteI2C(int address, int offset, const void* buffer, int length) override;
    int ReadRevisionInfo(int offset, void* buffer, int length) override;
    int GetInfoString(int kind, char* text, int size) override;
    int WriteRevisionInfo(int offset, const void* buffer, int length) override;
    int ReadUserRom(int offset, void* buffer, int length) override;
    int WriteUserRom(int offset, const void* buffer, int length) override;
    int SetChannelMode(int mode) override;
    // The common part: the board's revision record into the list, the application FPGA
    // enabled, the board attached in the driver.
    void SetupBoard() override;
    uint64_t ChannelRegisterAddress(int channel) override;
    void TraceHardwareState(int level) override;
    CameraLink7* SerialPort() override;

    bool Variant() const { return variant_; }
    const char* FirmwareName() const { return firmwareName_; }
    PciChipDig* Pci() const { return pci_.get(); }
    SlaveChip7* Slave() const { return slave_.get(); }
    BoardTiming* Timing() const { return timing_.get(); }
    BoardSettings* Settings() const { return settings_.get(); }
    HardwareDescriptor7* Descriptor() const { return descriptor_.get(); }
    bool ContextLoaded() const { return contextLoaded_; }

protected:
    // Bus address of the identification memory (the user ROM is at it with bit 1
    // inverted), or -1 when it does not answer.
    int IdentificationMemoryAddress();
    // Deletes timing manager, input stage and PCI FPGA chip in this order (idempotent).
    void ReleaseHardware() noexcept;
    BoardSettings& RequireSettings() const;
    // The buffer operations' view of this grabber. The digital boards divide widths and
    // pitches by the camera's PixMultipl and give new buffers channel 0's pixel format.
    BufferOps Buffers(BufferHost& host);
    virtual int BufferPixMultipl() const { return 1; }
    virtual bool BufferTakesChannel0Format() const { return false; }

    bool variant_ = false;
    bool irqEnabled_ = false;
    bool contextLoaded_ = false;
    bool attached_ = false;
    std::unique_ptr<GrabberRevision> boardRevision_;
    char firmwareName_[kFirmwareNameSize] = {};
    // Declared in the order opposite to their deletion.
    std::unique_ptr<BoardSettings> settings_;
    std::unique_ptr<HardwareDescriptor7> descriptor_;
    std::unique_ptr<PciChipDig> pci_;
    std::unique_ptr<SlaveChip7> slave_;
    std::unique_ptr<BoardTiming> timing_;
};
