/*
 * Drives one simulated board through the public acquisition calls and checks pixels, error codes
 * and how memory is locked. A fixture opens the board, selects a camera and loads a context before
 * each test body, then closes the board afterwards. Buffers are left to the tests, so the refusal
 * test can rely on having none. Where locking is tested, two helpers ask the kernel which pages
 * are resident and how much memory is locked, so the result doesn't rest on the library's own
 * word.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvvix716.h"
#include "test_util.h"

namespace {

void Callback(uint32_t, uint32_t, void*) {}

// Board 0 of the default simulated machine with its first camera and no buffer yet.
class Acq : public ::testing::Test {
protected:
    // The order matters: the camera name comes from the open board, and the context file is
    // written for that camera before it is read back. A failed ASSERT here skips the test body,
    // but TearDown still runs.
    void SetUp() override {
        board_ = kv_OpenHW(0, 0);
        ASSERT_GE(board_, 0) << kv_GetErrorCode();
        KV_CAM_FEATURES f{};
        ASSERT_GT(kv_GetSupportedCamFeaturesEx(board_, -1, &f, sizeof f), 0);
        ASSERT_EQ(kv_SelectCamera(board_, f.name), 0) << kv_GetErrorCode();
        const std::string path = dir_.File("context.dat");
        ASSERT_EQ(kv_WriteSetupFile(board_, path.c_str(), 1), 0) << kv_GetErrorCode();
        ASSERT_EQ(kv_InitContext(board_, path.c_str()), 0) << kv_GetErrorCode();
    }
    void TearDown() override {
        if (board_ >= 0) kv_CloseHW(board_);
    }
    // Stays negative until a board is open, which tells TearDown whether there is anything to
    // close.
    int board_ = -1;
    kvtest::TempDir dir_;
};

TEST_F(Acq, SingleFrameIsTheCamerasPatternWithItsNumber) {
    const int w = kv_GetSetting(board_, KV_ACQSIZEX, 0);
    const int h = kv_GetSetting(board_, KV_ACQSIZEY, 0);
    int number = 0;
    uint64_t* frames = kv_InitHW(board_, nullptr, w, h, 1, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    EXPECT_EQ(kv_Acquire(board_, 2), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    ASSERT_EQ(kv_Acquire(board_, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_WaitAcqEnd(board_), 1) << kv_GetErrorCode();
    const auto* p = reinterpret_cast<const uint8_t*>(frames[0]);
    uint32_t frame = 0;
    // The frame's first four bytes carry its number instead of pixels, so the loop below skips x 0
    // to 3 of row 0.
    std::memcpy(&frame, p, 4);
    long bad = 0;
    // Pixels wrap at 256: with frame 3, x = 200 and y = 100 the sum 303 is stored as 47.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!(y == 0 && x < 4) && p[y * w + x] != static_cast<uint8_t>(x + y + frame)) ++bad;
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(kv_TestFrameCountEx(board_, 0), 1);
    EXPECT_EQ(kv_TestFrameCountEx(board_, 1), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
}

// Pages of [address, address + bytes) that are not resident.
long AbsentPages(uint64_t address, uint64_t bytes) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // mincore needs a page-aligned start, so the range grows downwards. With 4096-byte pages,
    // address 4100 and 5000 bytes give start 4096, length 5004 and two pages.
    const uint64_t start = address / page * page;
    const uint64_t length = address + bytes - start;
    std::vector<unsigned char> present((length + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), length, present.data()) != 0) return -1;
    long absent = 0;
    // Only the lowest bit of each mincore entry tells residency.
    for (unsigned char p : present) absent += (p & 1) ? 0 : 1;
    return absent;
}

// Locking pins the frames, so they are resident before the board writes the first one:
// no page fault falls into the board's thread. Library memory and the caller's memory
// alike; the caller's pages were never touched before they were locked.
TEST_F(Acq, LockedFramesAreResidentBeforeTheFirstFrame) {
    constexpr int kFrames = 4;
    const int w = 256, h = 256;
    int number = 0;
    uint64_t* frames = kv_InitHW(board_, nullptr, w, h, kFrames, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(AbsentPages(frames[i], uint64_t{w} * h), 0) << "library frame " << i;

    const size_t bytes = size_t{w} * h;
    void* user =
        mmap(nullptr, bytes * kFrames, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(user, MAP_FAILED);
    // Without this check, finding no absent pages later would not show that creating the buffer
    // brought them in.
    ASSERT_EQ(AbsentPages(reinterpret_cast<uint64_t>(user), bytes * kFrames),
              static_cast<long>(bytes * kFrames / sysconf(_SC_PAGESIZE)))
        << "fresh memory starts absent";
    uint64_t addresses[kFrames];
    for (int i = 0; i < kFrames; ++i)
        addresses[i] = reinterpret_cast<uint64_t>(user) + bytes * static_cast<size_t>(i);
    int count = kFrames, userNumber = 0;
    ASSERT_NE(kv_CreateMemBuffer(board_, addresses, w, h, &count, 0, 0, 0, &userNumber), nullptr)
        << kv_GetErrorCode();
    EXPECT_EQ(AbsentPages(reinterpret_cast<uint64_t>(user), bytes * kFrames), 0);
    // The buffer goes before its pages are unmapped, since the memory belongs to the test.
    EXPECT_EQ(kv_FreeMemBuffer(board_, userNumber), 0);
    munmap(user, bytes * kFrames);
}

// Locked kB of this process ("VmLck"), -1 when unknown.
long LockedKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    // The value stays -1 if no line matches.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmLck: %ld", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Memory the application locked itself stays locked after a buffer over it came and went.
TEST_F(Acq, UnlockingABufferLeavesTheApplicationsOwnLock) {
    const int w = 256, h = 256;
    const size_t bytes = size_t{w} * h;
    void* user = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(user, MAP_FAILED);
    const long before = LockedKiB();
    // The system call itself: a sanitizer's mlock does nothing.
    if (before < 0 || syscall(SYS_mlock, user, bytes) != 0) {
        munmap(user, bytes);
        GTEST_SKIP() << "cannot lock memory here";
    }
    // Taken after the test's own lock, this is the level that must survive the buffer: 64 KiB
    // above the start for 256 x 256 bytes.
    const long locked = LockedKiB();
    ASSERT_EQ(locked - before, static_cast<long>(bytes / 1024));
    uint64_t address = reinterpret_cast<uint64_t>(user);
    int count = 1, number = 0;
    ASSERT_NE(kv_CreateMemBuffer(board_, &address, w, h, &count, 0, 0, 0, &number), nullptr)
        << kv_GetErrorCode();
    ASSERT_EQ(kv_FreeMemBuffer(board_, number), 0) << kv_GetErrorCode();
    // Linux memory locks don't nest: a single munlock would undo the application's lock too.
    EXPECT_EQ(LockedKiB(), locked) << "the buffer's unlock released the application's lock";
    munmap(user, bytes);
}

TEST_F(Acq, RefusedRequests) {
    EXPECT_EQ(kv_WaitAcqEnd(board_), -1);
    EXPECT_EQ(kv_GetErrorCode(), -23) << "no buffer: nothing to wait for";
    EXPECT_EQ(kv_Acquire(board_, KV_ACQ_SINGLE), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24) << "no channel has a buffer";
    EXPECT_EQ(kv_SetTriggerModes(board_, 4, 1, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    // Here the frame trigger mode is the accepted 1, so the refusal comes from the line trigger
    // mode 3.
    EXPECT_EQ(kv_SetTriggerModes(board_, 1, 3, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24) << "software line trigger refused when applied";
    EXPECT_EQ(kv_EnableIRQ(board_, 0, 1, 3, Callback, nullptr), -1);
    EXPECT_EQ(kv_GetErrorCode(), -305);
    EXPECT_EQ(kv_EnableIRQ(board_, 0, 0x08, 0, Callback, nullptr), -1);
    EXPECT_EQ(kv_GetErrorCode(), -304);
    // Neither refused enable may leave a handler behind, so there is nothing to disable.
    EXPECT_EQ(kv_DisableIRQ(board_, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -302);
}

}  // namespace
