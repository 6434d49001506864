/*
 * Makes, attaches and frees the frame buffers of a grabber's channels. The frame manager holds the
 * buffers and finds them by number, while a channel's choice is written into ops.requested and
 * takes effect through the grabber's ApplySettings. NewMemBuffer makes a buffer and gives it to
 * channel 0, CreateMemBuffer makes one without attaching it, and AssignBuffer attaches or detaches
 * a given channel; InitHWChannelBuffers combines the last two for channels 1 to 3. Errors leave
 * through KV_RAISE.
 */
#include "acq/buffer_ops.h"

#include <algorithm>
#include <climits>
#include <map>

#include "acq/frame_buffer.h"
#include "acq/frame_manager.h"
#include "base/grabber_err.h"
#include "camera/memory_format.h"
#include "camera/settings_block.h"

namespace {
// A capacity of 3221225472 is recorded as 2147483647, where a plain cast would turn it negative.
int32_t ClampToInt(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// Channel `record` takes `buffer`: its number, capacity and a registration as its user.
void TakeBuffer(ChannelRecord& record, FrameBuffer& buffer) {
    record.BufferId = static_cast<int32_t>(buffer.Number());
    record.MaxSize = ClampToInt(buffer.Capacity());
    AttachChannel(record, &buffer);
}

// A divisor of 0 or 1 leaves the value alone; otherwise the division truncates, so 1025 by 2 gives
// 512.
int Divided(int value, int by) { return by > 1 ? value / by : value; }
}  // namespace

// *bufferNumber selects the work: nonzero attaches that existing buffer to channel 0, zero makes a
// new one and stores its number there.
uint64_t* NewMemBuffer(BufferOps& ops, uint64_t* frameAddresses, int width, int height,
                       int frameCount, int pitch, int* bufferNumber, int physical) {
    if (!bufferNumber) KV_RAISE(-24);
    width = Divided(width, ops.pixMultipl);
    pitch = Divided(pitch, ops.pixMultipl);
    ChannelRecord& channel0 = ops.requested.channels[0];

    // An existing buffer brings its own format, so the size, frame count and pitch arguments go
    // unused here.
    if (*bufferNumber != 0) {
        FrameBuffer* buffer = ops.frames.FindBuffer(*bufferNumber);
        TakeBuffer(channel0, *buffer);
        channel0.format = buffer->Format();
        ops.grabber.ApplySettings();
        return buffer->FrameAddresses();
    }

    ops.grabber.AlignWindowSize(&width, &height);
    MemoryFormat format = channel0.format;
    // Zero keeps channel 0's width, height or frame count, but the pitch is taken as given, zero
    // included.
    if (width != 0) format.SizeX = width;
    if (height != 0) format.SizeY = height;
    if (frameCount != 0) format.FrameCount = frameCount;
    format.StaticPitch = pitch;
    // Refused before anything is made, so a refusal leaves no buffer behind.
    CheckNewFormat(format);
    int64_t number = 0;
    uint64_t* addresses = ops.frames.CreateBuffer(ops.grabber.Handle(), frameAddresses, format,
                                                  &number, physical != 0);
    *bufferNumber = static_cast<int>(number);
    FrameBuffer* buffer = ops.frames.FindBuffer(number);

    int32_t frames = static_cast<int32_t>(buffer->FramesAllocated());
    // With 10 frames asked for and 7 allocated, frames becomes -7; the channel records 7, and the
    // sign leads to the branch that frees the buffer and raises -6.
    if (frames != format.FrameCount) frames = -frames;
    // The channel writes lines at the pitch the buffer was made with, or the application
    // would read its lines at another pitch than they were written.
    channel0.format.SizeX = format.SizeX;
    channel0.format.SizeY = format.SizeY;
    channel0.format.StaticPitch = format.StaticPitch;
    channel0.format.FrameCount = frames < 0 ? -frames : frames;
    if (frames < 0) {
        ops.grabber.FreeMemBuffer(static_cast<int>(number));
        KV_RAISE(-6);
    }
    SetBufferFormat(*buffer, channel0.format);
    TakeBuffer(channel0, *buffer);
    ops.grabber.ApplySettings();
    // The window gets the size the buffer was made with, at the requested start position.
    ops.grabber.SetWindow(ops.requested.StartX, ops.requested.StartY, format.SizeX, format.SizeY);
    return addresses;
}

// Leaves the channels and applied settings alone; the caller attaches the buffer later by its
// number. bufferNumber may be null, frameCount may not.
uint64_t* CreateMemBuffer(BufferOps& ops, uint64_t* frameAddresses, int width, int height,
                          const int* frameCount, int pitch, int formatCode, int acqFormat,
                          int* bufferNumber) {
    if (!frameCount) KV_RAISE(-24);
    if (ops.dig) {
        const MemoryFormat& c0 = ops.requested.channels[0].format;
        width = Divided(width, ops.pixMultipl);
        pitch = Divided(pitch, ops.pixMultipl);
        // With ops.dig set, channel 0 decides the format and the caller's two codes are dropped.
        // MemPixelSize 16 and PixelSize 12 give 0x40000000 + 0x1000 + 0xC = 0x4000100C.
        formatCode = 0x40000000 + (c0.MemPixelSize << 8) + c0.PixelSize;
        acqFormat = 0;
    }
    // The division above can reach zero: width 3 with pixMultipl 4 gives 0, raised to 1 here.
    width = std::max(width, 1);
    height = std::max(height, 1);
    ops.grabber.AlignWindowSize(&width, &height);
    MemoryFormat format;
    format.SizeX = width;
    format.SizeY = height;
    format.StaticPitch = pitch;
    format.FrameCount = *frameCount;
    format.StartPos = 0;
    format.AcqFormat = acqFormat;
    ApplyFormatCode(format, formatCode);
    CheckNewFormat(format);
    int64_t number = 0;
    uint64_t* addresses =
        ops.frames.CreateBuffer(ops.grabber.Handle(), frameAddresses, format, &number, false);
    const FrameBuffer* buffer = ops.frames.FindBuffer(number);
    if (static_cast<int64_t>(buffer->FramesAllocated()) != *frameCount) {
        ops.grabber.FreeMemBuffer(static_cast<int>(number));
        KV_RAISE(-6);
    }
    // Set only after the frame count check, so a short allocation leaves the caller's variable
    // unchanged.
    if (bufferNumber) *bufferNumber = static_cast<int>(number);
    return addresses;
}

// Number 0 detaches the channel, ignores the zoom factors and returns null. Otherwise the channel
// takes over the buffer's format as well as its number.
uint64_t* AssignBuffer(BufferOps& ops, int channel, int number, double zoomX, double zoomY) {
    if (channel < 0 || channel >= SettingsBlock::kChannelCount) KV_RAISE(-24);
    ChannelRecord& record = ops.requested.channels[static_cast<size_t>(channel)];
    FrameBuffer* buffer = nullptr;
    if (number != 0) {
        buffer = ops.frames.FindBuffer(number);
        TakeBuffer(record, *buffer);
        record.format = buffer->Format();
        record.ZoomX = zoomX;
        record.ZoomY = zoomY;
    } else {
        record.Detach();
    }
    ops.grabber.ApplySettings();
    return buffer ? buffer->FrameAddresses() : nullptr;
}

int FreeMemBuffer(BufferOps& ops, int number) {
    // Acquisition is stopped (mode 3) before the buffer goes, so that no frame is still being
    // written to it.
    ops.grabber.Acquire(3);
    ops.frames.RemoveBuffer(number);
    return 0;
}

int SetPackingMode(BufferOps& ops, int formatCode) {
    ApplyFormatCode(ops.requested.channels[0].format, formatCode);
    return ops.grabber.ApplySettings();
}

int SetAcqMemFormat(BufferOps& ops, uint8_t format) {
    // Accepts 0 to 5 and 16; 6, for example, raises -21.
    if (format >= 6 && format != 16) KV_RAISE(-21);
    ops.requested.channels[0].format.AcqFormat = format;
    return ops.grabber.ApplySettings();
}

uint64_t* InitHWChannel0(BufferOps& ops, bool contextLoaded, uint64_t* frameAddresses, int width,
                         int height, int frameCount, int pitch, int* bufferNumber) {
    if (!contextLoaded) KV_RAISE(-7);
    // Starting from 0 asks NewMemBuffer for a new buffer, whatever the caller's variable holds.
    int number = 0;
    uint64_t* addresses =
        ops.grabber.NewMemBuffer(frameAddresses, width, height, frameCount, pitch, &number, 0);
    if (bufferNumber) *bufferNumber = number;
    return addresses;
}

// On entry BufferId in channels 1 to 3 is a key for grouping, not yet the number of a buffer made
// here. Outside channel 0's group, keys 5, 5 and 7 make two buffers, the first shared by channels
// 1 and 2. Channels with no positive key or width are skipped.
void InitHWChannelBuffers(BufferOps& ops, int acqFormat, const bool (&sharesChannel0)[4]) {
    // Channels of channel 0's group fill channel 0's buffer, each from its own start:
    // a buffer of their own would give the group two buffers, which no script allows.
    const int32_t channel0 =
        ops.requested.channels[0].Buffer() ? ops.requested.channels[0].BufferId : 0;
    // A multiplier of 1 keeps CreateMemBuffer from dividing the widths and pitches taken from the
    // records.
    BufferOps memoryPixels = ops;
    memoryPixels.pixMultipl = 1;
    std::map<int32_t, int> made;  // buffer key -> buffer number
    for (int k = 1; k <= 3; ++k) {
        ChannelRecord& record = ops.requested.channels[static_cast<size_t>(k)];
        // Read before AssignBuffer, which replaces BufferId with the real buffer number.
        const int32_t key = record.BufferId;
        if (key <= 0 || record.format.SizeX <= 0) continue;
        if (sharesChannel0[k] && channel0 > 0) {
            ops.grabber.AssignBuffer(k, channel0, 1.0, 1.0);
            continue;
        }
        auto it = made.find(key);
        // The first channel with a key sets the buffer's format; later ones with that key adopt it
        // on assignment.
        if (it == made.end()) {
            MemoryFormat f = record.format;
            // Only an AcqFormat of 1 gives way to the caller's value; others stay as recorded.
            if (f.AcqFormat == 1) f.AcqFormat = acqFormat;
            int number = 0;
            const int frames = f.FrameCount;
            CreateMemBuffer(memoryPixels, nullptr, f.SizeX, f.SizeY, &frames, f.StaticPitch,
                            f.PackingMode, f.AcqFormat, &number);
            it = made.emplace(key, number).first;
        }
        ops.grabber.AssignBuffer(k, it->second, 1.0, 1.0);
    }
}

// Works on the process-wide frame manager without a BufferOps, and unlike FreeMemBuffer stops no
// acquisition first.
void FreeBufferByNumber(int number) { ProcessFrameManager().RemoveBuffer(number); }
