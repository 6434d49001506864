/*
 * Does the work the boards have in common, from recording a board's identity to reading its
 * memories. Construction notes identity and firmware name; SetupBoard then registers and attaches
 * the board, and needs the PCI FPGA chip in place by then. Operations that depend on set-up check
 * their chip or settings pointer and raise while it is null. SetWindow edits the requested
 * settings block and then applies it. Buffer calls build a host and a BufferOps on the stack and
 * forward to the free function of the same name. Memory calls look up the device's address, then
 * go through ReadI2C or WriteI2C.
 */
#include "board/grabber_base.h"

#include <cstring>
#include <new>

#include "acq/board_timing.h"
#include "acq/buffer_ops.h"
#include "acq/frame_manager.h"
#include "acq/hardware_descriptor.h"
#include "acq/slave_chip.h"
#include "acq/xilinx_dma_channel.h"
#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "board/discovery.h"
#include "camera/board_settings.h"
#include "driver/drv_functions.h"
#include "driver/mmio.h"
#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "hw/pci_chip.h"
#include "hw/pci_fpga_regs.h"
#include "hw/revision.h"
#include "hw/xilinx_i2c.h"

namespace {
constexpr int kI2cMemoryBytes = 256;
constexpr uint32_t kI2cWriteWait_ms = 10;  // an EEPROM's write cycle
constexpr int kUserRomAddressBit = 0x02;
constexpr char kHardwareText[] = "Framegrabber";

void CheckI2cRange(int offset, const void* buffer, int length) {
    // Subtracting the length from 256, not adding it to the offset, keeps huge arguments from
    // overflowing. Offset 250 with length 6 passes (250 is not above 250); with length 7 it raises
    // -24 (250 is above 249).
    if (offset < 0 || length < 0 || offset > kI2cMemoryBytes - length) KV_RAISE(-24);
    if (length > 0 && !buffer) KV_RAISE(-24);
}
}  // namespace

GrabberBase::GrabberBase(int handle, const KV_BOARD_INFO& info, RevisionList* revisions,
                         FrameManager* frameManager, const char* firmwareName)
    : Grabber(handle, revisions, frameManager) {
    FillFromBoardInfo(info);
    revision_[0] = static_cast<char>(info.revision1);
    revision_[1] = static_cast<char>(info.revision2);
    // The source field may fill its array without a terminator; the zeroed extra byte ends the
    // string in that case.
    char identifier[sizeof info.identifier + 1] = {};
    std::memcpy(identifier, info.identifier, sizeof info.identifier);
    boardRevision_ = std::make_unique<GrabberRevision>(identifier, revision_[0], revision_[1]);
    const char* name = firmwareName ? firmwareName : "";
    // Has to precede the copy, as strcpy has no bound: 259 characters plus the terminator just
    // fill firmwareName_.
    if (std::strlen(name) >= kFirmwareNameSize) KV_RAISE_MSG(-102, "firmware file name too long");
    std::strcpy(firmwareName_, name);
}

// The chips go while the board is still attached; the detach follows if SetupBoard got as far as
// setting attached_. Buffers leave the frame manager before the settings are deleted.
GrabberBase::~GrabberBase() {
    ReleaseHardware();
    if (attached_ && vendorId_ != kUnknown) (void)Attach(false);
    (Frames() ? *Frames() : ProcessFrameManager()).RemoveBoardBuffers(handle_);
    settings_.reset();
    descriptor_.reset();
}

void GrabberBase::ReleaseHardware() noexcept {
    timing_.reset();
    slave_.reset();
    pci_.reset();
}

BoardSettings& GrabberBase::RequireSettings() const {
    if (!settings_) KV_RAISE_MSG(0, "board not set up");
    return *settings_;
}

int GrabberBase::ApplySettings() {
    BoardSettings& s = RequireSettings();
    // The applied block is overwritten after the timing manager has taken the settings, so an
    // Apply that raises leaves it as it was. Without a timing manager the copy is still made.
    if (timing_) timing_->Apply();
    s.Applied() = s.Requested();
    return 0;
}

void GrabberBase::StopInterrupts() {
    if (irqEnabled_) DisableIRQ(0);
}

// Loads nothing and leaves contextLoaded_ alone, so InitHW keeps raising -7 unless a derived class
// overrides this and sets the flag.
int GrabberBase::InitContext(const char*) { return 0; }

uint64_t* GrabberBase::InitHW(uint64_t* frameAddresses, int width, int height, int frameCount,
                              int pitch, int* bufferNumber) {
    if (!contextLoaded_) KV_RAISE_MSG(-7, "no context loaded");
    return NewMemBuffer(frameAddresses, width, height, frameCount, pitch, bufferNumber, 0);
}

