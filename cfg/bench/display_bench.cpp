// Live display: converting one frame into the display buffer, against a plain copy of the
// same source bytes measured in the same run. The counter "x_copy" is the ratio of the
// times (goal: 2 or less); for the display range (12- and 16-bit frames through a range)
// "of_copy" is the conversion's speed as a part of the copy's (goal: 0.5 or more).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "pixel_convert.h"

namespace {
// A plain copy of `bytes` source bytes, warmed up, in nanoseconds per copy.
double CopyNs(const std::vector<uint8_t>& source, std::vector<uint8_t>& copy, int copies) {
    std::memcpy(copy.data(), source.data(), source.size());
    const double start = kvbench::ThreadCpu_ns();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    return (kvbench::ThreadCpu_ns() - start) / copies;
}

// range(2): 0 a range set by the user (and the frame's own range in live display, where
// the copy of the frame finds it, see BM_CopyMinMax); 1 the frame's own range found in a
// pass of its own first (a view that has taken no frame).
void BM_DisplayRange(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const int code = static_cast<int>(state.range(1));
    const bool frameRange = state.range(2) != 0;
    const size_t count = size_t(side) * side;
    std::vector<uint8_t> source(2 * count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned v = static_cast<unsigned>((i * 7 + (i >> 9)) & pixels::MaxRaw(code));
        source[2 * i] = static_cast<uint8_t>(v);
        source[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    std::vector<uint8_t> display(count);
    std::vector<uint8_t> copy(source.size());
    const double copyNs = CopyNs(source, copy, side >= 4096 ? 4 : 32);

    const pixels::Range set{pixels::MaxRaw(code) / 8, pixels::MaxRaw(code) / 2};
    const auto convert = [&] {
        pixels::Range range = set;
        if (frameRange) pixels::RawMinMax(source.data(), count, code, &range);
        pixels::ToDisplayRange(source.data(), count, code, range, display.data());
    };
    convert();
    long conversions = 0;
    const double start = kvbench::ThreadCpu_ns();
    for (auto _ : state) {
        convert();
        benchmark::DoNotOptimize(display.data());
        benchmark::ClobberMemory();
        ++conversions;
    }
    const double convertNs = (kvbench::ThreadCpu_ns() - start) / conversions;
    state.counters["of_copy"] = copyNs / convertNs;
    state.SetBytesProcessed(int64_t(conversions) * int64_t(source.size()));
}

// Taking a frame of more than 8 bits for the view: the copy that finds the frame's
// minimum and maximum on the way (for the frame's own display range), against memcpy.
void BM_CopyMinMax(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const int code = static_cast<int>(state.range(1));
    const size_t count = size_t(side) * side;
    std::vector<uint8_t> source(2 * count);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    std::vector<uint8_t> frame(source.size());
    std::vector<uint8_t> copy(source.size());
    const double copyNs = CopyNs(source, copy, side >= 4096 ? 4 : 32);
    pixels::Range range;
    pixels::CopyMinMax(source.data(), count, code, frame.data(), &range);
    long copies = 0;
    const double start = kvbench::ThreadCpu_ns();
    for (auto _ : state) {
        pixels::CopyMinMax(source.data(), count, code, frame.data(), &range);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        ++copies;
    }
    state.counters["of_copy"] = copyNs / ((kvbench::ThreadCpu_ns() - start) / copies);
    state.SetBytesProcessed(int64_t(copies) * int64_t(source.size()));
}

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
    const double copyNs = CopyNs(source, copy, side >= 4096 ? 4 : 32);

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

BENCHMARK(BM_DisplayRange)
    ->ArgNames({"side", "code", "frame_range"})
    ->ArgsProduct({{1024, 4096}, {12, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CopyMinMax)
    ->ArgNames({"side", "code"})
    ->ArgsProduct({{1024, 4096}, {12, 16}})
    ->Unit(benchmark::kMillisecond);
