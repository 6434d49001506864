// Configuring the application FPGA of a simulated board (container inflated, rules
// evaluated, 41,745 data words each followed by its read-back, completion checked) against
// a memory copy of the bitstream, both measured in the same run. The loader's fixed
// hardware waits (20 ms settle, 500 µs reset) are measured in the same run too and given
// separately, so the library's own work can be told from them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/drv_functions.h"
#include "hw/builtin_images.h"
#include "hw/firmware_container.h"
#include "hw/pci_chip.h"
#include "hw/revision.h"
#include "platform/module_path.h"
#include "sim/pci_fpga_block.h"
#include "sim/sim_machine.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double MemcpyOfBitstreamNs() {
    const FirmwareContainer c = FirmwareContainer::FromImage(BuiltinFirmwareImage());
    const auto data = c.EntryData(*c.FindEntry("m4k2_cl.bin"));
    std::vector<uint8_t> src(data.begin(), data.end());
    std::vector<uint8_t> dst(src.size());
    constexpr int kRounds = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    return NsSince(start) / kRounds;
}

double FixedWaitsNs() {
    constexpr int kRounds = 5;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        DrvWait_ms(20);
        DrvWait_us(500);
    }
    return NsSince(start) / kRounds;
}

// The simulated machine's first board with its first window mapped, the built-in container
// as the only firmware, and a revision list as opening the board makes it.
class Board {
public:
    Board() {
        SetLibraryDirectoryForTest(dir_.Path());
        SimMachine& machine = SimMachine::Instance();
        board_ = machine.Board(0);
        if (!board_) return;
        const SimBoardDescription& d = machine.Description().boards[0];
        void* user = nullptr;
        if (DrvGetMappedAddress(0, 5, 0, d.bar0Address, d.bar0Length, &user, &handle_) != 0) return;
        bar0_ = reinterpret_cast<uintptr_t>(user);
        revisions_.Set(kRevSlotDll, MakeDllRevision(1, 0));
        revisions_.Set(kRevSlotGrabber, std::make_unique<GrabberRevision>(
                                            d.identifier.c_str(), d.revisions[0], d.revisions[1]));
        revisions_.Set(kRevSlotSoDimm, MakeSoDimmRevision(d.memoryModule));
    }
    ~Board() {
        if (handle_) DrvFreeMappedAddress(handle_);
    }
    bool Ok() const { return bar0_ != 0; }
    std::unique_ptr<PciChip> Chip(const char* name) {
        std::strncpy(name_, name, sizeof name_ - 1);
        return std::make_unique<PciChip>(bar0_, &revisions_, name_);
    }
    SimBoard* Sim() { return board_; }

private:
    kvtest::TempDir dir_;
    SimBoard* board_ = nullptr;
    DrvHandle handle_ = nullptr;
    uintptr_t bar0_ = 0;
    RevisionList revisions_;
    char name_[kFirmwareNameLength] = {};
};

template <typename Body>
void Measure(benchmark::State& state, bool withWaits, Body body) {
    const double reference = MemcpyOfBitstreamNs();
    const double waits = withWaits ? FixedWaitsNs() : 0;
    const auto start = Clock::now();
    for (auto _ : state) body();
    const double ns = NsSince(start) / static_cast<double>(state.iterations());
    state.counters["memcpy_ns"] = reference;
    state.counters["x_memcpy"] = ns / reference;
    if (withWaits) {
        state.counters["waits_ns"] = waits;
        state.counters["x_memcpy_without_waits"] = (ns - waits) / reference;
    }
}

void BM_ConfigureApplicationFpga(benchmark::State& state) {
    Board board;
    if (!board.Ok()) {
        state.SkipWithError("no simulated board");
        return;
    }
    auto chip = board.Chip("");
    const uint64_t before = SimPciFpgaSnapshot(*board.Sim()).config.dataWrites;
    Measure(state, true, [&] { chip->LoadFirmware(kDefaultFirmwareContainer); });
    const uint64_t words = SimPciFpgaSnapshot(*board.Sim()).config.dataWrites - before;
    state.counters["words_per_load"] = static_cast<double>(words) / state.iterations();
    if (!SimAppConfigured(*board.Sim())) state.SkipWithError("the FPGA did not take the data");
}
BENCHMARK(BM_ConfigureApplicationFpga)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same load with "KEEP_FIRMWARE": container and rules only, no FPGA traffic and no
// waits; the difference to the full load is the configuration port traffic.
void BM_IdentifyLoadedFirmware(benchmark::State& state) {
    Board board;
    if (!board.Ok()) {
        state.SkipWithError("no simulated board");
        return;
    }
    std::unique_ptr<PciChip> chip = board.Chip("");
    Measure(state, false, [&] {
        chip = board.Chip(kKeepFirmware);
        chip->LoadFirmware(kDefaultFirmwareContainer);
    });
}
BENCHMARK(BM_IdentifyLoadedFirmware)->Unit(benchmark::kMillisecond);

}  // namespace
