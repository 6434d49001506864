/*
 * Connects a digital board's public calls to three helpers: the settings object for the camera and
 * requested values, the timing manager for acquisition and interrupts, and the input stage for
 * output lines and named registers. Control also runs the other way: the settings object is handed
 * this board as its SettingsHardware and reaches the chips through those overrides. Setters for
 * clock, times and triggers write the requested block and then call ApplySettings. InitContext has
 * to load a file before InitHW can make buffers. Calls that cannot work without their helper
 * raise, while a few, such as StopInterrupts, quietly do nothing.
 */
#include "board/grabber_dig.h"

#include "acq/board_timing.h"
#include "acq/buffer_ops.h"
#include "acq/frame_buffer.h"
#include "acq/irq_events.h"
#include "acq/slave_chip.h"
#include "acq/timing_manager.h"
#include "acq/xilinx_dma_channel.h"
#include "base/grabber_err.h"
#include "board/grabber_list.h"
#include "camera/camera_record.h"
#include "hw/pci_chip.h"
#include "hw/revision.h"

namespace {
constexpr int kChannelBufferKeyBase = 4096;
constexpr int kMaxTriggerInput = 6;

// Going through a 64-bit integer avoids converting a double beyond the int range directly, which
// the language leaves undefined. The fraction is cut, not rounded: 39999999.9 gives 39999999.
int TimingValue(double value) { return static_cast<int>(static_cast<int64_t>(value)); }
}  // namespace

CameraSignals InputStageSignals(const CameraRecord& c) {
    CameraSignals s;
    s.fFrEnActHigh = c.fFrEnActHigh;
    s.fLnEnActHigh = c.fLnEnActHigh;
    s.fEnActiveArea = c.fEnActiveArea;
    s.fEnDataValid = c.fEnDataValid;
    s.SigStd = c.SigStd;
    s.CCxSel = c.CCxSel;
    s.ClockShift = c.ClockShift;
    s.fEnExpose = c.fEnExpose;
    s.fEnPrin = c.fEnPrin;
    s.fEnTrigout = c.fEnTrigout;
    s.TriginOpt = c.TriginOpt;
    s.TiginTTL = c.TiginTTL;
    s.ContrMode = c.ContrMode;
    s.TriginSelect = c.TriginSelect;
    s.fTriggerActiveHigh = c.fTriggerActiveHigh;
    s.fPrinActiveHigh = c.fPrinActiveHigh;
    s.fExpActiveHigh = c.fExpActiveHigh;
    s.TimeBaseSelect = c.TimeBaseSelect;
    s.ContrOut = c.ContrOut;
    s.fLineScan = c.fLineScan;
    s.fEnNrOfLines = c.fEnNrOfLines;
    // The loop runs over the target's array, so the camera record must hold at least as many user
    // registers. A further camera field reaches the input stage only if it is copied in this
    // function too, since LoadCamera passes on nothing else.
    for (size_t i = 0; i < s.userRegisters.size(); ++i) {
        const UserRegister& from = c.userRegisters[i];
        UserRegisterSpec& to = s.userRegisters[i];
        to.name = from.name;
        to.number = from.number;
        to.highBit = from.highBit;
        to.lowBit = from.lowBit;
        to.defaultValue = from.defaultValue;
    }
    return s;
}

GrabberDig::GrabberDig(int handle, const KV_BOARD_INFO& info, FrameManager* frameManager,
                       const char* firmwareName)
    : GrabberBase(handle, info, nullptr, frameManager, firmwareName),
      revisionList_(std::make_unique<RevisionList>()) {
    // The list is a member of this class and does not exist yet while the base constructor runs,
    // so the base is given null and the pointer is filled in here.
    revisions_ = revisionList_.get();
}

// Members of this class are destroyed before the base destructor runs, so the release there would
// come after revisionList_ is gone. When the base repeats the call it finds null pointers and does
// nothing.
GrabberDig::~GrabberDig() {
    // The chips use the revision list; they go first.
    ReleaseHardware();
}