int GrabberBase::SetWindow(int x, int y, int width, int height) {
    BoardSettings& s = RequireSettings();
    AlignWindowOrigin(&x, &y, false);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    AlignWindowSize(&width, &height);
    AlignWindowSize(&width, &height);
    SettingsBlock& b = s.Requested();
    // Field formats store the window in lines of one field. The halving follows the alignment,
    // which works on whole-frame lines: an aligned y of 100 and height of 480 are stored as 50 and
    // 240.
    if (IsFieldFormat(b.channels[0].format.AcqFormat)) {
        height /= 2;
        y /= 2;
    }
    b.StartX = x;
    b.StartY = y;
    b.SizeX = width;
    b.SizeY = height;
    return ApplySettings();
}

BufferOps GrabberBase::Buffers(BufferHost& host) {
    // A grabber made without a frame manager falls back to the process-wide one, the same choice
    // the destructor makes when it removes the board's buffers. The host must outlive the returned
    // object, so callers have to declare it first.
    FrameManager& frames = Frames() ? *Frames() : ProcessFrameManager();
    return BufferOps{host, frames, RequireSettings().Requested(), BufferPixMultipl(),
                     BufferTakesChannel0Format()};
}

int GrabberBase::SetPackingMode(int formatCode) {
    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    return ::SetPackingMode(ops, formatCode);
}

uint64_t* GrabberBase::NewMemBuffer(uint64_t* frameAddresses, int width, int height, int frameCount,
                                    int pitch, int* bufferNumber, int physical) {
    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    return ::NewMemBuffer(ops, frameAddresses, width, height, frameCount, pitch, bufferNumber,
                          physical);
}

uint64_t* GrabberBase::CreateMemBuffer(uint64_t* frameAddresses, int width, int height,
                                       const int* frameCount, int pitch, int formatCode,
                                       int acqFormat, int* bufferNumber) {
    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    return ::CreateMemBuffer(ops, frameAddresses, width, height, frameCount, pitch, formatCode,
                             acqFormat, bufferNumber);
}

uint64_t* GrabberBase::AssignBuffer(int channel, int bufferNumber, double zoomX, double zoomY, int,
                                    int) {
    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    return ::AssignBuffer(ops, channel, bufferNumber, zoomX, zoomY);
}

int GrabberBase::FreeMemBuffer(int bufferNumber) {
    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    return ::FreeMemBuffer(ops, bufferNumber);
}

int GrabberBase::SetAcqMemFormat(uint8_t format) {
    BufferHostOf<Grabber> host(*this);
    BufferOps ops = Buffers(host);
    return ::SetAcqMemFormat(ops, format);
}

int GrabberBase::GetSetting(uint8_t setting, int channel) {
    return RequireSettings().GetSetting(setting, channel);
}

const char* GrabberBase::GetHWRevision(int* major, int* minor) {
    // Characters become numbers counted from zero: revision '2', 'C' gives major 2 and minor 2,
    // while an 'A' gives minor 0.
    if (major) *major = revision_[0] - '0';
    if (minor) *minor = revision_[1] - 'A';
    return kHardwareText;
}

int GrabberBase::GetFirmwareRevision(int* a, int* b, int* c, int* d) {
    // Both chips are required even if the caller asks for one part: a and b come from the PCI
    // FPGA, c and d from the input stage. A null pointer skips its read.
    if (!pci_ || !slave_) KV_RAISE_MSG(0, "board not set up");
    LongLogReg coreMajor(&pci_->Registers(), pci_regs::CoreVersionMajor);
    LongLogReg coreMinor(&pci_->Registers(), pci_regs::CoreVersionMinor);
    if (a) *a = static_cast<int>(coreMajor.Read(kReadHardware));
    if (b) *b = static_cast<int>(coreMinor.Read(kReadHardware));
    if (c) *c = static_cast<int>(slave_->FirmwareMajor());
    if (d) *d = static_cast<int>(slave_->FirmwareMinor());
    return 0;
}

int GrabberBase::ReadI2C(int address, int offset, void* buffer, int length) {
    CheckI2cRange(offset, buffer, length);
    if (!pci_) KV_RAISE_MSG(0, "board not set up");
    if (length == 0) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, static_cast<size_t>(length));
    pci_->I2c().Read(static_cast<uint32_t>(offset), bytes, length, static_cast<uint8_t>(address),
                     -1);
    return length;
}

int GrabberBase::WriteI2C(int address, int offset, const void* buffer, int length) {
    CheckI2cRange(offset, buffer, length);
    if (!pci_) KV_RAISE_MSG(0, "board not set up");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // One byte per transfer, with a wait so the memory can finish its write cycle before it is
    // addressed again. A full 256 bytes spend about 2.5 seconds waiting, and a raise halfway
    // leaves the earlier bytes written.
    for (int i = 0; i < length; ++i) {
        pci_->I2c().Write(static_cast<uint32_t>(offset + i), bytes + i, 1,
                          static_cast<uint8_t>(address), -1);
        DrvWait_ms(kI2cWriteWait_ms);
    }
    return length;
}

