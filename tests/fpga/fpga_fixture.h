// Shared pieces of the FPGA and clock tests: a simulated machine with one board of a
// chosen kind, its two windows mapped, a library directory of the test's own and the
// board's revision list; and writers of firmware containers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "driver/drv_functions.h"
#include "hw/pci_chip.h"
#include "hw/revision.h"
#include "raised_code.h"
#include "test_util.h"

class SimBoard;

namespace fpgatest {

using kvtest::RaisedCode;

struct BoardKind {
    std::string identifier = "K-M4K2-200A";
    bool memoryModule = true;
    std::string coreVersion = "2.1";
};

class FpgaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes a machine with one board of this kind, in its power-up state, and fills the
    // revision list as opening the board would (library, board; "SO_DIMM" by MakeChip).
    void UseBoard(const BoardKind& board);

    // The PCI FPGA chip of the board with `name` in the board's firmware name buffer;
    // sets "SO_DIMM" from the presence-detect memory.
    std::unique_ptr<PciChipDig> MakeChip(const char* name = "");

    // Register of window 0 / window 1 as the host reads and writes it.
    uint32_t Pci(uint32_t offset) const;
    uint32_t App(uint32_t offset) const;
    void WriteApp(uint32_t offset, uint32_t value) const;

    std::string LibFile(const std::string& name) const { return libDir_->File(name); }

    SimBoard* board_ = nullptr;
    uintptr_t bar0_ = 0;
    uintptr_t bar1_ = 0;
    RevisionList revisions_;
    char firmwareName_[kFirmwareNameLength] = {};

private:
    void Unmap();

    std::unique_ptr<kvtest::TempDir> machineDir_;
    std::unique_ptr<kvtest::TempDir> libDir_;
    DrvHandle handle0_ = nullptr;
    DrvHandle handle1_ = nullptr;
};

// One bitstream entry of a container: stored name with version, and the synthetic
// bitstream's design and version.
struct EntryLayout {
    std::string name;
    std::string design;
    uint8_t version[3];
    size_t keepBytes = 0;  // cut the bitstream to this many bytes (0: whole)
};

// A container with these entries and, unless `table` is null, a "depend" entry made from
// the table text at `dependTime`.
std::vector<uint8_t> MakeContainer(const std::vector<EntryLayout>& entries, const char* table,
                                   uint32_t dependTime);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fpgatest