void GrabberDig::MakeSettings(std::unique_ptr<CameraArchive> database) {
    // SettingsHardware is a private base, so the conversion has to be made inside the class;
    // make_unique could not do it from a GrabberDig pointer.
    SettingsHardware* hardware = this;
    settings_ = std::make_unique<BoardSettings>(std::move(database), hardware, vendorId_);
}

// ---- SettingsHardware ----------------------------------------------------------------

std::string GrabberDig::LoadedFirmware() const {
    return pci_ ? std::string(pci_->LoadedFirmwareName()) : std::string();
}

void GrabberDig::LoadCamera(const CameraRecord& camera) {
    if (!slave_) KV_RAISE_MSG(0, "board not set up");
    slave_->SetCamera(InputStageSignals(camera));
}

// Part of SettingsHardware, not to be confused with the public three-argument overload, which
// stores a requested clock and applies it. Without a timing manager this does nothing, whereas
// LoadCamera raises without an input stage.
void GrabberDig::SetPixelClock() {
    if (timing_) timing_->SetPixelClock();
}

void GrabberDig::ApplyTiming() {
    if (timing_) timing_->Apply();
}

void GrabberDig::SetBufferFormat(FrameBuffer* buffer, const MemoryFormat& format) {
    // The leading :: is needed because the member of the same name hides the free function.
    if (buffer) ::SetBufferFormat(*buffer, format);
}

int GrabberDig::AcquisitionState() const { return timing_ ? timing_->GetState() : 0; }

BoardTiming& GrabberDig::RequireTiming() const {
    if (!timing_) KV_NOT_IMPLEMENTED();
    return *timing_;
}

TimingManager& GrabberDig::RequireTimingManager() const {
    // The cast gives null both for a missing timing manager and for a BoardTiming of another kind,
    // so either case raises as not implemented.
    auto* t = dynamic_cast<TimingManager*>(timing_.get());
    if (!t) KV_NOT_IMPLEMENTED();
    return *t;
}

// ---- window and settings -------------------------------------------------------------

void GrabberDig::AlignWindowOrigin(int* x, int* y, bool atLeastOneStep) {
    if (settings_)
        settings_->AlignWindowOrigin(x, y, atLeastOneStep);
    else
        GrabberBase::AlignWindowOrigin(x, y, atLeastOneStep);
}

// Replaces the base version, so SetWindow in the base also ends up here through the virtual call.
int GrabberDig::ApplySettings() { return RequireSettings().ApplySettings(); }

int GrabberDig::InitContext(const char* contextFileName) {
    // An empty name counts as success but leaves contextLoaded_ alone, so it does not unlock
    // InitHW. A load that raises does not set the flag either.
    if (!contextFileName || !*contextFileName) return 0;
    RequireSettings().InitContext(contextFileName);
    contextLoaded_ = true;
    return 0;
}

uint64_t* GrabberDig::InitHW(uint64_t* frameAddresses, int width, int height, int frameCount,
                             int pitch, int* bufferNumber) {
    BoardSettings& s = RequireSettings();
    SettingsBlock& block = s.Requested();
    const CameraRecord& camera = s.Selected();
    // Channels of one buffer group share a buffer; the key names the group.
    bool sharesChannel0[4] = {};
    for (int k = 1; k <= 3; ++k) {
        int group = 0;
        if (!camera.ChannelGroup(k, &group, nullptr)) continue;
        // With group 2 the key is 4096 + 2 = 4098, the same for each channel of that group. Group
        // 0 means sharing with channel 0: if its BufferId is 5, the key is 4101 and the channel is
        // flagged. A channel without a group is skipped and keeps its BufferId.
        block.channels[k].BufferId = group > 0 ? kChannelBufferKeyBase + group
                                               : kChannelBufferKeyBase + block.channels[0].BufferId;
        sharesChannel0[k] = group == 0;
    }

    // The base call makes channel 0's buffer and raises -7 without a context; the keys above are
    // already in the requested block by then. The other channels' buffers follow from the same
    // block.
    uint64_t* addresses =
        GrabberBase::InitHW(frameAddresses, width, height, frameCount, pitch, bufferNumber);

    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    InitHWChannelBuffers(ops, 0, sharesChannel0);
    return addresses;
}

