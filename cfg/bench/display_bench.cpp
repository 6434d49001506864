// Live display: converting one frame into the display buffer, against a plain copy of the
// same source bytes measured in the same run. The counter "x_copy" is the ratio (goal: 2 or
// less).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "pixel_convert.h"

namespace {
void BM_DisplayConversion(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const int code = static_cast<int>(state.range(1));
    const size_t pixels = size_t(side) * side;
    const size_t sourceBytes = pixels * pixels::SourceBytes(code);
    std::vector<uint8_t> source(sourceBytes);
    for (size_t i = 0; i < sourceBytes; ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    std::vector<uint8_t> display(pixels * pixels::DisplayBytes(code));
    std::vector<uint8_t> copy(sourceBytes);

    // The reference: a plain copy of the source bytes, warmed up like the conversion.
    std::memcpy(copy.data(), source.data(), sourceBytes);
    const int copies = side >= 4096 ? 4 : 32;
    const double copyStart = kvbench::ThreadCpu_ns();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(copy.data(), source.data(), sourceBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const double copyNs = (kvbench::ThreadCpu_ns() - copyStart) / copies;

    pixels::ToDisplay(source.data(), pixels, code, false, display.data());
    long conversions = 0;
    const double start = kvbench::ThreadCpu_ns();
    for (auto _ : state) {
        pixels::ToDisplay(source.data(), pixels, code, false, display.data());
        benchmark::DoNotOptimize(display.data());
        benchmark::ClobberMemory();
        ++conversions;
    }
    const double convertNs = (kvbench::ThreadCpu_ns() - start) / conversions;
    state.counters["x_copy"] = convertNs / copyNs;
    state.SetBytesProcessed(int64_t(conversions) * int64_t(sourceBytes));
}
}  // namespace

BENCHMARK(BM_DisplayConversion)
    ->ArgNames({"side", "code"})
    ->ArgsProduct({{1024, 4096}, {8, 16, 24}})
    ->Unit(benchmark::kMillisecond);
