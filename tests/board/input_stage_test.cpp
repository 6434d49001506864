// The input stage (application FPGA) on the simulated board: what Init, the active area,
// the generator mode, camera selection, the named registers and the memory module write
// into its registers.
#include <cstring>

#include "acq/slave_chip.h"
#include "acq/xilinx_dma_channel.h"
#include "board_fixture.h"
#include "hw/app_fpga_regs.h"
#include "hw/dma_regs.h"
#include "hw/input_sync.h"
#include "serial/camera_link.h"
#include "sim/app_fpga_block.h"
#include "sim/camera_model.h"
#include "sim/i2c_master.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

using namespace app_regs;
using boardtest::BoardTest;
using kvtest::RaisedCode;

namespace {

// Fixture that opens a grabber before each test, so a test body starts with the registers already
// holding what Init wrote. A test that wants to see a register being written again has to clear or
// change it first, as the memory module tests do with kMemControl.
class InputStageTest : public BoardTest {
protected:
    // The base class goes first because Open needs the simulated board. A fatal assertion here
    // makes the framework skip the test body, so tests can use grabber_ and slave_ without
    // checking them.
    void SetUp() override {
        BoardTest::SetUp();
        grabber_ = Open();
        ASSERT_NE(grabber_, nullptr);
        slave_ = grabber_->Slave();
    }
    // The grabber is closed while the simulated board still exists, since closing changes the
    // board's state (see ClosingMarksTheChipAsNoLongerDriven). Resetting an already empty pointer
    // does nothing, so a test may close the grabber itself.
    void TearDown() override {
        grabber_.reset();
        BoardTest::TearDown();
    }

    // Changes bytes of the memory module's presence-detect data.
    void PatchSpd(std::initializer_list<std::pair<int, uint8_t>> bytes) {
        // The machine's lock is held while the bytes change. Patching alone has no effect on the
        // registers: ConfigureSoDimm has to run afterwards to read the new data. The assertion
        // below leaves only this helper, not the calling test.
        SimStateLock lock(board_->Machine());
        SimI2cBus bus(SimI2cStateOf(*board_).bus);
        SimI2cDeviceState* spd = bus.Find(kSimPresenceDetectAddress);
        ASSERT_NE(spd, nullptr);
        for (auto [index, value] : bytes) spd->bytes[index] = value;
    }

