// Cost of one simulated register access through MmioWrite32/MmioRead32, reported as a
// ratio to a plain volatile 32-bit store measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_util.h"
#include "driver/drv_functions.h"
#include "driver/mmio.h"

namespace {
// Processor time of this thread: the machine is shared, and wall time would count the
// other processes' turns.
using kvbench::ThreadCpu_ns;

volatile uint32_t g_referenceWord;
volatile uint32_t g_ordinaryWord;

double VolatileStore_ns() {
    static const double ns = [] {
        constexpr int kStores = 20000000;
        const double t0 = ThreadCpu_ns();
        for (int i = 0; i < kStores; ++i) g_referenceWord = static_cast<uint32_t>(i);
        const double t1 = ThreadCpu_ns();
        return (t1 - t0) / kStores;
    }();
    return ns;
}

// Board 0's first window, mapped once for the whole run. (The second one answers only
// once the application FPGA is configured.)
uintptr_t PciWindow() {
    static const uintptr_t window = [] {
        DrvInit(3);
        void* user = nullptr;
        DrvHandle handle = nullptr;
        DrvBoardEntry entries[16];
        int count = 0;
        if (DrvEnumBoards(0, entries, 16, &count) != 0 || count < 1) return uintptr_t{0};
        if (DrvGetMappedAddress(0, 5, 0, entries[0].bar0Address, entries[0].bar0Length, &user,
                                &handle) != 0)
            return uintptr_t{0};
        return reinterpret_cast<uintptr_t>(user);
    }();
    return window;
}

constexpr uint32_t kPlainRegister = 0xFE0;  // no block claims it

template <typename Access>
void Measure(benchmark::State& state, Access access) {
    const uintptr_t base = PciWindow();
    if (!base) {
        state.SkipWithError("no simulated board");
        return;
    }
    const double reference = VolatileStore_ns();
    uint32_t i = 0;
    const double t0 = ThreadCpu_ns();
    for (auto _ : state) access(base + kPlainRegister, i++);
    const double t1 = ThreadCpu_ns();
    const double per = (t1 - t0) / static_cast<double>(state.iterations());
    state.counters["access_ns"] = per;
    state.counters["volatile_store_ns"] = reference;
    state.counters["ratio_to_volatile_store"] = per / reference;
}

void BM_SimRegisterWrite(benchmark::State& state) {
    Measure(state, [](uintptr_t a, uint32_t v) { MmioWrite32(a, v); });
}
BENCHMARK(BM_SimRegisterWrite);

void BM_SimRegisterRead(benchmark::State& state) {
    Measure(state, [](uintptr_t a, uint32_t) { benchmark::DoNotOptimize(MmioRead32(a)); });
}
BENCHMARK(BM_SimRegisterRead);

// The routing alone: an ordinary address through MmioWrite32.
void BM_MmioWriteOrdinaryMemory(benchmark::State& state) {
    const double reference = VolatileStore_ns();
    uint32_t i = 0;
    const double t0 = ThreadCpu_ns();
    for (auto _ : state) MmioWrite32(reinterpret_cast<uintptr_t>(&g_ordinaryWord), i++);
    const double t1 = ThreadCpu_ns();
    const double per = (t1 - t0) / static_cast<double>(state.iterations());
    state.counters["access_ns"] = per;
    state.counters["ratio_to_volatile_store"] = per / reference;
}
BENCHMARK(BM_MmioWriteOrdinaryMemory);
}  // namespace
