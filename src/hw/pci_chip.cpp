/*
 * Brings up the PCI FPGA of a board and, through it, configures the application FPGA. Construction
 * binds register fields to the mapped window and stores the core revision in the shared revision
 * list, which the dependency rules consult later. LoadFirmware then runs under a named mutex: it
 * resets the application FPGA, picks the first container entry that fits the revisions, streams
 * its bytes through the configuration port and enables the FPGA last. PciChipDig adds two clocks,
 * using whichever synthesizer the I2C probe finds, and a separate check reads the memory module's
 * presence-detect bytes.
 */
#include "hw/pci_chip.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "camera/kv_archive.h"
#include "driver/drv_functions.h"
#include "hw/cy22395.h"
#include "hw/cy22395_regs.h"
#include "hw/depend_rules.h"
#include "hw/firmware_container.h"
#include "hw/firmware_source.h"
#include "hw/i2c_master_regs.h"
#include "hw/icd_pll.h"
#include "hw/pci_fpga_regs.h"
#include "hw/revision.h"
#include "hw/xilinx_i2c.h"
#include "platform/module_path.h"
#include "platform/named_mutex.h"
#include "util/input_file.h"

namespace {
[[noreturn]] void Fail(int32_t code, int line) { RaiseGrabberErr(code, "Xilinx", line, nullptr); }

constexpr uint32_t kInitReadyWait_us = 500;
constexpr uint32_t kDoneWait_us = 100;
constexpr uint32_t kSettleBeforeReset_ms = 20;
constexpr uint32_t kI2cSettingInUse = 10;

// The dependency table's archive carries a fixed label, never opened as a file; it is
// kept scrambled so that it does not read as a file name among the library's strings.
constexpr unsigned char kTableLabel[] = {0x3C, 0x33, 0x28, 0x37, 0x2D, 0x3B, 0x28, 0x3F, 0x3E,
                                         0x3F, 0x2A, 0x3F, 0x34, 0x3E, 0x3F, 0x34, 0x39, 0x23,
                                         0x28, 0x2F, 0x36, 0x3F, 0x29, 0x2E, 0x3F, 0x22, 0x2E};
constexpr unsigned char kTableLabelKey = 0x5A;

std::string TableLabel() {
    std::string label;
    for (unsigned char c : kTableLabel) label.push_back(static_cast<char>(c ^ kTableLabelKey));
    return label;
}

// "m4k2_cl.bin" -> "m4k2_cl"; the memory-module variant of the base design reports as the
// base design.
std::string LoadedName(const std::string& baseName) {
    std::string name = baseName;
    constexpr std::string_view kBin = ".bin";
    if (name.size() >= kBin.size() &&
        name.compare(name.size() - kBin.size(), kBin.size(), kBin) == 0)
        name.resize(name.size() - kBin.size());
    if (name.size() > kFirmwareNameLength - 1) name.resize(kFirmwareNameLength - 1);
    // This exact comparison relies on the suffix being gone already: "m4k2_so.bin" becomes
    // "m4k2_so" above and "m4k2" here.
    if (name == "m4k2_so") name = "m4k2";
    return name;
}


// A container that must pass its checksum and hold a "depend" entry.
FirmwareContainer OpenCheckedContainer(const std::string& path) {
    FirmwareContainer c = OpenFirmwareContainer(path);
    // The checksum is tested before the "depend" lookup, so a damaged container raises as damaged
    // rather than as one lacking the entry.
    c.RequireValidChecksum();
    (void)c.RequireDependEntry();
    return c;
}
}  // namespace

// The entry pointer refers into the container given to ChooseEntry, so that container must outlive
// the Choice; the name is an independent copy.
struct PciChip::Choice {
    const FirmwareEntry* entry = nullptr;
    std::string name;
};

PciChip::PciChip(uintptr_t bar0, RevisionList* revisions, char* requestedName)
    : XilinxChip(bar0, pci_regs::kRegisterCount, revisions),
      requestedName_(requestedName),
      progBusy_(regs_.get(), pci_regs::ProgBusy),
      initReady_(regs_.get(), pci_regs::InitReady),
      configError_(regs_.get(), pci_regs::ConfigError),
      configData_(regs_.get(), pci_regs::ConfigData),
      configAck_(regs_.get(), pci_regs::ConfigAck),
      slaveEnable_(regs_.get(), pci_regs::SlaveEnable),
      coreVersionMajor_(regs_.get(), pci_regs::CoreVersionMajor),
      coreVersionMinor_(regs_.get(), pci_regs::CoreVersionMinor),
      i2c_(std::make_unique<XilinxI2c>(regs_.get(), 0)) {
    // Checked before the list is used: the constructor stores the core revision in it, and
    // ChooseEntry later dereferences it without a test.
    if (!revisions_) KV_RAISE_MSG(0, "PciChip needs a revision list");
    // The command slots are consecutive 32-bit registers, so slot 3 lies 12 bytes after slot 0.
    for (int i = 0; i < kAutoWriteSlots; ++i)
        autoWriteList_[i] = std::make_unique<LongLogReg>(
            regs_.get(), i2c_regs::kCommandSlot0 + 4u * static_cast<uint32_t>(i), 31, 0);
    i2c_->WriteSetting(kI2cSettingInUse);
    loadedName_[0] = '\0';
    coreMajor_ = coreVersionMajor_.Read(kReadRefresh);
    coreMinor_ = coreVersionMinor_.Read(kReadRefresh);
    // Must be in the list before LoadFirmware runs, because the dependency rules test entries
    // against these records.
    revisions_->Set(kRevSlotCore, MakeCoreRevision(static_cast<int32_t>(coreMajor_),
                                                   static_cast<int32_t>(coreMinor_)));
}

