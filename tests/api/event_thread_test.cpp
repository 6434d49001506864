// The event thread's descriptors against the driver: they close only after the driver let
// them go, so a descriptor number the process opens again never receives its writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kvvix716.h"
#include "sim/sim_machine.h"
#include "test_util.h"

namespace {

// Atomic because the callback runs on the event thread while the test thread polls and resets it.
std::atomic<int> g_calls{0};
void Count(uint32_t, uint32_t, void*) { ++g_calls; }

TEST(EventThread, DescriptorsCloseOnlyAfterTheDriverLetThemGo) {
    const int board = kv_OpenHW(0, 0);
    ASSERT_GE(board, 0) << kv_GetErrorCode();
    KV_CAM_FEATURES f{};
    ASSERT_GT(kv_GetSupportedCamFeaturesEx(board, -1, &f, sizeof f), 0);
    ASSERT_EQ(kv_SelectCamera(board, f.name), 0) << kv_GetErrorCode();
    kvtest::TempDir dir;
    const std::string context = dir.File("camera.dat");
    // The context is written from the selected camera and read back, so the test needs no setup
    // file of its own.
    ASSERT_EQ(kv_WriteSetupFile(board, context.c_str(), 1), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_InitContext(board, context.c_str()), 0) << kv_GetErrorCode();
    int number = 0;
    ASSERT_NE(kv_InitHW(board, nullptr, kv_GetSetting(board, KV_ACQSIZEX, 0),
                        kv_GetSetting(board, KV_ACQSIZEY, 0), 2, 0, &number),
              nullptr)
        << kv_GetErrorCode();
    SimMachine& machine = SimMachine::Instance();
    // The count belongs to the whole process, so only its growth during this test matters.
    const int before = machine.ClosedBeforeUnregister();
    // Repeating the cycle lets descriptor numbers closed in one round be opened again in the next.
    for (int round = 0; round < 3; ++round) {
        g_calls = 0;
        ASSERT_EQ(kv_EnableIRQ(board, 0, KV_IRQ_FRAME_END, 0, Count, nullptr), 0)
            << kv_GetErrorCode();
        ASSERT_EQ(machine.EventRegistrations(0).size(), 1u);
        ASSERT_EQ(kv_Acquire(board, KV_ACQ_CONTINUOUS), 0) << kv_GetErrorCode();
        EXPECT_TRUE(kvtest::WaitFor([] { return g_calls > 0; }));
        // Interrupts are disabled while the acquisition still runs, so frames keep ending as the
        // descriptors are let go. The driver must have dropped its registration by the time the
        // call returns.
        ASSERT_EQ(kv_DisableIRQ(board, 0), 0) << kv_GetErrorCode();
        EXPECT_TRUE(machine.EventRegistrations(0).empty());
        ASSERT_EQ(kv_Acquire(board, KV_ACQ_STOP), 0);
    }
    EXPECT_EQ(machine.ClosedBeforeUnregister(), before)
        << "an event descriptor was closed while the driver still had it";
    EXPECT_EQ(kv_CloseHW(board), 0);
}

}  // namespace
