// Discovery of one and of sixteen simulated boards: time per board beside the register
// accesses each board needed and the cost of one simulated register access measured in
// the same run. Most of a board's time is the I2C master's completion polls, which wait
// 50 µs each as on the hardware; the ratio shows how far the rest stays behind them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "board/discovery.h"
#include "driver/mmio.h"
#include "sim/sim_machine.h"
#include "sim/sim_windows.h"
#include "sim_scope.h"

namespace {
using Clock = std::chrono::steady_clock;

// A machine of `boards` boards with hex switches 0, 1, ...
std::string Boards(int boards) {
    std::string text;
    for (int i = 0; i < boards; ++i)
        text += "[Board" + std::to_string(i) + "]\nHexSwitch=" + std::to_string(i) + "\n";
    return text;
}

// One register read of a simulated board's first window.
double RegisterRead_ns() {
    SimMachine::Instance().Board(0);
    const uintptr_t address = SimWindowAddress(0, SimWindow::Pci, 0x14);
    constexpr int kReads = 200000;
    uint32_t sink = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kReads; ++i) sink += MmioRead32(address);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kReads;
}

void BM_Discovery(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    const kvtest::ScopedMachine machine(Boards(boards));
    const double access_ns = RegisterRead_ns();
    KV_BOARD_INFO records[16];
    DiscoveryStats stats;
    int count = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        stats = DiscoveryStats();
        DiscoverBoards(records, 16, &count, &stats);
    }
    const auto t1 = Clock::now();
    if (count != boards) state.SkipWithError("discovery found another number of boards");
    const double perBoard_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
                               static_cast<double>(state.iterations()) / boards;
    const double accesses = static_cast<double>(stats.registerAccesses) / boards;
    state.counters["board_us"] = perBoard_ns / 1000.0;
    state.counters["accesses_per_board"] = accesses;
    state.counters["access_ns"] = access_ns;
    // Time per board over what its register accesses alone cost.
    state.counters["board_vs_accesses"] = perBoard_ns / (accesses * access_ns);
}
BENCHMARK(BM_Discovery)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