int GrabberDig::SelectCamera(const char* cameraName) {
    return RequireSettings().SelectCamera(cameraName);
}

int GrabberDig::GetSelectedCamera(char* name, int size) {
    return RequireSettings().GetSelectedCamera(name, size);
}

int GrabberDig::WriteSetupFile(const char* fileName, int flag) {
    return RequireSettings().WriteSetupFile(fileName, flag);
}

// ---- acquisition ---------------------------------------------------------------------

int GrabberDig::Acquire(uint8_t mode) {
    if (!timing_) {
        // Nothing can run without a timing manager, so there is nothing to stop.
        if (mode == 3) return 0;
        KV_NOT_IMPLEMENTED();
    }
    if (mode != 3) {
        // The data mode is worked out from the camera's pixel size before anything is written or
        // started, so an unsupported combination raises with the hardware untouched. In state 1
        // the mode field is left as it is. slave_ must exist whenever timing_ does;
        // ReleaseHardware keeps to this by dropping timing_ first.
        const int dataMode = timing_->DataMode(RequireSettings().Selected().PixelSize);
        if (dataMode < 0) KV_RAISE_MSG(-24, "no data mode for the camera and channels");
        if (timing_->GetState() != 1)
            slave_->DataModeField().Write(static_cast<uint32_t>(dataMode), 1);
    }
    timing_->Acquire(mode);
    return 0;
}

int GrabberDig::WaitAcqEnd() {
    // The wait lets go of the board's gate while it sleeps: frame-end events are read and
    // called back as they come, not merged until the wait ends.
    RequireTiming().WaitAcqEnd(GateReleasingPause(Handle()));
    return 0;
}

int GrabberDig::TestAcq() { return RequireTiming().IsAcquiring(); }

// Frame and field waits and tests belong to older boards; these use WaitAcqEnd and
// interrupt events instead.
int GrabberDig::WaitFrameEnd() { KV_NOT_IMPLEMENTED(); }
int GrabberDig::WaitFrameStart() { KV_NOT_IMPLEMENTED(); }
int GrabberDig::WaitFieldEnd() { KV_NOT_IMPLEMENTED(); }
int GrabberDig::TestFrame() { KV_NOT_IMPLEMENTED(); }
int GrabberDig::TestField() { KV_NOT_IMPLEMENTED(); }

namespace {
// A channel's frame counter, halved for field acquisition.
uint32_t ChannelFrames(TimingManager& t, int channel) {
    XilinxDmaChannel* d = t.Channel(channel);
    FrameBuffer* b = t.ChannelBuffer(channel);
    uint32_t n = d ? d->ReadFrameCounter() : 0;
    // The low bit of AcqFormat marks field acquisition. Integer division drops an unfinished
    // frame: a counter of 7 fields gives 3 frames.
    if (b && (b->Format().AcqFormat & 1)) n /= 2;
    return n;
}
}  // namespace

int GrabberDig::TestFrameCount() {
    TimingManager& t = RequireTimingManager();
    uint32_t counters[TimingManager::kMaxChannels] = {};
    bool has[TimingManager::kMaxChannels] = {};
    // The count must not exceed kMaxChannels, the size of both arrays. A channel's flag tells a
    // zero count from a channel that has no buffer.
    const int n = t.ChannelCount();
    for (int c = 0; c < n; ++c) {
        counters[c] = ChannelFrames(t, c);
        has[c] = t.ChannelBuffer(c) != nullptr;
    }
    return ComposeFrameCount(counters, has, n, slave_->SyncCount());
}

int GrabberDig::TestFrameCountEx(int channel) {
    TimingManager& t = RequireTimingManager();
    // The range is tested before the buffer lookup, so ChannelBuffer is not asked for a channel
    // outside the count.
    if (channel < 0 || channel >= t.ChannelCount() || !t.ChannelBuffer(channel)) KV_RAISE(-24);
    // Clearing the top bit keeps the result from looking like a negative error code: 0x80000005
    // comes back as 5.
    return static_cast<int>(ChannelFrames(t, channel) & 0x7FFFFFFF);
}

