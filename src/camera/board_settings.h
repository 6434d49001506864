// BoardSettings: the camera and settings side of one board. It owns the board's camera
// database, the requested and applied settings blocks and the selected and current
// camera records, and carries out the operations on them: selecting a camera, the
// camera change, applying settings, loading and saving context files, the camera
// features, the acquisition window and the script parameters. What needs the hardware
// (input stage, timing manager, frame buffers) it asks of a SettingsHardware, which the
// grabber provides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camera/camera_archive.h"
#include "camera/camera_record.h"
#include "camera/settings_block.h"
#include "kvvix716.h"

class FrameBuffer;

// The board steps that applying settings and selecting a camera need.
class SettingsHardware {
public:
    virtual ~SettingsHardware() = default;
    // Name of the FPGA configuration loaded on the board.
    virtual std::string LoadedFirmware() const = 0;
    // The input stage takes over the camera's signal flags, control registers and user
    // register fields.
    virtual void LoadCamera(const CameraRecord& camera) = 0;
    // The timing manager sets the requested block's pixel clock.
    virtual void SetPixelClock() = 0;
    // The timing manager takes over the requested block (pixel clock, timing, window,
    // trigger), comparing it with the applied block.
    virtual void ApplyTiming() = 0;
    // The buffer takes the channel's memory format (raises -12 or -37 when it does not fit).
    virtual void SetBufferFormat(FrameBuffer* buffer, const MemoryFormat& format) = 0;
    // State of the timing manager (setting 21 of kv_GetSetting).
    virtual int AcquisitionState() const { return 0; }
};

class BoardSettings {
public:
    // `database` is owned from now on; `hardware` is borrowed and must outlive this
    // object. `vendorId` selects the board's settings ("Trace", "ContextFile").
    BoardSettings(std::unique_ptr<CameraArchive> database, SettingsHardware* hardware,
                  uint32_t vendorId);
    ~BoardSettings();

    BoardSettings(const BoardSettings&) = delete;
    BoardSettings& operator=(const BoardSettings&) = delete;

    CameraArchive& Database() { return *database_; }
    SettingsBlock& Requested() { return requested_; }
    SettingsBlock& Applied() { return applied_; }
    const SettingsBlock& Requested() const { return requested_; }
    const SettingsBlock& Applied() const { return applied_; }
    const CameraRecord& Selected() const { return selected_; }
    const CameraRecord& Current() const { return current_; }
    bool CameraSelected() const { return cameraSelected_; }

    // kv_SelectCamera: the window takes channel 0's size, then ApplySettings. A camera
    // that is not in the database or needs other firmware raises -48 and leaves the
    // previous camera selected and in use.
    int SelectCamera(const char* name);
    // kv_GetSelectedCamera: 0, or -24 with the name cut to size - 1 characters.
    int GetSelectedCamera(char* name, int size) const;

    // Makes the requested block the applied one: the camera change when another camera
    // was selected or a context was loaded, then the timing manager and the buffer
    // formats. On a failure the applied block is restored and applied again, and the
    // first error passes on. Gives 0.
    int ApplySettings();

    // kv_InitContext: loads a context file into the requested block and selects its
    // camera (applied by the next ApplySettings). The file is read into a fresh block and
    // record that replace the previous ones only when the whole file was read and its
    // camera found, so a failure leaves the settings as they were. A missing file raises
    // the archive's code 2, a file that is not a context -16, an unknown camera -48.
    int InitContext(const char* path);

    // kv_WriteSetupFile: saves the requested block and the selected camera's name.
    // `createIfMissing` not 0 creates a missing file. An existing file is only ever
    // replaced by its rewritten form: one that cannot be read gives -15 and stays as it
    // is. Compressed unless the setting "ContextFile"/"WriteCompressed" is 0.
    int WriteSetupFile(const char* path, int createIfMissing);

    // kv_GetSetting for the settings the blocks and the camera hold; -1 for a setting
    // number it does not know. A per-channel setting with a channel outside 0..3 raises
    // -40.
    int GetSetting(uint8_t setting, int channel) const;

    // Window steps: 4 and 2, or the selected camera's AlignX and AlignY once a camera has
    // been selected.
    void AlignWindowOrigin(int* x, int* y, bool atLeastOneStep) const;
    void AlignWindowSize(int* x, int* y) const { AlignWindowOrigin(x, y, true); }
    // kv_SetAcqWindow: window in camera pixels; gives the result of ApplySettings.
    int SetAcqWindow(int x, int y, int width, int height);

    // kv_SetScriptPara / kv_GetScriptPara.
    int SetScriptPara(const int32_t* values, int count);
    int GetScriptPara(void* entries, int entrySize, int count) const;

    // 1 when the board can take the camera: its firmware is the loaded one, it needs no
    // data or sort modes of other boards and no Bayer decoding, and its minimum pixel
    // clock is at most 66 MHz.
    int CameraFitsBoard(const CameraRecord& camera) const;
    // kv_GetSupportedCamFeaturesEx (index -3 by name, -2 next, -1 first, else by index);
    // `supportedOnly` false lists every camera.
    int GetSupportedCamFeatures(int index, KV_CAM_FEATURES* features, int size,
                                bool supportedOnly = true);

private:
    void ChangeCamera();
    void ApplyBlock();

    std::unique_ptr<CameraArchive> database_;
    SettingsHardware* hardware_;
    uint32_t vendorId_;
    SettingsBlock requested_;
    SettingsBlock applied_;
    CameraRecord selected_;
    CameraRecord current_;
    bool cameraSelected_ = false;
    // Camera of the context file loaded last: its script parameters came with the file.
    std::string contextCamera_;
};

// Fills the 129-byte camera-features record from a camera record; `size` of 128 or less
// raises -24. Gives 129.
int FillCameraFeatures(KV_CAM_FEATURES* features, const CameraRecord& camera, int size);
