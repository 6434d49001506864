// The grabber's buffer operations (NewMemBuffer, CreateMemBuffer, AssignBuffer,
// FreeMemBuffer, SetPackingMode, SetAcqMemFormat and the buffer half of InitHW) on the
// pieces of a grabber they need. GrabberBase and GrabberDig implement their slots with
// these; the operations reach the rest of the grabber through its virtual slots
// (ApplySettings, AlignWindowSize, SetWindow, Acquire, FreeMemBuffer, NewMemBuffer,
// CreateMemBuffer, AssignBuffer), so overrides of those apply.
#pragma once

#include <cstdint>

class FrameManager;
struct SettingsBlock;

// The grabber slots the buffer operations call.
class BufferHost {
public:
    virtual ~BufferHost() = default;
    virtual int Handle() const = 0;
    virtual void AlignWindowSize(int* x, int* y) = 0;
    virtual int ApplySettings() = 0;
    virtual int SetWindow(int x, int y, int width, int height) = 0;
    virtual int Acquire(uint8_t mode) = 0;
    virtual int FreeMemBuffer(int number) = 0;
    virtual uint64_t* NewMemBuffer(uint64_t* frameAddresses, int width, int height, int frameCount,
                                   int pitch, int* bufferNumber, int physical) = 0;
    virtual uint64_t* CreateMemBuffer(uint64_t* frameAddresses, int width, int height,
                                      const int* frameCount, int pitch, int formatCode,
                                      int acqFormat, int* bufferNumber) = 0;
    virtual uint64_t* AssignBuffer(int channel, int number, double zoomX, double zoomY) = 0;
};

// A BufferHost over any grabber class with those slots (Grabber: `BufferHostOf<Grabber>
// host(*this);`), so this layer needs no grabber header.
template <typename G>
class BufferHostOf final : public BufferHost {
public:
    explicit BufferHostOf(G& grabber) : g_(grabber) {}
    int Handle() const override { return g_.Handle(); }
    void AlignWindowSize(int* x, int* y) override { g_.AlignWindowSize(x, y); }
    int ApplySettings() override { return g_.ApplySettings(); }
    int SetWindow(int x, int y, int w, int h) override { return g_.SetWindow(x, y, w, h); }
    int Acquire(uint8_t mode) override { return g_.Acquire(mode); }
    int FreeMemBuffer(int number) override { return g_.FreeMemBuffer(number); }
    uint64_t* NewMemBuffer(uint64_t* a, int w, int h, int n, int pitch, int* number,
                           int physical) override {
        return g_.NewMemBuffer(a, w, h, n, pitch, number, physical);
    }
    uint64_t* CreateMemBuffer(uint64_t* a, int w, int h, const int* n, int pitch, int code,
                              int acqFormat, int* number) override {
        return g_.CreateMemBuffer(a, w, h, n, pitch, code, acqFormat, number);
    }
    uint64_t* AssignBuffer(int channel, int number, double zx, double zy) override {
        return g_.AssignBuffer(channel, number, zx, zy, 0, 0);
    }

private:
    G& g_;
};

struct BufferOps {
    BufferHost& grabber;
    FrameManager& frames;
    SettingsBlock& requested;  // the grabber's requested settings block
    // GrabberDig: the selected camera's PixMultipl, which divides widths and pitches, and
    // the rule that buffers take channel 0's pixel format. GrabberBase: 1 and false.
    int pixMultipl = 1;
    bool dig = false;
};

// Slot 27 (kv_NewMemBuffer with physical 0, kv_NewPhysMemBuffer with 1): makes or reuses
// the buffer of channel 0. A buffer number other than 0 in `*bufferNumber` reuses that
// buffer (-29 when there is none); otherwise a new buffer is made and its number written
// back. Gives the buffer's frame-address array.
uint64_t* NewMemBuffer(BufferOps& ops, uint64_t* frameAddresses, int width, int height,
                       int frameCount, int pitch, int* bufferNumber, int physical);
// Slot 29: a buffer assigned to no channel. `frameCount` is read only (null: -24).
uint64_t* CreateMemBuffer(BufferOps& ops, uint64_t* frameAddresses, int width, int height,
                          const int* frameCount, int pitch, int formatCode, int acqFormat,
                          int* bufferNumber);
// Slot 30: `channel` 0..15 (else -24) gets buffer `number` (0 detaches), then
// ApplySettings. Gives the buffer's frame-address array, or null after a detach.
uint64_t* AssignBuffer(BufferOps& ops, int channel, int number, double zoomX, double zoomY);
// Slot 31: stops acquisition on the board, then removes the buffer (-19 when unknown).
int FreeMemBuffer(BufferOps& ops, int number);
// Slot 24: the format code (-24 when unknown) becomes channel 0's pixel format.
int SetPackingMode(BufferOps& ops, int formatCode);
// Slot 33: 0..5 or 16 (else -21) becomes channel 0's AcqFormat.
int SetAcqMemFormat(BufferOps& ops, uint8_t format);

// InitHW, GrabberBase part: raises -7 before a context was loaded (`contextLoaded` false),
// else makes channel 0's buffer through the grabber's NewMemBuffer with the caller's
// parameters and gives its frame-address array.
uint64_t* InitHWChannel0(BufferOps& ops, bool contextLoaded, uint64_t* frameAddresses, int width,
                         int height, int frameCount, int pitch, int* bufferNumber);
// InitHW, GrabberDig part after channel 0's buffer: every channel 1..3 with a width above 0
// and a buffer key ("BufferId") above 0 is assigned (at scale 1 by 1) the buffer of its key:
// channel 0's buffer for a channel of channel 0's group (`sharesChannel0[k]`), else one
// made for the key from the channel's memory format (an AcqFormat of 1 replaced by
// `acqFormat`) when the channel is the first of its key. The format's width is in memory
// pixels already and is not divided by PixMultipl again.
void InitHWChannelBuffers(BufferOps& ops, int acqFormat, const bool (&sharesChannel0)[4]);

// kv_FreeMemBuffer: removes the buffer from the process's frame manager, which stops
// acquisition only on a board whose channel still uses it.
void FreeBufferByNumber(int number);