void GrabberDig::StopInterrupts() {
    // Tests the cast itself and does not use RequireTimingManager, so stopping is harmless on a
    // board that has no timing manager, where the other interrupt calls raise.
    if (auto* t = dynamic_cast<TimingManager*>(timing_.get())) t->Irq().StopInterrupts();
}

int GrabberDig::SetIrqEvents(const int* eventHandles, const int* eventMasks, int count, int) {
    return RequireTimingManager().Irq().SetIrqEvents(eventHandles, eventMasks, count);
}

int GrabberDig::ResetIrqEvents(void*, int, int) {
    return RequireTimingManager().Irq().ResetIrqEvents();
}

int GrabberDig::DisableIRQ(int) { return RequireTimingManager().Irq().DisableIRQ(); }

int GrabberDig::EnableIRQ(int, int mask, int threadPriority, KV_IRQ_CALLBACK callback,
                          void* userData) {
    return RequireTimingManager().Irq().EnableIRQ(mask, threadPriority, callback, userData);
}

int GrabberDig::GetIRQEvent(int) { return RequireTimingManager().Irq().GetIRQEvent(); }
int GrabberDig::TestVSync() { KV_NOT_IMPLEMENTED(); }

// ---- outputs -------------------------------------------------------------------------

int GrabberDig::OutputLinesB(int bits) const {
    // ModCtrOut is a bit mask of permitted lines. For bits 0x300 the lines are 3; with a mask of 1
    // the leftover is 2, so the request raises.
    const int lines = bits >> 8;
    const int allowed = RequireSettings().Selected().ModCtrOut;
    if ((lines & ~allowed) != 0) RaiseGrabberErr(-24, "grabber_dig", __LINE__, nullptr);
    return lines;
}

int GrabberDig::SetOutputs(int bits) {
    if (!slave_) KV_RAISE_MSG(0, "board not set up");
    LongLogReg& a = slave_->OutputsA();
    // Read, merge and write, so outputs set earlier stay on. Bits 0x105 set 0x005 in group A, as
    // 0xF00 is masked out, and line value 1 in group B.
    a.Write(a.Read(kReadRefresh) | static_cast<uint32_t>(bits & ~0xF00), 1);
    const int lines = OutputLinesB(bits);
    LongLogReg& b = slave_->OutputsB();
    b.Write(b.Read(kReadRefresh) | static_cast<uint32_t>(lines), 1);
    return 0;
}

int GrabberDig::ResetOutputs(int bits) {
    if (!slave_) KV_RAISE_MSG(0, "board not set up");
    LongLogReg& a = slave_->OutputsA();
    // Clears the named bits and keeps the rest: with group A at 0x07, bits 0x105 leave 0x02.
    a.Write(a.Read(kReadRefresh) & ~static_cast<uint32_t>(bits & ~0xF00), 1);
    const int lines = OutputLinesB(bits);
    LongLogReg& b = slave_->OutputsB();
    b.Write(b.Read(kReadRefresh) & ~static_cast<uint32_t>(lines), 1);
    return 0;
}

// ---- camera features, window, script parameters, named registers --------------------

int GrabberDig::GetSupportedCamFeaturesEx(int index, KV_CAM_FEATURES* features, int size) {
    return RequireSettings().GetSupportedCamFeatures(index, features, size, true);
}

int GrabberDig::DigCameraFeatures(int index, void* features, int size) {
    return RequireSettings().GetSupportedCamFeatures(index, static_cast<KV_CAM_FEATURES*>(features),
                                                     size, false);
}

int GrabberDig::FillCameraFeatures(KV_CAM_FEATURES* record, const void* cameraRecord, int size) {
    if (!cameraRecord) KV_RAISE(-24);
    // The caller's pointer must really be a CameraRecord, as the cast cannot check it. No settings
    // are needed, so this also works before set-up.
    return ::FillCameraFeatures(record, *static_cast<const CameraRecord*>(cameraRecord), size);
}

