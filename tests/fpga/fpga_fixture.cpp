/*
 * Puts a simulated one-board machine under the tests and packs firmware containers for them.
 * UseBoard describes the machine in a file, restarts simulator and driver on it, maps the board's
 * two windows and starts a new revision list. MakeChip then builds the chip on window 0 and that
 * list, so UseBoard has to come first. A later UseBoard unmaps the windows, so a chip made earlier
 * must not be used after it.
 */
#include "fpga_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "base/grabber_err.h"
#include "driver/mmio.h"
#include "hw/bitstream_format.h"
#include "hw/firmware_container.h"
#include "hw/firmware_writer.h"
#include "platform/module_path.h"
#include "sim/sim_machine.h"

namespace fpgatest {

namespace {
// Gives 0 when the driver refuses the mapping; UseBoard checks for that value.
uintptr_t Map(uint64_t physical, uint64_t length, DrvHandle* handle) {
    void* user = nullptr;
    if (DrvGetMappedAddress(0, 5, 0, physical, length, &user, handle) != 0) return 0;
    return reinterpret_cast<uintptr_t>(user);
}
}  // namespace

void FpgaTest::SetUp() {
    libDir_ = std::make_unique<kvtest::TempDir>();
    // The library looks beside itself for firmware files; with this directory it finds only those
    // the test has written.
    SetLibraryDirectoryForTest(libDir_->Path());
}

void FpgaTest::TearDown() {
    Unmap();
    // The environment belongs to the whole process, so the path must not be left for later tests.
    unsetenv("KVVIX716_SIM");
}

// Clears what it frees, so it may run with nothing mapped or twice in a row, as at the first
// UseBoard and in TearDown.
void FpgaTest::Unmap() {
    if (handle0_) DrvFreeMappedAddress(handle0_);
    if (handle1_) DrvFreeMappedAddress(handle1_);
    handle0_ = handle1_ = nullptr;
    bar0_ = bar1_ = 0;
    board_ = nullptr;
}

void FpgaTest::UseBoard(const BoardKind& board) {
    Unmap();
    machineDir_ = std::make_unique<kvtest::TempDir>();
    const std::string path = machineDir_->File("machine.txt");
    kvtest::WriteFile(path, "[Board0]\nIdentifier=" + board.identifier +
                                "\nMemoryModule=" + (board.memoryModule ? "1" : "0") +
                                "\nCoreVersion=" + board.coreVersion + "\n");
    // Set before Restart, so that the new machine is made from this file.
    setenv("KVVIX716_SIM", path.c_str(), 1);
    SimMachine& machine = SimMachine::Restart();
    // The driver is closed and opened again so that it works on the new machine and not on the
    // previous one.
    DrvExit();
    DrvInit(3);
    ASSERT_TRUE(machine.Ok()) << machine.Error();
    board_ = machine.Board(0);
    ASSERT_NE(board_, nullptr);
    board_->PowerUp();
    const SimBoardDescription& d = machine.Description().boards[0];
    bar0_ = Map(d.bar0Address, d.bar0Length, &handle0_);
    bar1_ = Map(d.bar1Address, d.bar1Length, &handle1_);
    ASSERT_NE(bar0_, 0u);
    ASSERT_NE(bar1_, 0u);
    // Entries left from an earlier board would take part in the choice of firmware for this one.
    revisions_.DeleteAll();
    revisions_.Set(kRevSlotDll, MakeDllRevision(1, 0));
    revisions_.Set(kRevSlotGrabber,
                   std::make_unique<GrabberRevision>(board.identifier.c_str(), '1', 'B'));
}

std::unique_ptr<PciChipDig> FpgaTest::MakeChip(const char* name) {
    // The chip is given this buffer, not a copy made here, and a load can empty it. Chips of one
    // fixture therefore share the name, and a longer one is cut to fit.
    std::snprintf(firmwareName_, sizeof firmwareName_, "%s", name);
    auto chip = std::make_unique<PciChipDig>(bar0_, &revisions_, firmwareName_);
    // Reads the memory module through the chip, so it must follow construction; the rules need the
    // answer before LoadFirmware.
    revisions_.Set(kRevSlotSoDimm, MakeSoDimmRevision(IsSoDimmPresent(*chip)));
    return chip;
}

uint32_t FpgaTest::Pci(uint32_t offset) const { return MmioRead32(bar0_ + offset); }
uint32_t FpgaTest::App(uint32_t offset) const { return MmioRead32(bar1_ + offset); }
void FpgaTest::WriteApp(uint32_t offset, uint32_t value) const {
    MmioWrite32(bar1_ + offset, value);
}

std::vector<uint8_t> MakeContainer(const std::vector<EntryLayout>& entries, const char* table,
                                   uint32_t dependTime) {
    constexpr uint32_t kEntryTime = 1700000000;
    std::vector<FwWriterEntry> writer;
    for (const EntryLayout& e : entries) {
        std::vector<uint8_t> data =
            MakeSyntheticBitstream(e.design, e.version[0], e.version[1], e.version[2]);
        // Cuts after the bitstream is built, so its header still describes the full design.
        if (e.keepBytes) data.resize(e.keepBytes);
        writer.push_back({e.name, std::move(data), kEntryTime});
    }
    if (table) writer.push_back({kFwDependEntry, FwMakeDependEntry(table, dependTime), dependTime});
    return FwWriteContainer(writer, kEntryTime);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    kvtest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace fpgatest
