/*
 * Builds a complete grabber in its constructor: whoever gets the object has a board with its chips
 * set up, its camera database opened and its settings made. SetupBoard does this in a fixed order,
 * later steps using parts made by earlier ones. A failure is raised out of the constructor, and
 * the members made so far are then destroyed. Vix7List::CreateGrabber wraps the construction and
 * reports lack of memory as -44.
 */
#include "board/grabber7.h"

#include <new>

#include "acq/board_timing.h"
#include "acq/hardware_descriptor.h"
#include "acq/slave_chip.h"
#include "base/grabber_err.h"
#include "board/grabber_list.h"
#include "camera/camera_archive.h"
#include "camera/wildcard.h"
#include "hw/pci_chip.h"
#include "hw/revision.h"
#include "platform/module_path.h"
#include "platform/settings.h"

namespace {
// Boards of this pattern talk to their camera at 9600 bit/s from the start.
constexpr const char* kSerialVariantPattern = "?-M4K2-*200*";
}  // namespace

Grabber7::Grabber7(int handle, const KV_BOARD_INFO& info, FrameManager* frameManager,
                   const char* firmwareName)
    : GrabberDig(handle, info, frameManager, firmwareName) {
    // Needed before SetupBoard, which hands the pointer to the slave chip.
    descriptor_ = std::make_unique<HardwareDescriptor7>();
    // The firmware rules test the board's record while the FPGA is being configured.
    revisions_->Set(kRevSlotGrabber, boardRevision_->Clone());
    // Inside a constructor the call reaches Grabber7's own SetupBoard, even if a class derived
    // from this one has another.
    SetupBoard();
}

Grabber7::~Grabber7() = default;

void Grabber7::SetupBoard() {
    revisions_->Set(kRevSlotDll,
                    MakeDllRevision(KV_PROJECT_VERSION_MAJOR, KV_PROJECT_VERSION_MINOR));

    variant_ = WildcardMatch(kSerialVariantPattern, boardRevision_->Text().c_str());

    const uintptr_t window0 = MapWindow(0);
    const uintptr_t window1 = MapWindow(1);

    pci_ = std::make_unique<PciChipDig>(window0, revisions_, firmwareName_);

    // Probing needs the PCI chip; the answer then steers the memory set-up and the channel mode
    // below.
    const bool memoryModule = IsSoDimmPresent(*pci_);
    revisions_->Set(kRevSlotSoDimm, MakeSoDimmRevision(memoryModule));

    slave_ =
        std::make_unique<SlaveChip7>(window1, kSlaveRegisters, pci_.get(), descriptor_.get(),
                                     SlaveChip7::kChannels, SlaveChip7::kSyncBlocks, revisions_);
    slave_->Init();
    if (variant_) slave_->OpenSerialPort(kSerialBaud, static_cast<int32_t>(Window(0).physical));
    if (memoryModule) slave_->ConfigureSoDimm();

    // May be null, as MakeBoardTiming can return none; code that uses timing_ has to test it
    // first.
    timing_ = MakeBoardTiming(*this, *slave_, *pci_);

    SetChannelMode(memoryModule ? 0 : 1);

    const int traceLevel = ReadSetting(vendorId_, "Trace", "Level", -1);
    std::unique_ptr<CameraArchive> database;
    try {
        database = OpenBoardCameraDatabase(LibraryDirectory(), traceLevel);
    } catch (const std::bad_alloc&) {
        KV_RAISE(-44);
    }
    MakeSettings(std::move(database));

    GrabberBase::SetupBoard();
}

std::unique_ptr<Grabber> Vix7List::CreateGrabber(int handle, const KV_BOARD_INFO& info,
                                                 FrameManager* frameManager,
                                                 const char* firmwareName, int, int) {
    try {
        return std::make_unique<Grabber7>(handle, info, frameManager, firmwareName);
    } catch (const std::bad_alloc&) {
        KV_RAISE(-44);
    }
}