int GrabberDig::BufferPixMultipl() const {
    const int p = settings_ ? settings_->Selected().PixMultipl : 1;
    // Buffer widths and pitches are divided by this value, so a camera entry of 0 or less counts
    // as 1.
    return p < 1 ? 1 : p;
}

int GrabberDig::CameraFitsBoard(const void* cameraRecord) {
    if (!cameraRecord) KV_RAISE(-24);
    return RequireSettings().CameraFitsBoard(*static_cast<const CameraRecord*>(cameraRecord));
}

int GrabberDig::SetAcqWindow(int x, int y, int width, int height) {
    return RequireSettings().SetAcqWindow(x, y, width, height);
}

int GrabberDig::SetScriptPara(const int32_t* values, int count) {
    return RequireSettings().SetScriptPara(values, count);
}

int GrabberDig::GetScriptPara(void* entries, int entrySize, int count) {
    return RequireSettings().GetScriptPara(entries, entrySize, count);
}

int GrabberDig::SetRegister(const char* name, int value, int flag) {
    if (!slave_) KV_RAISE_MSG(0, "board not set up");
    slave_->UserRegisters().Find(name).Write(static_cast<uint32_t>(value), flag);
    return 0;
}

// ---- timing settings -----------------------------------------------------------------

int GrabberDig::SetPixelClock(int hz, int, int) {
    // The request is stored before it is applied, and nothing here puts the old value back if
    // applying raises.
    RequireSettings().Requested().PixelClock = static_cast<uint32_t>(hz);
    return ApplySettings();
}

int GrabberDig::SetExposureTime(int microseconds, int, int) {
    RequireSettings().Requested().ExposureTime = static_cast<uint32_t>(microseconds);
    return ApplySettings();
}

int GrabberDig::SetCycleTime(int microseconds, int, int) {
    RequireSettings().Requested().CycleTime = static_cast<uint32_t>(microseconds);
    return ApplySettings();
}

int GrabberDig::GetPixelClock(int which, int) {
    // The requested value needs no timing manager; the actual one does and raises without it.
    if (which == 1) return static_cast<int>(RequireSettings().Requested().PixelClock);
    return TimingValue(RequireTiming().ActualPixelClock());
}

int GrabberDig::GetExposureTime(int which, int) {
    if (which == 1) return static_cast<int>(RequireSettings().Requested().ExposureTime);
    return TimingValue(RequireTiming().ActualExposureTime());
}

int GrabberDig::GetCycleTime(int which, int) {
    if (which == 1) return static_cast<int>(RequireSettings().Requested().CycleTime);
    return TimingValue(RequireTiming().ActualCycleTime());
}

int GrabberDig::SetTriggerModes(int frameMode, int lineMode, int) {
    if (frameMode < 1 || frameMode > 3 || lineMode < 1 || lineMode > 3) KV_RAISE(-24);
    // Both modes share one value, line mode in the second byte: frame mode 3 with line mode 2 is
    // stored as 0x203. The check above keeps either from spilling into the other.
    RequireSettings().Requested().ExternalTrigger = (lineMode << 8) | frameMode;
    return ApplySettings();
}

int GrabberDig::SetExtTriggerInput(int, int, int input) {
    // Inputs 0 to 6 are accepted; the check comes first so a refused value does not reach the
    // requested block.
    if (input < 0 || input > kMaxTriggerInput) KV_RAISE(-24);
    RequireSettings().Requested().SyncPort = input;
    return ApplySettings();
}

int GrabberDig::SendSoftLineTrigger(int, int) { return 0; }
int GrabberDig::SendSoftFrameTrigger(int, int) { return 0; }

// The gate is found by board handle, the same key WaitAcqEnd uses for its pause, so both refer to
// the same board.
EventGate& GrabberDig::Gate() const { return BoardGateOf(Handle()); }
