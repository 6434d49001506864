// Precise waits and the I2C bit timing. kvH_Wait_us(5) and (10): the achieved wait
// against the requested one, as median and 99th-percentile error (goal: p99 under 2 µs
// on an idle machine). The reference is a bare clock spin of the same length measured the
// same way: its p99 is what the machine lets any busy wait reach (a virtual machine's host
// takes the processor away for tens of microseconds several thousand times a second).
// One I2C byte with its acknowledge on the simulated bus against the 200 µs the bit timing
// implies (the waits alone add up to 180 µs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "i2c_sim.h"
#include "kv_hard.h"
#include "kvh/i2c_bus.h"

namespace {

int64_t Now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double Percentile(std::vector<int64_t>& v, double q) {
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]);
}

void SpinReference(uint32_t us) {
    const int64_t end = Now_ns() + static_cast<int64_t>(us) * 1000;
    while (Now_ns() < end) {
    }
}

template <bool kReference>
void BM_WaitUs(benchmark::State& state) {
    const auto requested = static_cast<uint32_t>(state.range(0));
    std::vector<int64_t> achieved;
    achieved.reserve(200000);
    for (auto _ : state) {
        const int64_t begin = Now_ns();
        if constexpr (kReference) {
            SpinReference(requested);
        } else {
            benchmark::DoNotOptimize(kvH_Wait_us(requested));
        }
        achieved.push_back(Now_ns() - begin);
    }
    const double want_ns = requested * 1000.0;
    const double median = Percentile(achieved, 0.5);
    const double p99 = Percentile(achieved, 0.99);
    state.counters["median_error_us"] = (median - want_ns) / 1000.0;
    state.counters["p99_error_us"] = (p99 - want_ns) / 1000.0;
    state.counters["median_over_requested"] = median / want_ns;
    state.counters["p99_over_requested"] = p99 / want_ns;
}
BENCHMARK_TEMPLATE(BM_WaitUs, true)
    ->Name("BM_SpinReference")
    ->Arg(5)
    ->Arg(10)
    ->Iterations(20000)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_WaitUs, false)
    ->Name("BM_WaitUs")
    ->Arg(5)
    ->Arg(10)
    ->Iterations(20000)
    ->UseRealTime();

void BM_I2cByteWithAck(benchmark::State& state) {
    auto bus = std::make_unique<kvhtest::SimI2cBus>();
    kvhtest::SimAccess access(bus.get(), 0);
    kvhtest::ScopedI2cAccess scoped(&access);
    volatile uint8_t control = 0;
    kvh::I2cBus i2c(&control);
    std::vector<int64_t> times;
    for (auto _ : state) {
        i2c.Start();  // the device then acknowledges its address
        const int64_t begin = Now_ns();
        i2c.SendByte(0xA0);
        benchmark::DoNotOptimize(i2c.ReadAck());
        times.push_back(Now_ns() - begin);
        state.PauseTiming();
        i2c.Stop();
        state.ResumeTiming();
    }
    const double median = Percentile(times, 0.5);
    state.counters["median_us"] = median / 1000.0;
    state.counters["over_200us"] = median / 200000.0;
    state.counters["over_waits_180us"] = median / 180000.0;
}
BENCHMARK(BM_I2cByteWithAck)->Iterations(2000)->UseRealTime();

}  // namespace
