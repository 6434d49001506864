// The settings block: everything an application can set for a board. Each grabber holds
// a requested block (changed by the API functions and by loading a context file) and an
// applied block (what the hardware was last set to); applying turns the one into the
// other.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "camera/memory_format.h"

class FrameBuffer;

// A channel's registration as a user of its frame buffer, made by the frame-buffer side
// for one slot (ChannelRecord::BufferSlot): when the buffer goes away it sets the slot
// to null; destroying the link unregisters it. Each channel record owns its own link, so
// a registration is never shared or duplicated by copies of a settings block.
class ChannelLink {
public:
    virtual ~ChannelLink() = default;
    // A registration of its own for `slot`, with the same buffer.
    virtual std::unique_ptr<ChannelLink> Relink(FrameBuffer** slot) const = 0;
};

// One acquisition channel of a settings block.
class ChannelRecord {
public:
    ChannelRecord() = default;
    // A copy takes the buffer and registers itself with it through a link of its own.
    ChannelRecord(const ChannelRecord& other);
    ChannelRecord& operator=(const ChannelRecord& other);
    ~ChannelRecord();

    FrameBuffer* Buffer() const { return buffer_; }
    // The slot a link must clear when the buffer goes away.
    FrameBuffer** BufferSlot() { return &buffer_; }
    // Assigns `buffer`; `link` is its registration for BufferSlot() (may be null when
    // the caller keeps none).
    void Attach(FrameBuffer* buffer, std::unique_ptr<ChannelLink> link);
    // No buffer; the registration is dropped.
    void Detach();
    bool HasLink() const { return link_ != nullptr; }

    int32_t BufferId = 0;  // buffer number; -1 written to a context file when none
    int32_t MaxSize = 0;   // capacity of the buffer in bytes
    MemoryFormat format;
    double ZoomX = 1.0;
    double ZoomY = 1.0;

private:
    FrameBuffer* buffer_ = nullptr;
    std::unique_ptr<ChannelLink> link_;
};

struct SettingsBlock {
    static constexpr int kChannelCount = 16;
    static constexpr int kContextChannels = 4;  // channels a context file holds
    static constexpr int kScriptParameters = 6;
    static constexpr int kScriptParameterRoom = 24;

    SettingsBlock();

    int32_t sectionNumber = 0;  // appended to the section names of a context when not 0
    uint8_t flag = 1;
    uint8_t loaded = 1;  // set when a context was read; cleared once it has been applied
    std::array<ChannelRecord, kChannelCount> channels;

    // Acquisition window.
    int32_t StartX = 0;
    int32_t StartY = 0;
    int32_t SizeX = 640;
    int32_t SizeY = 240;

    // Values of the analog boards, kept so that context files stay interchangeable.
    int32_t CameraPort = 0;
    int32_t SyncPort = 4;  // trigger input
    int32_t MuxInput[4] = {0, 1, 2, 3};
    int32_t SyncLevel = 50;
    double AdcRefBot[4] = {0.0, 0.0, 0.0, 0.0};
    double AdcRefTop[4] = {0.7, 0.7, 0.7, 0.7};
    double Offset = 0.0;
    double Gain = 1.0;
    double Saturation = 1.0;  // key "Satuartion"
    double Hue = 0.0;
    double GammaCorr = 1.0;
    int32_t unnamed[2] = {0, 0};
    uint8_t inputLut[4][256];  // identity
    int32_t SyncGenEnable = 0;
    int32_t SyncGenVideoNorm = 0;
    int32_t SyncGenInterlace = 0;
    int32_t SyncGenOutputs = 0;

    // Low byte: frame trigger mode; next byte: line trigger mode.
    int32_t ExternalTrigger = 0;
    int32_t InvertExternalTrigger[4] = {0, 0, 0, 0};
    uint32_t PixelClock = 10000000;  // Hz
    uint32_t ExposureTime = 1000;    // µs
    uint32_t CycleTime = 0;          // µs
    int32_t ScrPara[kScriptParameterRoom] = {};
};
