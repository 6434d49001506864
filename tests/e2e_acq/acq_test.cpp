#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvvix716.h"
#include "test_util.h"

namespace {

void Callback(uint32_t, uint32_t, void*) {}

// Board 0 of the default simulated machine with its first camera and no buffer yet.
class Acq : public ::testing::Test {
protected:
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
    std::memcpy(&frame, p, 4);
    long bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!(y == 0 && x < 4) && p[y * w + x] != static_cast<uint8_t>(x + y + frame)) ++bad;
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(kv_TestFrameCountEx(board_, 0), 1);
    EXPECT_EQ(kv_TestFrameCountEx(board_, 1), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
}

TEST_F(Acq, RefusedRequests) {
    EXPECT_EQ(kv_WaitAcqEnd(board_), -1);
    EXPECT_EQ(kv_GetErrorCode(), -23) << "no buffer: nothing to wait for";
    EXPECT_EQ(kv_Acquire(board_, KV_ACQ_SINGLE), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24) << "no channel has a buffer";
    EXPECT_EQ(kv_SetTriggerModes(board_, 4, 1, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    EXPECT_EQ(kv_SetTriggerModes(board_, 1, 3, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24) << "software line trigger refused when applied";
    EXPECT_EQ(kv_EnableIRQ(board_, 0, 1, 3, Callback, nullptr), -1);
    EXPECT_EQ(kv_GetErrorCode(), -305);
    EXPECT_EQ(kv_EnableIRQ(board_, 0, 0x08, 0, Callback, nullptr), -1);
    EXPECT_EQ(kv_GetErrorCode(), -304);
    EXPECT_EQ(kv_DisableIRQ(board_, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -302);
}

}  // namespace