// Defined here, where XilinxI2c is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
PciChip::~PciChip() = default;

// Replaces the slot's previous list instead of extending it. A count of 0 empties the slot, and
// only then may the device pointer be null.
int PciChip::SetAutoWrite(int slot, const uint8_t* devices, int count) {
    if (slot < 0 || slot >= kAutoWriteSlots || count < 0 || (count > 0 && !devices)) KV_RAISE(-24);
    autoWriteDevices_[slot].assign(devices, devices + count);
    return 0;
}

const std::vector<uint8_t>& PciChip::AutoWriteDevices(int slot) const {
    if (slot < 0 || slot >= kAutoWriteSlots) KV_RAISE(-24);
    return autoWriteDevices_[slot];
}

// Disables the FPGA, pulses its reset low for at least 500 us, then polls for readiness. The ten
// reads have nine waits of 500 us between them, so about 4.5 ms pass after release before -99 is
// raised.
void PciChip::ResetApplicationFpga() {
    DrvWait_ms(kSettleBeforeReset_ms);
    slaveEnable_.Write(0, 1);
    progBusy_.Write(0, 1);
    DrvWait_us(kInitReadyWait_us);
    progBusy_.Write(1, 1);
    for (int read = 1;; ++read) {
        if (initReady_.Read(kReadRefresh) != 0) return;
        if (read == kInitReadyReads) Fail(-99, __LINE__);
        DrvWait_us(kInitReadyWait_us);
    }
}

// Returns the first entry that fits, so the order of entries in the container decides between
// several candidates. Stopping there also leaves the "Rev" record describing the chosen entry.
// Raises -101 when the loop runs out.
PciChip::Choice PciChip::ChooseEntry(const FirmwareContainer& container,
                                     const FirmwareContainer& depend) {
    // The newer table wins; on equal times the container's own.
    const FirmwareEntry& own = container.RequireDependEntry();
    const FirmwareEntry& other = depend.RequireDependEntry();
    const bool useOther = other.mtime > own.mtime;
    const std::string text = useOther ? depend.DependText(other) : container.DependText(own);
    const std::string label = TableLabel();
    std::unique_ptr<KvArchive> table = KvArchive::FromText(text, label.c_str());

    for (const FirmwareEntry& e : container.Entries()) {
        // Clears slot 0 for an entry that does not fit, sets "Rev" for one that does.
        if (FirmwareEntryFits(*table, e.baseName.c_str(), e.version, *revisions_))
            return {&e, LoadedName(e.baseName)};
    }
    Fail(-101, __LINE__);
}

// Writes the bitstream as 32-bit words, reading the acknowledge register after each one, then
// waits for the end of configuration. Ten bytes, for example, give two full words and a third
// holding the last two bytes.
void PciChip::SendConfiguration(std::span<const uint8_t> data) {
    const size_t words = data.size() / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        // Copying through memcpy keeps the byte order in memory and needs no alignment of the
        // data.
        std::memcpy(&w, data.data() + 4 * i, 4);
        configData_.Write(w, 1);
        (void)configAck_.Read(kReadHardware);
    }
    if (const size_t tail = data.size() % 4) {
        // A bitstream whose length is no multiple of 4 still gets every byte.
        uint32_t w = 0;
        // Only the tail bytes are copied; the rest of the word stays zero and nothing is read past
        // the end of the data.
        std::memcpy(&w, data.data() + 4 * words, tail);
        configData_.Write(w, 1);
        (void)configAck_.Read(kReadHardware);
    }
    // Ten reads with nine waits of 100 us between them allow about 0.9 ms for the busy bit to
    // fall.
    for (int read = 1;; ++read) {
        if (progBusy_.Read(kReadHardware) == 0) break;
        if (read == kDoneReads) Fail(-99, __LINE__);
        DrvWait_us(kDoneWait_us);
    }
    // Read only after busy has dropped, so that it reports the outcome of the finished
    // configuration.
    if (configError_.Read(kReadHardware) != 0) Fail(-99, __LINE__);
}