    std::unique_ptr<Grabber7> grabber_;
    // Taken from grabber_ in SetUp and not deleted here. A test that resets grabber_ must not use
    // it afterwards.
    SlaveChip7* slave_ = nullptr;
};

// Each timing word packs two 16-bit numbers. For the active area the halves differ by its size:
// 765 - 125 = 640 across and 260 - 20 = 240 down.
TEST_F(InputStageTest, InitLeavesTheStartValuesInTheSynchronisationBlock) {
    struct Row {
        uint32_t offset;
        uint32_t value;
    } rows[] = {
        {kSyncControl, 0x56260000u},  // 12..14 = 0, 15..17 = 4, 18..20 = 1, 21..23 = 1,
                                      // 25, 26, 28 and 30 set, 27, 29 and 31 clear
        {kSyncTiming04, (797u << 16) | 59},
        {kSyncTiming08, (113u << 16) | 100},
        {kSyncTiming0C, (201u << 16) | 604},
        {kSyncActiveX, (765u << 16) | 125},
        {kSyncTiming14, (261u << 16) | 262},
        {kSyncActiveY, (260u << 16) | 20},
        {kSyncActiveY2, (260u << 16) | 20},
        {kSyncTiming20, (260u << 16) | 20},
        {kSyncTiming24, (260u << 16) | 20},
        {kSyncTiming28, (765u << 16) | 125},
    };
    for (const Row& r : rows)
        EXPECT_EQ(App(r.offset), r.value) << "register 0x" << std::hex << r.offset;
    // Released again after the parameters were written.
    EXPECT_EQ(AppField(SyncHold), 0u);
}

TEST_F(InputStageTest, InitSetsTheLineSelectorsAndPulsesTheInputReset) {
    // The selectors are consecutive 32-bit registers, hence the step of 4 bytes, and each holds
    // the value 5 in its three lower bytes.
    for (uint32_t k = 0; k < kLineSelectorRegisters; ++k)
        EXPECT_EQ(App(kLineSelectors + 4 * k), 0x00050505u) << k;
    EXPECT_EQ(AppField(InputControl1), 0u);
    const SimInputStage stage = SimInputStageSnapshot(*board_);
    // A count of exactly 1 together with resetHeld at 0 shows one complete pulse: the reset was
    // asserted once and let go again.
    EXPECT_EQ(stage.state.resets, 1u);
    EXPECT_EQ(stage.state.resetHeld, 0u);
    EXPECT_EQ(stage.state.chipClosed, 0u);
    EXPECT_EQ(AppField(InputReady), 1u);
}

TEST_F(InputStageTest, ClosingMarksTheChipAsNoLongerDriven) {
    grabber_.reset();
    EXPECT_EQ(SimInputStageSnapshot(*board_).state.chipClosed, 1u);
}

TEST_F(InputStageTest, AReadyBitThatNeverComesIsNotReported) {
    // With this delay the ready bit stays away for as long as anyone polls, so both calls return
    // only if their wait is bounded. They must give up silently, without an exception.
    SimInputSetReadyDelay(*board_, 0xFFFFFFFFu);
    EXPECT_NO_THROW(slave_->ResetInputLogic());
    // The qualified name bypasses virtual dispatch and runs the base class's Init even if the
    // chip's own class overrides it.
    EXPECT_NO_THROW(slave_->SlaveChip::Init());
    EXPECT_EQ(AppField(InputReady), 0u);
    // One that comes a few reads late is waited for.
    SimInputSetReadyDelay(*board_, 5);
    slave_->ResetInputLogic();
    // Five reads find the bit clear and the sixth finds it set, so polling stops at the first
    // success. The snapshot is taken before any further register read that could add to the count.
    EXPECT_EQ(SimInputStageSnapshot(*board_).state.readsSinceReset, 6u);
}

TEST_F(InputStageTest, ActiveAreaLeavesTheSecondVerticalPairAlone) {
    // The arguments are start X, start Y, width and height, while the registers hold start and
    // end. The ends come from adding the size: 16 + 640 = 656 and 20 + 480 = 500.
    slave_->SetActiveArea(16, 20, 640, 480);
    EXPECT_EQ(AppField(SyncActiveXStart), 16u);
    EXPECT_EQ(AppField(SyncActiveXEnd), 656u);
    EXPECT_EQ(AppField(SyncActiveYStart), 20u);
    EXPECT_EQ(AppField(SyncActiveYEnd), 500u);
    // The second vertical pair still has the value Init gave it, although the first pair has moved
    // to 20 and 500.
    EXPECT_EQ(App(kSyncActiveY2), (260u << 16) | 20);
    // The camera model learns the area from the input stage's state.
    const SimInputStage stage = SimInputStageSnapshot(*board_);
    EXPECT_EQ(stage.state.activeXStart, 16u);
    EXPECT_EQ(stage.state.activeXEnd, 656u);
    EXPECT_EQ(stage.state.activeYStart, 20u);
    EXPECT_EQ(stage.state.activeYEnd, 500u);
}

TEST_F(InputStageTest, GeneratorModeWithAndWithoutLineCounting) {
    // A line count other than 0 is stored and also switches line counting on.
    slave_->SetGeneratorMode(2, 1, 500);
    EXPECT_EQ(AppField(LineCount), 500u);
    EXPECT_EQ(AppField(EnNrOfLines), 1u);
    EXPECT_EQ(AppField(TimingStart), 1u);

    // A count of 0 only clears the enable bit. The count register is not rewritten, which is why
    // LineCount still reads 500 below.
    slave_->SetGeneratorMode(1, 0, 0);
    EXPECT_EQ(AppField(EnNrOfLines), 0u);
    EXPECT_EQ(AppField(LineCount), 500u);
    EXPECT_EQ(AppField(TimingStart), 0u);
    // The mode is composed only; the next write of its register takes it along.
    EXPECT_EQ(AppField(ContrMode), 0u);
    slave_->TriggerInputSelect().Write(3, 1);
    // The selector write carries the mode of the latest call, 1, into the register; the 2 from the
    // first call has been replaced before it ever got there.
    EXPECT_EQ(AppField(ContrMode), 1u);
    EXPECT_EQ(AppField(TriginSelect), 3u);
}

TEST_F(InputStageTest, LoadTimingWritesTheSevenTimesUnderTheUpdateHold) {
    // Seven different values, so that a pair of swapped registers would show.
    const uint32_t values[7] = {1, 21, 0, 28375, 4, 5, 28376};
    slave_->LoadTiming(values, 1);
    for (uint32_t k = 0; k < 7; ++k) EXPECT_EQ(App(TimingValue(k).offset), values[k]) << k;
    EXPECT_EQ(AppField(TimingStart), 1u);
    // Read after the call, the hold must be released again.
    EXPECT_EQ(AppField(UpdateHold), 0u);
}

// A camera whose neighbouring flags alternate and whose numbers are mostly distinct, so a value
// that lands in the wrong field changes a result in the table that checks it.
CameraSignals SampleCamera() {
    CameraSignals c;
    c.fFrEnActHigh = true;
    c.fLnEnActHigh = false;
    c.fEnActiveArea = true;
    c.fEnDataValid = true;
    c.SigStd = 2;
    c.CCxSel = 169;
    c.ClockShift = 1;
    c.fEnExpose = 1;
    c.fEnPrin = 0;
    c.fEnTrigout = 1;
    c.TriginOpt = 5;
    c.TiginTTL = 6;
    c.ContrMode = 3;
    c.TriginSelect = 2;
    c.fTriggerActiveHigh = true;
    c.fPrinActiveHigh = false;
    c.fExpActiveHigh = true;
    c.TimeBaseSelect = 4;
    c.ContrOut = 9;
    c.fLineScan = true;
    c.fEnNrOfLines = true;
    return c;
}

TEST_F(InputStageTest, CameraSignalsReachTheirFields) {
    // Most members arrive in a field of nearly the same name; ContrOut arrives in OutputsB.
    // TimingStart has no member set in the sample and is expected to stay 0.
    slave_->SetCamera(SampleCamera());
    struct Row {
        const char* name;
        RegFieldDef field;
        uint32_t value;
    } rows[] = {
        {"FrameValidHigh", FrameValidHigh, 1},
        {"LineValidHigh", LineValidHigh, 0},
        {"ActiveAreaEnable", ActiveAreaEnable, 1},
        {"DataValidEnable", DataValidEnable, 1},
        {"SignalStandard", SignalStandard, 2},
        {"CCxSel", CCxSel, 169},
        {"ClockShift", ClockShift, 1},
        {"EnExpose", EnExpose, 1},
        {"EnPrin", EnPrin, 0},
        {"EnTrigout", EnTrigout, 1},
        {"TriginOpt", TriginOpt, 5},
        {"TiginTTL", TiginTTL, 6},
        {"ContrMode", ContrMode, 3},
        {"TriginSelect", TriginSelect, 2},
        {"TriggerActiveHigh", TriggerActiveHigh, 1},
        {"PrinActiveHigh", PrinActiveHigh, 0},
        {"ExpActiveHigh", ExpActiveHigh, 1},
        {"TimeBaseSelect", TimeBaseSelect, 4},
        {"OutputsB", OutputsB, 9},
        {"TimingStart", TimingStart, 0},
        {"LineScan", LineScan, 1},
        {"EnNrOfLines", EnNrOfLines, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(AppField(r.field), r.value) << r.name;
    // The synchronisation block's own bits of register 0 are kept.
    EXPECT_EQ(App(kSyncControl) & 0x0FFFFFFFu, 0x06260000u);

    const SimInputStage stage = SimInputStageSnapshot(*board_);
    EXPECT_EQ(stage.state.frameValidHigh, 1);
    EXPECT_EQ(stage.state.lineValidHigh, 0);
    EXPECT_EQ(stage.state.dataValidEnable, 1);
    EXPECT_EQ(stage.state.signalStandard, 2);
    EXPECT_EQ(stage.outputsB, 9u);
}

TEST_F(InputStageTest, UserRegistersEndAtTheFirstEmptyName) {
    CameraSignals c = SampleCamera();
    // The members are name, register offset, high bit, low bit and start value. Bits 7 to 4 with
    // start value 9 give 9 << 4 = 0x90 in the register as soon as the camera is set.
    c.userRegisters[0] = {"Gain", static_cast<int32_t>(kUserRegisterFirst + 4), 7, 4, 9};
    c.userRegisters[1] = {"", static_cast<int32_t>(kUserRegisterFirst + 8), 3, 0, 2};
    c.userRegisters[2] = {"Offset", static_cast<int32_t>(kUserRegisterFirst + 12), 3, 0, 2};
    slave_->SetCamera(c);

    UserRegisterList& list = slave_->UserRegisters();
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(App(kUserRegisterFirst + 4), 9u << 4);
    // Neither the empty entry nor the one after it was made.
    EXPECT_EQ(App(kUserRegisterFirst + 12), 0u);
    EXPECT_EQ(RaisedCode([&] { list.Find("Offset"); }), 0);
    // Names match by exact case: "gain" ends the same way as the name that was not made and as a
    // null pointer.
    EXPECT_EQ(RaisedCode([&] { list.Find("gain"); }), 0);
    EXPECT_EQ(RaisedCode([&] { list.Find(nullptr); }), 0);

    // Writing through the found register replaces the start value in its bits, 9 << 4 becoming 3
    // << 4, and the other bits stay 0.
    list.Find("Gain").Write(3, 1);
    EXPECT_EQ(App(kUserRegisterFirst + 4), 3u << 4);
    EXPECT_EQ(SimInputStageSnapshot(*board_).state.userRegisters[1], 3u << 4);
}

TEST_F(InputStageTest, UserRegistersOutsideTheWindowAreRefused) {
    struct Row {
        const char* what;
        UserRegisterSpec field;
    } rows[] = {
        {"negative offset", {"A", -4, 3, 0, -1}},
        {"past the last register", {"A", 4000, 3, 0, -1}},
        {"bits not given", {"A", 0x3C0, -1, -1, -1}},
        {"high bit above 31", {"A", 0x3C0, 32, 0, -1}},
        {"low above high", {"A", 0x3C0, 2, 5, -1}},
    };
    for (const Row& r : rows) {
        CameraSignals c;
        c.userRegisters[0] = r.field;
        EXPECT_EQ(RaisedCode([&] { slave_->SetCamera(c); }), -24) << r.what;
    }
}

TEST_F(InputStageTest, MemoryModuleOfTheBoardIsConfigured) {
    // The fitted module: CAS 3, refresh code 0, tRCD and tRP 20 ns, 13 rows, 9 columns,
    // two ranks.
    EXPECT_EQ(AppField(MemEnable), 1u);
    // The raw module data is turned into register codes: 20 ns becomes 2, 13 rows become code 2, 9
    // columns become code 1, and the second rank sets MemTwoRows.
    EXPECT_EQ(AppField(MemCasLatency), 3u);
    EXPECT_EQ(AppField(MemRefresh), 157u);
    EXPECT_EQ(AppField(MemRowToColumn), 2u);
    EXPECT_EQ(AppField(MemRowPrecharge), 2u);
    EXPECT_EQ(AppField(MemRowCode), 2u);
    EXPECT_EQ(AppField(MemColumnCode), 1u);
    EXPECT_EQ(AppField(MemTwoRows), 1u);
}

TEST_F(InputStageTest, RefreshCodesGiveTheirIntervals) {
    struct Row {
        uint8_t code;
        uint32_t field;
    } rows[] = {{0x80, 157}, {0x81, 40}, {0x82, 79}, {0x03, 255}, {0x04, 255}, {0x05, 255}};
    for (const Row& r : rows) {
        PatchSpd({{12, r.code}});
        slave_->ConfigureSoDimm();
        EXPECT_EQ(AppField(MemRefresh), r.field) << int{r.code};
    }
    // Code 6 is the first one without an interval, and configuring fails instead of choosing a
    // default.
    PatchSpd({{12, 0x86}});
    EXPECT_EQ(RaisedCode([&] { slave_->ConfigureSoDimm(); }), 0);
}

TEST_F(InputStageTest, AnUnknownRowCountFailsAfterTheTimingAndLeavesTheMemoryOff) {
    // Opening the board has already configured the memory, so the registers are cleared first.
    // Otherwise the old values could pass for results of the failing call.
    WriteApp(kMemControl, 0);
    WriteApp(kMemTiming, 0);
    WriteApp(kMemGeometry, 0);
    // Only the row count, 15, is unacceptable. The other two bytes move latency and refresh away
    // from the fitted module's 3 and 157, to 2 and 79, which proves that the timing was freshly
    // written.
    PatchSpd({{3, 15}, {12, 0x02}, {18, 0x02}});
    EXPECT_EQ(RaisedCode([&] { slave_->ConfigureSoDimm(); }), 0);
    EXPECT_EQ(AppField(MemCasLatency), 2u);
    EXPECT_EQ(AppField(MemRefresh), 79u);
    EXPECT_EQ(AppField(MemRowToColumn), 2u);
    EXPECT_EQ(AppField(MemRowPrecharge), 2u);
    EXPECT_EQ(AppField(MemEnable), 0u);
    // Geometry and enable come after the row count check, so both still have the cleared value.
    EXPECT_EQ(App(kMemGeometry), 0u);
}

TEST_F(InputStageTest, ModulesThatAreNotPlainSdramAreRefused) {
    struct Row {
        const char* what;
        int index;
        uint8_t value;
    } rows[] = {
        {"not LVTTL", 8, 2},
        {"error-checking devices", 13, 0x90},
        {"two rank densities", 31, 0x60},
        {"no burst attribute", 22, 0x06},
        {"two banks", 17, 2},
        {"column bits", 4, 11},
        {"three ranks", 5, 3},
    };
    uint8_t original[256];
    // A copy of the unpatched data, used to undo each row's change.
    ASSERT_TRUE(SimI2cReadDevice(*board_, kSimPresenceDetectAddress, original));
    for (const Row& r : rows) {
        // Cleared for each row, because the enable bit left by an earlier successful configuration
        // would hide a refusal.
        WriteApp(kMemControl, 0);
        PatchSpd({{r.index, r.value}});
        EXPECT_EQ(RaisedCode([&] { slave_->ConfigureSoDimm(); }), 0) << r.what;
        EXPECT_EQ(AppField(MemEnable), 0u) << r.what;
        // Restoring the byte keeps the rows independent: each one sees a module with a single
        // deviation.
        PatchSpd({{r.index, original[r.index]}});
    }
    // With all bytes restored the module is accepted again, so the refusals came from the patched
    // bytes and left nothing behind that blocks a later call.
    slave_->ConfigureSoDimm();
    EXPECT_EQ(AppField(MemEnable), 1u);
}

TEST_F(InputStageTest, SerialPortSelectsTheSerialSignalStandard) {
    // The board is of the 200 kind: its port was opened when it was set up.
    ASSERT_NE(slave_->SerialPort(), nullptr);
    EXPECT_EQ(slave_->SerialPort()->Baud(), 9600);
    // The port is already open here, yet the field takes the camera's 0: the last of SetCamera and
    // OpenSerialPort decides the signal standard. Code that needs the serial port has to open it
    // after setting the camera.
    slave_->SetCamera(CameraSignals{});
    EXPECT_EQ(AppField(SignalStandard), 0u);
    slave_->OpenSerialPort(19200);
    EXPECT_EQ(AppField(SignalStandard), kSerialSignalStandard);
    EXPECT_EQ(slave_->SerialPort()->Baud(), 19200);
    // Board and chip hand out the same port object, not two ports on one line.
    EXPECT_EQ(grabber_->SerialPort(), slave_->SerialPort());
}

TEST_F(InputStageTest, FirmwareVersionIsTheRunningDesigns) {
    // The built-in container's Camera Link design for this board is version 0.1.4.
    EXPECT_EQ(slave_->FirmwareMajor(), 0u);
    EXPECT_EQ(slave_->FirmwareMinor(), 1u);
    int a = -1, b = -1, c = -1, d = -1;
    // The first pair describes the PCI core, the second the running design, and it agrees with
    // FirmwareMajor and FirmwareMinor above.
    grabber_->GetFirmwareRevision(&a, &b, &c, &d);
    EXPECT_EQ(a, 2);  // PCI FPGA core 2.1 of the default board
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 1);
    // Callers may pass null for results they do not want.
    EXPECT_NO_THROW(grabber_->GetFirmwareRevision(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(InputStageTest, RunningChannelsCollapseToOneWithASingleSynchronisationBlock) {
    // A camera frame would end the scriptless run at once (slowed down, it comes in time).
    SimCameraSetFreeRunning(*board_, false);
    ASSERT_EQ(slave_->ChannelCount(), 3);
    ASSERT_NE(slave_->Channel(2), nullptr);
    // One past the last channel gives a null pointer, not an error.
    EXPECT_EQ(slave_->Channel(3), nullptr);
    EXPECT_EQ(slave_->GetRunningChannels(), 0);
    slave_->Channel(2)->SetRun(true);
    // Each channel has its own byte in the status word with the run bit lowest. The mask picks
    // bits 0, 8 and 16, and only channel 2's bit 16 may be set.
    EXPECT_EQ(App(dma_regs::kStatus) & 0x010101u, 0x010000u);
    EXPECT_EQ(slave_->GetRunningChannels(), 1);
    slave_->Channel(2)->SetRun(false);
    EXPECT_EQ(slave_->GetRunningChannels(), 0);
}

TEST_F(InputStageTest, StartModeAndCountersReachEveryChannel) {
    slave_->SetStartMode(true);
    // The start mode is bit 1 of each channel's byte, so the three channels together give
    // 0x020202.
    EXPECT_EQ(App(dma_regs::kStatus) & 0x020202u, 0x020202u);
    slave_->SetStartMode(false);
    EXPECT_EQ(App(dma_regs::kStatus) & 0x020202u, 0u);
    for (uint32_t n = 0; n < 3; ++n) {
        const uint32_t counter =
            dma_regs::CounterBase(n) + dma_regs::BlockWordOffset(dma_regs::kFrameCounterWord);
        WriteApp(counter, 7);
        // Checks that the 7 really arrived; a counter that ignored the write would read 0 and pass
        // the reset checks below without any reset.
        ASSERT_EQ(App(counter), 7u) << n;
    }
    slave_->ResetChannelCounter(1);
    // There are three channels, so 5 names none of them; the call has to return without an error.
    slave_->ResetChannelCounter(5);
    const uint32_t counter1 =
        dma_regs::CounterBase(1) + dma_regs::BlockWordOffset(dma_regs::kFrameCounterWord);
    EXPECT_EQ(App(counter1), 0u);
    slave_->ResetAllCounters();
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(
            App(dma_regs::CounterBase(n) + dma_regs::BlockWordOffset(dma_regs::kFrameCounterWord)),
            0u)
            << n;
}

// Runs without a board: the block gets its two register sets directly, which makes the order of
// writes visible where a register read afterwards shows only the final values.
TEST(InputSyncOrder, InitHoldsTheBlockWhileItWritesTheParameters) {
    // A register set that records the writes reaching the hardware.
    class Recorder : public ShadowedReg {
    public:
        Recorder() : ShadowedReg(0, 32, 128, 0) {}
        // Reads are answered from the shadow copy, as there is no hardware behind this register
        // set.
        uint32_t ReadHw(uint32_t reg) override { return ShadowWord(reg); }
        int WriteHw(uint32_t reg) override {
            // Only words marked as changed are recorded, with the word index turned into a byte
            // offset. Clearing the mark below keeps a later flush from recording the same write
            // twice.
            if (IsPending(reg)) writes.push_back({reg * 4, ShadowWord(reg)});
            SetPending(Index(reg), false);
            return 0;
        }
        std::vector<std::pair<uint32_t, uint32_t>> writes;
    };
    Recorder params, readable;
    // Constructing the block is enough to produce the writes; no further call is made.
    InputSync7 sync(0, &params, &readable);
    // One write to set the hold, eleven parameters and one write to release it make 13.
    ASSERT_EQ(params.writes.size(), 13u);
    EXPECT_EQ(params.writes.front(), std::make_pair(kSyncHoldStatus, 1u << 31));
    const uint32_t order[] = {kSyncTiming04, kSyncTiming08, kSyncTiming0C, kSyncActiveX,
                              kSyncTiming14, kSyncActiveY,  kSyncActiveY2, kSyncTiming20,
                              kSyncTiming24, kSyncTiming28, kSyncControl};
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(params.writes[i + 1].first, order[i]) << i;
    EXPECT_EQ(params.writes.back(), std::make_pair(kSyncHoldStatus, 0u));
    // The second register set must not be written at all while the block is set up.
    EXPECT_TRUE(readable.writes.empty());
}

}  // namespace