int GrabberBase::IdentificationMemoryAddress() {
    if (!pci_) KV_RAISE_MSG(0, "board not set up");
    return FindIdentificationMemory(pci_->I2c(), static_cast<uint8_t>(EepromAddress()));
}

int GrabberBase::ReadRevisionInfo(int offset, void* buffer, int length) {
    const int address = IdentificationMemoryAddress();
    // A memory that does not answer is an ordinary result, -1, while a bad range or buffer raises
    // from ReadI2C. Success gives the byte count.
    if (address < 0) return -1;
    return ReadI2C(address, offset, buffer, length);
}

int GrabberBase::WriteRevisionInfo(int offset, const void* buffer, int length) {
    const int address = IdentificationMemoryAddress();
    if (address < 0) return -1;
    return WriteI2C(address, offset, buffer, length);
}

int GrabberBase::ReadUserRom(int offset, void* buffer, int length) {
    const int address = IdentificationMemoryAddress();
    if (address < 0) return -1;
    // Inverting the bit works in both directions: a memory found at 0x50 puts the user ROM at
    // 0x52, and one found at 0x52 puts it at 0x50.
    return ReadI2C(address ^ kUserRomAddressBit, offset, buffer, length);
}

int GrabberBase::WriteUserRom(int offset, const void* buffer, int length) {
    const int address = IdentificationMemoryAddress();
    if (address < 0) return -1;
    return WriteI2C(address ^ kUserRomAddressBit, offset, buffer, length);
}

int GrabberBase::GetInfoString(int kind, char* text, int size) {
    if (!text) KV_RAISE(-24);
    switch (kind) {
        case 0: {
            const ModuleRevision* record = revisions_ ? revisions_->Find("Grabber") : nullptr;
            if (!record || record->Name() != "Grabber") KV_RAISE_MSG(0, "no board record");
            return record->GetModuleText(text, size);
        }
        case 1:
            return -1;
        default:
            KV_RAISE(-24);
    }
}

// Before set-up there is no slave_ and the call succeeds without doing anything; null channels are
// passed over.
int GrabberBase::SetChannelMode(int) {
    // The mode (memory module or not) does not change what is written.
    for (int n = 0; slave_ && n < slave_->ChannelCount(); ++n)
        if (XilinxDmaChannel* channel = slave_->Channel(n)) channel->ClearStatus4();
    return 0;
}

void GrabberBase::SetupBoard() {
    if (!pci_ || !revisions_) KV_RAISE_MSG(0, "board not set up");
    // The list receives a clone, so boardRevision_ stays with this object.
    revisions_->Set(kRevSlotGrabber, boardRevision_->Clone());
    pci_->SlaveEnable().Write(1, 1);
    // attached_ is set once the driver has accepted, which keeps the destructor from detaching a
    // board that was refused.
    if (Attach(true) != 0) KV_RAISE_MSG(0, "the driver does not attach the board");
    attached_ = true;
}

uint64_t GrabberBase::ChannelRegisterAddress(int channel) {
    // An address in this process's mapping of window 1, not a physical one, so it is usable while
    // that window stays mapped.
    return dma_regs::ChannelEventRegister(static_cast<uint32_t>(channel)) +
           static_cast<uint64_t>(windows_[1].mapped);
}

void GrabberBase::TraceHardwareState(int level) {
    const TraceLog& log = LibraryLog();
    // In PCI configuration space 0x00 holds vendor and device ID, 0x10 and 0x14 the first two base
    // addresses.
    for (uint32_t offset : {0x00u, 0x10u, 0x14u}) {
        uint32_t value = 0;
        (void)DrvReadConfigDwordByBase(windows_[0].physical, offset, &value);
        const char* format = offset == 0x00 ? "IDs:%X" : offset == 0x10 ? "Base0:%X" : "Base1:%X";
        log.TraceF(level, format, value);
    }
    const uintptr_t pci = MapWindow(0);
    log.TraceF(level, "PCI 0x00 I2C State:%X", MmioRead32(pci + 0x00));
    log.TraceF(level, "PCI 0x14 Command/Status :%X", MmioRead32(pci + pci_regs::kIdentity));
    const uintptr_t app = MapWindow(1);
    log.TraceF(level, "App 0x280 GlobalStat:%X", MmioRead32(app + app_regs::kGlobalStat));
    log.TraceF(level, "App 0x30 NumRegs:%X", MmioRead32(app + app_regs::kSyncStatus2));
}

CameraLink7* GrabberBase::SerialPort() { return slave_ ? slave_->SerialPort() : nullptr; }
