// The whole life of a board in an application: kv_OpenHWEx (FPGA configuration, input
// stage, memory module, serial port, camera database), kv_InitContext and kv_CloseHW on
// the default simulated board. Beside the cycle the same run measures its parts on their
// own and a memory copy of the bitstream, and reports each part as a share of the cycle and
// the cycle against the copy. The parts: the application FPGA's configuration, the camera
// database load, and the I2C traffic: what the cycle saves when the simulated bus answers
// at the first poll, plus that many transfers at the first poll. The cycle is also given
// against the waits the hardware's timing asks for in it (x_asked_waits; the goal is at
// most 1.1).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_archive.h"
#include "driver/drv_functions.h"
#include "driver/win_driver_interface.h"
#include "hw/builtin_images.h"
#include "hw/firmware_container.h"
#include "hw/pci_chip.h"
#include "hw/revision.h"
#include "hw/xilinx_i2c.h"
#include "kvvix716.h"
#include "platform/module_path.h"
#include "sim/i2c_master.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

template <typename Body>
double AverageNs(int rounds, Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) body();
    return NsSince(start) / rounds;
}

double MemcpyOfBitstreamNs() {
    const FirmwareContainer c = FirmwareContainer::FromImage(BuiltinFirmwareImage());
    const auto data = c.EntryData(*c.FindEntry("m4k2_cl.bin"));
    std::vector<uint8_t> src(data.begin(), data.end());
    std::vector<uint8_t> dst(src.size());
    return AverageNs(2000, [&] {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    });
}

uint32_t I2cTransfers(SimBoard& board) {
    SimStateLock lock(board.Machine());
    return SimI2cStateOf(board).master.transfers;
}

// A library directory without database or firmware files (the built-in copies serve) and
// a context file for the camera the board's design takes.
class Setup {
public:
    Setup() {
        SetLibraryDirectoryForTest(dir_.Path());
        context_ = dir_.File("board.dat");
        const std::string text =
            "[General]\r\nDll=kvvix516\r\nVersion=1\r\n[Context]\r\nSizeX=1024\r\nSizeY=1024\r\n"
            "[Channel1_]\r\nSizeX=1024\r\nSizeY=1024\r\n[Camera]\r\n"
            "CameraName=Orvane OC-1024-8 FreeRun";
        if (FILE* f = std::fopen(context_.c_str(), "wb")) {
            std::fprintf(f, "%08d\r\n%s", static_cast<int>(text.size()) + 100, text.c_str());
            std::fclose(f);
        }
        board_ = SimMachine::Instance().Board(0);
    }
    bool Ok() const { return board_ != nullptr; }
    const std::string& Directory() const { return dir_.Path(); }
    const char* Context() const { return context_.c_str(); }
    SimBoard& Board() { return *board_; }

private:
    kvtest::TempDir dir_;
    std::string context_;
    SimBoard* board_ = nullptr;
};

// One open, context and close; false when a step failed.
bool Cycle(const char* context) {
    const int board = kv_OpenHWEx(0, 0, "", 0, 0);
    if (board < 0) return false;
    const bool loaded = kv_InitContext(board, context) == 0;
    return kv_CloseHW(board) == 0 && loaded;
}

// The application FPGA configured as an open does it, on its own.
double ConfigurationNs(SimBoard& board) {
    const SimBoardDescription& d = board.Machine().Description().boards[0];
    void* user = nullptr;
    DrvHandle handle = nullptr;
    if (DrvGetMappedAddress(0, 5, 0, d.bar0Address, d.bar0Length, &user, &handle) != 0) return 0;
    RevisionList revisions;
    revisions.Set(kRevSlotDll, MakeDllRevision(KV_PROJECT_VERSION_MAJOR, KV_PROJECT_VERSION_MINOR));
    revisions.Set(kRevSlotGrabber, std::make_unique<GrabberRevision>(
                                       d.identifier.c_str(), d.revisions[0], d.revisions[1]));
    revisions.Set(kRevSlotSoDimm, MakeSoDimmRevision(d.memoryModule));
    char name[kFirmwareNameLength] = {};
    PciChip chip(reinterpret_cast<uintptr_t>(user), &revisions, name);
    const double ns = AverageNs(5, [&] { chip.LoadFirmware(kDefaultFirmwareContainer); });
    DrvFreeMappedAddress(handle);
    return ns;
}

double I2cTransferNs(SimBoard& board) {
    const SimBoardDescription& d = board.Machine().Description().boards[0];
    void* user = nullptr;
    DrvHandle handle = nullptr;
    if (DrvGetMappedAddress(0, 5, 0, d.bar0Address, d.bar0Length, &user, &handle) != 0) return 0;
    RevisionList revisions;
    char name[kFirmwareNameLength] = {};
    double ns = 0;
    {
        PciChip chip(reinterpret_cast<uintptr_t>(user), &revisions, name);
        // A transfer of the kind an open makes most: a short read of a bus memory.
        uint8_t bytes[4];
        ns = AverageNs(200, [&] { chip.I2c().Read(0, bytes, 4, 0xA0, -1); });
    }
    DrvFreeMappedAddress(handle);
    return ns;
}

void BM_OpenContextClose(benchmark::State& state) {
    Setup setup;
    if (!setup.Ok()) {
        state.SkipWithError("no simulated board");
        return;
    }
    const double reference = MemcpyOfBitstreamNs();
    // Warm-up and a count of the I2C transfers of one cycle.
    const uint32_t before = I2cTransfers(setup.Board());
    if (!Cycle(setup.Context())) {
        state.SkipWithError("the board does not open");
        return;
    }
    const uint32_t transfers = I2cTransfers(setup.Board()) - before;

    const uint64_t askedBefore = DrvInterface()->AskedWait_ns();
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!Cycle(setup.Context())) {
            state.SkipWithError("open, context or close failed");
            return;
        }
    }
    const double cycle = NsSince(start) / static_cast<double>(state.iterations());
    // The waits the hardware's timing asks for (FPGA reset, I2C completion polls): the
    // floor of a cycle, against which the rest is the library's own time.
    const double asked = static_cast<double>(DrvInterface()->AskedWait_ns() - askedBefore) /
                         static_cast<double>(state.iterations());

    const double configuration = ConfigurationNs(setup.Board());
    const double database = AverageNs(10, [&] {
        benchmark::DoNotOptimize(OpenBoardCameraDatabase(setup.Directory() + "/", -1));
    });
    SimI2cSetBusyClearAtPoll(setup.Board(), 1);
    const double quickCycle = AverageNs(5, [&] { (void)Cycle(setup.Context()); });
    const double quickTransfer = I2cTransferNs(setup.Board());
    SimI2cSetBusyClearAtPoll(setup.Board(), 0);
    const double i2c = (cycle - quickCycle) + quickTransfer * transfers;

    state.counters["cycle_ms"] = cycle / 1e6;
    state.counters["asked_waits_ms"] = asked / 1e6;
    state.counters["x_asked_waits"] = cycle / asked;
    state.counters["memcpy_ns"] = reference;
    state.counters["x_memcpy"] = cycle / reference;
    state.counters["i2c_transfers"] = transfers;
    state.counters["share_fpga_config"] = configuration / cycle;
    state.counters["share_camera_db"] = database / cycle;
    state.counters["share_i2c"] = i2c / cycle;
}
BENCHMARK(BM_OpenContextClose)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
