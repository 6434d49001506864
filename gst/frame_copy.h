// Copies frames out of the board's ring with the calling thread and a few helper threads.
// One thread cannot read a large frame from memory as fast as a board writes the next one;
// several bands of lines read at once can. The work is cut into chunks that every thread
// takes from one counter, so a helper that is slow to wake leaves its chunks to the caller
// and a copy takes at most a chunk longer than the caller alone would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class FrameCopier {
public:
    // `threads` counts the caller: 1 copies alone; 0 picks a number for this machine.
    explicit FrameCopier(unsigned threads);
    ~FrameCopier();
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    unsigned Threads() const { return unsigned(helpers_.size()) + 1; }

    // Copies `lines` lines of `lineBytes` bytes; lines lie `srcPitch` and `dstPitch`
    // bytes apart. Returns once every byte is copied.
    void Copy(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch,
              size_t lineBytes, size_t lines);

    // The number of threads 0 stands for: half the processors this process may use, at
    // most four (the memory bus is saturated well before that).
    static unsigned AutoThreads();

private:
    struct Job {
        uint8_t* dst;
        const uint8_t* src;
        size_t dstPitch, srcPitch, lineBytes, lines;
        size_t linesPerChunk;
        uint32_t chunks;
    };
    void Help();
    // Copies chunks of job `job`, numbered `generation`, until none is left.
    void TakeChunks(const Job& job, uint32_t generation);

    std::vector<std::thread> helpers_;
    std::mutex mutex_;  // guards job_, quit_ and the wait on wake_
    std::condition_variable wake_;
    bool quit_ = false;
    Job job_{};
    std::atomic<uint32_t> generation_{0};  // counts jobs
    // The job's number in the upper half, its next chunk in the lower: a helper still
    // on an earlier job can never take a chunk of the current one.
    std::atomic<uint64_t> claim_{0};
    std::atomic<uint32_t> done_{0};  // chunks of the current job copied
};