void PciChip::LoadFirmware(const char* defaultName) {
    NamedMutexLock lock(kFirmwareUploadMutex);
    // Cleared first, so a raise anywhere below leaves the name empty instead of showing the
    // previous firmware.
    loadedName_[0] = '\0';
    bool configure = true;
    if (requestedName_ && std::strcmp(requestedName_, kKeepFirmware) == 0) {
        configure = false;
        // Emptying the caller's buffer makes the path choice below fall to the default container.
        // It also means the keep request holds for one call: a later one resets and configures the
        // FPGA.
        requestedName_[0] = '\0';
    } else {
        ResetApplicationFpga();
    }

    const std::string& dir = LibraryDirectory();
    std::string path;
    if (requestedName_ && requestedName_[0] != '\0') {
        path = dir + requestedName_;
        // Only a file named by the caller is tested here; the default container is first touched
        // when it is opened below.
        if (!CanReadInputFile(path.c_str(), kFwMaxInflatedSize)) Fail(-102, __LINE__);
    } else {
        path = dir + (defaultName ? defaultName : kDefaultFirmwareContainer);
    }

    const FirmwareContainer depend = OpenCheckedContainer(dir + kDependFileName);
    const FirmwareContainer container = OpenCheckedContainer(path);
    // Runs for kept firmware too, since the name and the "Rev" record come from the entry that
    // would have been loaded.
    const Choice choice = ChooseEntry(container, depend);
    LibraryLog().TraceF(2, "LoadFirmware: %s (%s)%s", choice.entry->name.c_str(), path.c_str(),
                        configure ? "" : " kept");
    // Named as loaded only once the FPGA took it.
    if (configure) SendConfiguration(container.EntryData(*choice.entry));
    std::snprintf(loadedName_, sizeof loadedName_, "%s", choice.name.c_str());
    // Comes last: after a reset the enable bit is 0, and any raise on the way here leaves it so.
    slaveEnable_.Write(1, 1);
}

PciChipDig::PciChipDig(uintptr_t bar0, RevisionList* revisions, char* requestedName)
    : PciChip(bar0, revisions, requestedName) {
    using namespace cy22395_regs;
    // A probe result of 0 means that the device answered. The synthesizer must be initialised
    // before its PLLs and outputs are handed to the clock objects. Those are declared after it in
    // the class and so are destroyed before it. In this branch the frequencies are set by separate
    // calls, while the other passes them to the constructors.
    if (I2c().Probe(kDeviceAddress, 4) == 0) {
        synthesizer_ = std::make_unique<CY22395Vix7>(&I2c(), kDeviceAddress);
        synthesizer_->Init();
        pixelClock_ = std::make_unique<CY22395Pll>(synthesizer_->GetPll(kPixelClockPll),
                                                   synthesizer_->GetOutput(kPixelClockOutput),
                                                   kPixelClockPll, 0);
        secondClock_ = std::make_unique<CY22395Pll>(synthesizer_->GetPll(kSecondClockPll),
                                                    synthesizer_->GetOutput(kSecondClockOutput),
                                                    kSecondClockPll, 0);
        pixelClock_->SetFrequency(kPixelClockHz);
        secondClock_->SetFrequency(kSecondClockHz);
    } else {
        pixelClock_ = std::make_unique<IcdPllVix7>(this, 0, kPixelClockHz);
        secondClock_ = std::make_unique<IcdPllVix7>(this, 3, kSecondClockHz);
    }
}

// Placed here because the header only forward-declares the synthesizer and clock types that the
// unique_ptr members delete.
PciChipDig::~PciChipDig() = default;

bool IsSoDimmPresent(PciChip& chip) {
    constexpr uint8_t kPresenceDetect = 0xA0;
    constexpr uint8_t kSdram = 4;
    uint8_t bytes[64] = {};
    try {
        // Reads the memory type byte alone first, so a module of another type is rejected without
        // transferring the whole block.
        chip.I2c().Read(2, bytes + 2, 1, kPresenceDetect, -1);
        if (bytes[2] != kSdram) return false;
        chip.I2c().Read(0, bytes, 64, kPresenceDetect, -1);
    } catch (const GrabberErr& e) {
        // Nothing answers at 0xA0 when no module is fitted.
        if (e.code == -99) return false;
        throw;
    }
    // The checksum is the sum of bytes 0 to 62 modulo 256: a total of 0x5F3 must be stored as 0xF3
    // in byte 63.
    uint8_t sum = 0;
    for (int i = 0; i < 63; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return bytes[63] == sum;
}
