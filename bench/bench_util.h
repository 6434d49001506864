// What the benchmarks share.
#pragma once

#include <benchmark/benchmark.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace kvbench {

// Processor time of the calling thread, in nanoseconds.
inline double ThreadCpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Bytes per second one core writes with streaming (non-temporal) stores into memory it
// does not read: the bound of any copy into a frame ring that is larger than the caches,
// as the acquisition's is. The target is written once before the timing, so its pages are
// present; the best of a few rounds is taken.
inline double StreamingStoreBytesPerS(size_t bytes = size_t{256} << 20) {
    bytes &= ~size_t{63};
    void* raw = std::aligned_alloc(64, bytes);
    if (!raw) return 0;
    std::unique_ptr<void, void (*)(void*)> target(raw, std::free);
    std::memset(raw, 1, bytes);
    double best = 0;
    for (int round = 0; round < 4; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi32(round);
        auto* p = static_cast<__m128i*>(raw);
        for (size_t i = 0; i < bytes / sizeof(__m128i); i += 4) {
            _mm_stream_si128(p + i, v);
            _mm_stream_si128(p + i + 1, v);
            _mm_stream_si128(p + i + 2, v);
            _mm_stream_si128(p + i + 3, v);
        }
        _mm_sfence();
#else
        std::memset(raw, round, bytes);
#endif
        benchmark::ClobberMemory();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > 0 && bytes / s > best) best = static_cast<double>(bytes) / s;
    }
    return best;
}

}  // namespace kvbench
