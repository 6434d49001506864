// Firmware container costs against a memory copy of the same bitstream, measured in the
// same run: inflating the container (as every board open does) and its checksum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "hw/builtin_images.h"
#include "hw/firmware_container.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times operations on the built-in firmware container and sets them against a memcpy of the one
// bitstream this function extracts. The reference is taken before the benchmark loop starts, and
// the loop's mean time is then divided by it. A separate benchmark runs the same copy under the
// library's own timing.
std::vector<uint8_t> BuiltinBitstream() {
    const FirmwareContainer c = FirmwareContainer::FromImage(BuiltinFirmwareImage());
    const auto data = c.EntryData(*c.FindEntry("m4k2_cl.bin"));
    return {data.begin(), data.end()};
}

// Nanoseconds of one memcpy of the bitstream, the reference every figure is set against.
double MemcpyReferenceNs() {
    const std::vector<uint8_t> src = BuiltinBitstream();
    std::vector<uint8_t> dst(src.size());
    constexpr int kRounds = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(dst.data(), src.data(), src.size());
        // Makes the compiler treat the copied bytes as observed, so repeated identical copies are
        // not dropped.
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}

template <typename Body>
void RunAgainstMemcpy(benchmark::State& state, Body body) {
    const double reference = MemcpyReferenceNs();
    const auto start = Clock::now();
    for (auto _ : state) body();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.counters["memcpy_ns"] = reference;
    // Mean time per iteration over one copy: 3,000,000 ns in 10 iterations against a 10,000 ns
    // copy gives 30.
    state.counters["x_memcpy"] = ns / static_cast<double>(state.iterations()) / reference;
}

void BM_InflateContainerForOneBitstream(benchmark::State& state) {
    const auto image = BuiltinFirmwareImage();
    RunAgainstMemcpy(state, [&] {
        // Constructed inside the body, so every iteration pays for building the container as well
        // as for finding the entry.
        const FirmwareContainer c = FirmwareContainer::FromImage(image);
        const auto data = c.EntryData(*c.FindEntry("m4k2_cl.bin"));
        benchmark::DoNotOptimize(data.data());
    });
    // The byte count per iteration is a literal, not data.size(), so it does not follow a change
    // of the bitstream.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 166980);
}
BENCHMARK(BM_InflateContainerForOneBitstream)->Unit(benchmark::kMicrosecond);

void BM_ContainerChecksum(benchmark::State& state) {
    // Built once outside the measured body, which leaves only Checksum in the figure.
    const FirmwareContainer c = FirmwareContainer::FromImage(BuiltinFirmwareImage());
    RunAgainstMemcpy(state, [&] { benchmark::DoNotOptimize(c.Checksum()); });
    // Throughput counts the container's whole inflated size, while x_memcpy still compares with a
    // copy of the single bitstream.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.InflatedSize()));
}
BENCHMARK(BM_ContainerChecksum)->Unit(benchmark::kMicrosecond);

void BM_BitstreamMemcpy(benchmark::State& state) {
    const std::vector<uint8_t> src = BuiltinBitstream();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_BitstreamMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
