#include "frame_copy.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_PAUSE() _mm_pause()
#else
#define KV_PAUSE() std::this_thread::yield()
#endif

namespace {
// Below this a frame is copied by the caller alone: waking helpers costs more.
constexpr size_t kHelpedBytes = 256 * 1024;
// Bytes of a chunk; small enough that a late helper leaves little to wait for.
constexpr size_t kChunkBytes = 64 * 1024;
// A helper waits this long for the next frame before it sleeps: at the frame rates where
// helping matters the next frame comes sooner, and a sleeping helper wakes late.
constexpr auto kSpin = std::chrono::microseconds(100);

// Copies lines [first, first + n): one memcpy where the lines touch on both sides.
void CopyLines(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch,
               size_t lineBytes, size_t first, size_t n) {
    if (dstPitch == lineBytes && srcPitch == lineBytes) {
        std::memcpy(dst + first * lineBytes, src + first * lineBytes, n * lineBytes);
        return;
    }
    for (size_t y = first; y < first + n; ++y)
        std::memcpy(dst + y * dstPitch, src + y * srcPitch, lineBytes);
}
}  // namespace

unsigned FrameCopier::AutoThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return unsigned(std::clamp(cpus / 2, 1, 4));
}

FrameCopier::FrameCopier(unsigned threads) {
    if (threads == 0) threads = AutoThreads();
    for (unsigned i = 1; i < threads; ++i) helpers_.emplace_back([this] { Help(); });
}

FrameCopier::~FrameCopier() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
}

void FrameCopier::Copy(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch,
                       size_t lineBytes, size_t lines) {
    if (helpers_.empty() || lineBytes * lines < kHelpedBytes) {
        CopyLines(dst, dstPitch, src, srcPitch, lineBytes, 0, lines);
        return;
    }
    Job job{dst, src, dstPitch, srcPitch, lineBytes, lines, 0, 0};
    job.linesPerChunk = std::max<size_t>(1, kChunkBytes / lineBytes);
    job.chunks = uint32_t((lines + job.linesPerChunk - 1) / job.linesPerChunk);
    uint32_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        generation = generation_.load(std::memory_order_relaxed) + 1;
        done_.store(0, std::memory_order_relaxed);
        claim_.store(uint64_t{generation} << 32, std::memory_order_release);
        generation_.store(generation, std::memory_order_release);
    }
    wake_.notify_all();
    TakeChunks(job, generation);
    // The others finish the chunks they took: each is a few microseconds, unless a helper
    // lost its processor meanwhile.
    for (unsigned spins = 0; done_.load(std::memory_order_acquire) != job.chunks; ++spins) {
        if (spins < 4096)
            KV_PAUSE();
        else
            std::this_thread::yield();
    }
}

void FrameCopier::TakeChunks(const Job& job, uint32_t generation) {
    uint32_t copied = 0;
    uint64_t c = claim_.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(c >> 32) != generation || uint32_t(c) >= job.chunks) break;
        if (!claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            continue;
        const size_t first = size_t(uint32_t(c)) * job.linesPerChunk;
        const size_t n = std::min(job.linesPerChunk, job.lines - first);
        CopyLines(job.dst, job.dstPitch, job.src, job.srcPitch, job.lineBytes, first, n);
        ++copied;
        c = claim_.load(std::memory_order_acquire);
    }
    if (copied) done_.fetch_add(copied, std::memory_order_acq_rel);
}

void FrameCopier::Help() {
    uint32_t seen = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned spins = 0; generation_.load(std::memory_order_acquire) == seen; ++spins) {
            KV_PAUSE();
            if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) break;
        }
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_.load() != seen; });
            if (quit_) return;
            job = job_;
            seen = generation_.load(std::memory_order_relaxed);
        }
        TakeChunks(job, seen);
    }
}
