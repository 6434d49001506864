/*
 * Brings up a simulated board for the acquisition tests and gives them guarded memory and helpers
 * to look at buffers and registers. SetUp powers the board first, then finds and maps it through
 * the ordinary discovery and device code. Tests can so look at it from two sides: App and SetApp
 * touch the stored words under the machine lock, while ReadApp and Pci go through the board's read
 * path.
 */
#include "acq_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "board/discovery.h"
#include "driver/drv_functions.h"
#include "hw/app_fpga_regs.h"
#include "sim/camera_model.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace acqtest {

uint64_t PageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

HostMemory::HostMemory(uint64_t bytes, uint8_t fill) : bytes_(bytes) {
    data_ = static_cast<uint8_t*>(
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // A failed mapping leaves null and size 0, so FirstChanged finds nothing and the destructor
    // unmaps nothing.
    if (data_ == MAP_FAILED) {
        data_ = nullptr;
        bytes_ = 0;
        return;
    }
    std::memset(data_, fill, bytes);
}

HostMemory::~HostMemory() {
    if (data_) munmap(data_, bytes_);
}

int64_t HostMemory::FirstChanged(uint64_t from, uint64_t to, uint8_t fill) const {
    for (uint64_t i = from; i < to && i < bytes_; ++i)
        if (data_[i] != fill) return static_cast<int64_t>(i);
    return -1;
}

std::vector<uint32_t> ScriptWords(const LockedBuf& script) {
    std::vector<uint32_t> words(script.GetAllocatedLength() / 4);
    std::memcpy(words.data(), script.GetUserAddress(), words.size() * 4);
    return words;
}

// With 4096-byte pages, a first-page offset of 0x200 and `offset` 0x1000 give 0x1200: page table
// entry 1 plus 0x200.
uint64_t PhysicalOf(const LockedBuf& buffer, uint64_t offset) {
    const uint64_t at = buffer.GetFirstPageOffset() + offset;
    return buffer.GetPageTable()->Entries()[at / PageSize()] + at % PageSize();
}

MemoryFormat Format(int width, int height, int frames, int bits, int pitch) {
    MemoryFormat f;
    f.SizeX = width;
    f.SizeY = height;
    f.StaticPitch = pitch;
    f.FrameCount = frames;
    f.MemPixelSize = bits;
    f.PixelSize = bits;
    // For 8 bits this gives 0x40000808, for 16 bits 0x40001010: memory bits in the second byte,
    // pixel bits in the lowest.
    f.PackingMode = 0x40000000 + bits * 256 + bits;
    f.StartPos = 0;
    f.AcqFormat = 0;
    return f;
}

void AcqBoardTest::SetUp() {
    board_ = SimMachine::Instance().Board(0);
    ASSERT_NE(board_, nullptr);
    board_->PowerUp();
    kvtest::MarkApplicationFpgaConfigured(*board_);
    SimCameraSetFreeRunning(*board_, false);
    KV_BOARD_INFO records[16] = {};
    int count = 0;
    DiscoverBoards(records, 16, &count);
    ASSERT_GE(count, 1);
    device_ = std::make_unique<PCIDevice>();
    device_->FillFromBoardInfo(records[0]);
    window0_ = device_->MapWindow(0);
    regs_ = std::make_unique<XilinxHwAccess>(device_->MapWindow(1), 1000, 0);
}

void AcqBoardTest::TearDown() {
    // The register set works on the device's mapping, so it goes first. Both may be null when an
    // assertion ended SetUp early.
    regs_.reset();
    device_.reset();
}

uint32_t AcqBoardTest::App(uint32_t offset) const {
    SimStateLock lock(board_->Machine());
    return board_->Reg(SimWindow::App, offset);
}

void AcqBoardTest::SetApp(uint32_t offset, uint32_t value) const {
    SimStateLock lock(board_->Machine());
    board_->Reg(SimWindow::App, offset) = value;
}

uint32_t AcqBoardTest::ReadApp(uint32_t offset) const {
    return board_->Read32(SimWindow::App, offset);
}

uint32_t AcqBoardTest::Pci(uint32_t offset) const { return board_->Read32(SimWindow::Pci, offset); }

void AcqBoardTest::SetActiveArea(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const {
    using namespace app_regs;
    // The end is start plus width: x 8 and width 640 store 8 and 648.
    SetApp(kSyncActiveX, SyncActiveXEnd.Put(SyncActiveXStart.Put(0, x), x + width));
    SetApp(kSyncActiveY, SyncActiveYEnd.Put(SyncActiveYStart.Put(0, y), y + height));
}

}  // namespace acqtest
