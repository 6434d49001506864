// The simulated I2C bus, its memories and the master block, on plain state and on a
// board of the simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hw/i2c_master_regs.h"
#include "hw/xilinx_hw_access.h"
#include "hw/xilinx_i2c.h"
#include "sim/i2c_bus.h"
#include "sim/i2c_images.h"
#include "sim/i2c_master.h"
#include "sim/machine_description.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"
#include "sim/sim_windows.h"

namespace {

using namespace i2c_regs;

// Fixture with one 256-byte EEPROM at 0xA8 on an otherwise empty bus. The bus works on state_ in
// place, so tests can check counters such as nacks there directly.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&state_, 0, sizeof state_);
        SimI2cDeviceState* d = bus_.Add(SimI2cDeviceKind::Eeprom, 0xA8);
        ASSERT_NE(d, nullptr);
        // Each byte differs from its own address, so a read that returned the pointer instead of
        // the stored data would fail. Address 0x00 holds 0x5A and address 0x10 holds 0x4A.
        for (int i = 0; i < 256; ++i) d->bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    SimI2cBusState state_{};
    // Must stay below state_: members are initialised in declaration order, and the bus is built
    // on that state.
    SimI2cBus bus_{state_};
};

TEST_F(BusTest, PointerAutoIncrementsAndWraps) {
    bus_.Start();
    ASSERT_TRUE(bus_.Address(0xA8));
    ASSERT_TRUE(bus_.Write(0xFE));  // pointer
    // A repeated start, with no Stop in between, turns the transfer round. 0xA9 is 0xA8 with the
    // read bit set, and the pointer just written stays in force.
    bus_.Start();
    ASSERT_TRUE(bus_.Address(0xA9));
    EXPECT_EQ(bus_.Read(), 0xFE ^ 0x5A);
    EXPECT_EQ(bus_.Read(), 0xFF ^ 0x5A);
    // The pointer is eight bits wide in effect: after 0xFE and 0xFF it goes on at 0x00.
    EXPECT_EQ(bus_.Read(), 0x00 ^ 0x5A);
    bus_.Stop();
    // A read without a new pointer goes on where the last access ended.
    bus_.Start();
    ASSERT_TRUE(bus_.Address(0xA9));
    EXPECT_EQ(bus_.Read(), 0x01 ^ 0x5A);
    bus_.Stop();
}

TEST_F(BusTest, WritesStoreFromThePointerOn) {
    const uint8_t out[4] = {0x10, 1, 2, 3};
    int wire = 0;
    EXPECT_TRUE(bus_.Transfer(0xA8, out, 4, nullptr, 0, &wire));
    // One address byte plus the four bytes of out. The first of those four is the pointer, so only
    // three are stored, at 0x10 to 0x12.
    EXPECT_EQ(wire, 5);
    const SimI2cDeviceState* d = bus_.Find(0xA8);
    EXPECT_EQ(d->bytes[0x10], 1);
    EXPECT_EQ(d->bytes[0x12], 3);
    EXPECT_EQ(d->bytes[0x13], 0x13 ^ 0x5A);
    // The pointer byte does not count as a byte written.
    EXPECT_EQ(d->bytesWritten, 3u);
    uint8_t in[2] = {};
    const uint8_t pointer = 0x11;
    EXPECT_TRUE(bus_.Transfer(0xA8, &pointer, 1, in, 2, &wire));
    // Address, pointer, the address again for the read direction, then two data bytes.
    EXPECT_EQ(wire, 1 + 1 + 1 + 2);
    EXPECT_EQ(in[0], 2);
    EXPECT_EQ(in[1], 3);
}

TEST_F(BusTest, NobodyAnswersAnUnusedAddressOrDataWhileReading) {
    int wire = 0;
    const uint8_t pointer = 0;
    EXPECT_FALSE(bus_.Transfer(0xB0, &pointer, 1, nullptr, 0, &wire));
    EXPECT_EQ(wire, 1);  // stops after the address
    bus_.Start();
    ASSERT_TRUE(bus_.Address(0xA9));
    EXPECT_FALSE(bus_.Write(0x12));  // a transmitting slave takes no data
    bus_.Stop();
    // One for the unused address 0xB0 and one for the data byte refused during the read.
    EXPECT_EQ(state_.nacks, 2u);
    // 0xA9 differs from 0xA8 only in the read bit, so it names the same device and Add returns
    // null.
    EXPECT_EQ(bus_.Add(SimI2cDeviceKind::Eeprom, 0xA9), nullptr);  // address taken
}

TEST_F(BusTest, DeviceAnswersFromTheNthAttempt) {
    // Attempts one and two go unanswered and the third succeeds. It then reads address 0, which
    // holds 0x00 ^ 0x5A = 0x5A.
    bus_.Find(0xA8)->ackFromAttempt = 3;
    const uint8_t pointer = 0;
    uint8_t in = 0;
    EXPECT_FALSE(bus_.Transfer(0xA8, &pointer, 1, &in, 1, nullptr));
    EXPECT_FALSE(bus_.Transfer(0xA8, &pointer, 1, &in, 1, nullptr));
    EXPECT_TRUE(bus_.Transfer(0xA8, &pointer, 1, &in, 1, nullptr));
    EXPECT_EQ(in, 0x5A);
}

// Text fields are compared with memcmp over their full width, so the zero padding is checked along
// with the characters. Bytes outside the fields keep the erased value 0xFF.
TEST(SimI2cImages, IdentificationMemoryLayout) {
    uint8_t bytes[256];
    FillIdentificationMemory(bytes, "K-M4K2-200A", "1A1B");
    EXPECT_EQ(std::memcmp(bytes, "KORVEL", 6), 0);
    EXPECT_EQ(bytes[6], 0xFF);
    EXPECT_EQ(std::memcmp(bytes + 16, "K-M4K2-200A\0\0\0\0\0", 16), 0);
    EXPECT_EQ(std::memcmp(bytes + 112, "1A1B\0\0\0\0\0\0\0\0\0\0", 14), 0);
    EXPECT_EQ(bytes[126], 0xFF);
    // Exactly 16 characters fill bytes 16 to 31, so the field has no room for a zero at its end.
    FillIdentificationMemory(bytes, "K-M4K2-200A-XYZW", "1B");
    EXPECT_EQ(std::memcmp(bytes + 16, "K-M4K2-200A-XYZW", 16), 0);
    EXPECT_EQ(bytes[32], 0xFF);  // no terminator after 16 characters
}

TEST(SimI2cImages, PresenceDetectDataIsValidSdram) {
    uint8_t bytes[256];
    FillPresenceDetect(bytes);
    EXPECT_EQ(bytes[2], 4);  // SDRAM
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i) sum += bytes[i];
    // The checksum is the low eight bits of the sum of bytes 0 to 62; byte 63, which holds it, is
    // left out.
    EXPECT_EQ(bytes[63], sum & 0xFFu);
    EXPECT_EQ(PresenceDetectChecksum(bytes), bytes[63]);
}

TEST(SimI2cPopulate, DevicesFollowTheBoardIdentity) {
    struct Row {
        uint16_t vendor, device;
        bool module;
        // Expected address of the identification memory. The user ROM sits at this address with
        // bit 1 flipped, so 0xA8 pairs with 0xAA and the other way round.
        uint8_t ident;
    } rows[] = {{0x1FCB, 3, true, 0xA8}, {0x1FCB, 7, false, 0xAA}, {0x1234, 2, true, 0xA2}};
    for (const Row& r : rows) {
        SimBoardDescription d;
        d.vendorId = r.vendor;
        d.deviceId = r.device;
        d.memoryModule = r.module;
        auto state = std::make_unique<SimI2cState>();
        SimI2cPopulate(*state, d);
        // The devices live in the state, not in the bus object, so a bus built after populating
        // finds them.
        SimI2cBus bus(state->bus);
        ASSERT_NE(bus.Find(r.ident), nullptr);
        EXPECT_EQ(std::memcmp(bus.Find(r.ident)->bytes, "KORVEL", 6), 0);
        ASSERT_NE(bus.Find(r.ident ^ 2), nullptr);  // user ROM, erased
        EXPECT_EQ(bus.Find(r.ident ^ 2)->bytes[0], 0xFF);
        EXPECT_EQ(bus.Find(0xA0) != nullptr, r.module);
        ASSERT_NE(bus.Find(0xD2), nullptr);
        EXPECT_EQ(bus.Find(0xD2)->kind, static_cast<uint8_t>(SimI2cDeviceKind::Cy22395));
    }
}

// The master on plain words: what a host sees through the two registers.
class MasterTest : public ::testing::Test {
protected:
    // Every byte equals its own address, so the data register shows directly which addresses were
    // read. The local bus may go away at the end, because the device it added stays in state_.
    void SetUp() override {
        state_ = std::make_unique<SimI2cState>();
        SimI2cBus bus(state_->bus);
        SimI2cDeviceState* d = bus.Add(SimI2cDeviceKind::Eeprom, 0xA8);
        for (int i = 0; i < 256; ++i) d->bytes[i] = static_cast<uint8_t>(i);
    }
    // Acts as the host's register write: the word is stored first, then the master reacts and may
    // change control_ and data_. A new master object for each access works because everything it
    // must remember is in state_.
    void Write(uint32_t value) {
        control_ = value;
        SimI2cMaster(*state_).ControlWritten(value, control_, data_);
    }
    // Reads of the control register until busy clears (at most 100).
    int ReadsUntilIdle() {
        // The result counts from 1, so a busy bit that is already clear at the first read gives 1.
        // Each read also moves the simulated transfer on, so the call changes state.
        for (int i = 1; i <= 100; ++i)
            if (!I2cStartBusy.Get(SimI2cMaster(*state_).ControlRead(control_))) return i;
        return -1;
    }
    // Only builds the control word; Write has to send it. Counts are not checked here, which lets
    // tests ask for impossible ones. writeCount includes the pointer byte.
    uint32_t Start(uint8_t device, int writeCount, int readCount) {
        uint32_t v = I2cDevice.Put(0, device);
        v = I2cWriteCount.Put(v, static_cast<uint32_t>(writeCount));
        v = I2cReadCount.Put(v, static_cast<uint32_t>(readCount));
        return I2cStartBusy.Put(v, 1);
    }
    std::unique_ptr<SimI2cState> state_;
    uint32_t control_ = 0;
    uint32_t data_ = 0;
};

TEST_F(MasterTest, ReadTransferFillsTheDataRegister) {
    // The lowest byte of the data register goes out first, so this sets the pointer to 0x20.
    data_ = 0x20;
    Write(Start(0xA8, 1, 4));
    // The seven bytes are the address, the pointer, the repeated address and four data bytes.
    EXPECT_EQ(ReadsUntilIdle(), 4);  // 7 bytes on the wire at 400 kHz
    // The first byte read lands in the lowest byte: address 0x20 at the bottom, 0x23 at the top.
    EXPECT_EQ(data_, 0x23222120u);
    EXPECT_EQ(I2cError.Get(control_), 0u);
    EXPECT_EQ(state_->master.transfers, 1u);
}

TEST_F(MasterTest, MissingAcknowledgeSetsTheErrorBit) {
    Write(Start(0xB0, 1, 0));
    // The error is visible right after the write, before any poll.
    EXPECT_EQ(I2cError.Get(control_), 1u);
    EXPECT_EQ(ReadsUntilIdle(), 1);
    EXPECT_EQ(state_->master.failures, 1u);
}

TEST_F(MasterTest, ImpossibleCountsOrAnotherBusFail) {
    // Five or seven bytes do not fit the four-byte data register, counts of zero move nothing, and
    // the last word selects bus 2.
    for (uint32_t bad : {Start(0xA8, 5, 0), Start(0xA8, 1, 7), Start(0xA8, 0, 0),
                         I2cBusSelect.Put(Start(0xA8, 1, 1), 2)}) {
        Write(bad);
        EXPECT_EQ(I2cError.Get(control_), 1u) << std::hex << bad;
        // Polls until busy is clear, since a start written while busy is still set would be
        // ignored and the next case would test nothing.
        ReadsUntilIdle();
    }
}

TEST_F(MasterTest, StartWhileBusyIsIgnoredAndResetAborts) {
    // Keeps the first transfer busy through the second start, as no control read comes between
    // them.
    state_->master.clearAtPoll = 10;
    Write(Start(0xA8, 1, 1));
    Write(Start(0xA8, 1, 1));
    EXPECT_EQ(state_->master.transfers, 1u);
    Write(I2cReset.Put(Start(0xA8, 1, 1), 1));  // reset wins over a start
    EXPECT_EQ(state_->master.transfers, 1u);
    // The reset ended the transfer, so the first read is idle although clearAtPoll asked for the
    // tenth.
    EXPECT_EQ(ReadsUntilIdle(), 1);
}

TEST_F(MasterTest, BusyClearsAtTheChosenPoll) {
    // The Nth control read is the first to show idle. The driver's poll limit test depends on this
    // exact count.
    state_->master.clearAtPoll = 21;
    Write(Start(0xA8, 1, 1));
    EXPECT_EQ(ReadsUntilIdle(), 21);
}

// The block on a board of the simulated machine, reached through its mapped window.
TEST(SimI2cMasterBlock, DefaultBoardThroughTheRegisterWindow) {
    SimMachine& machine = SimMachine::Instance();
    SimBoard* board = machine.Board(0);
    ASSERT_NE(board, nullptr);
    // The machine is reached through Instance() and outlives the test, so the board is powered up
    // here and again after the faults set at the end.
    board->PowerUp();
    ASSERT_NE(board->FindBlock("i2c_master"), nullptr);
    const uintptr_t window = SimWindowAddress(0, SimWindow::Pci, 0);
    ASSERT_NE(window, 0u);
    XilinxHwAccess set(window, 128);
    XilinxI2c i2c(&set, 0);
    const uint8_t ident =
        IdentificationMemoryAddress(board->Description().vendorId, board->Description().deviceId);

    // Covers bytes 0 to 31, that is the leading text and the whole identifier field at 16.
    uint8_t head[32] = {};
    i2c.Read(0, head, sizeof head, ident, -1);
    EXPECT_EQ(std::memcmp(head, "KORVEL", 6), 0);
    // Reads the field as a C string, which needs an identifier shorter than 16 characters: a full
    // field has no terminator and head ends right after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 16)), board->Description().identifier);

    uint8_t spd[64];
    i2c.Read(0, spd, sizeof spd, kSimPresenceDetectAddress, -1);
    EXPECT_EQ(spd[2], 4);
    EXPECT_EQ(spd[63], PresenceDetectChecksum(spd));
    EXPECT_EQ(i2c.Probe(kSimClockSynthesizerAddress, 4), 0);

    // User ROM writes stay in the machine's shared state.
    const uint8_t text[5] = {'h', 'e', 'l', 'l', 'o'};
    // Fills bytes 250 to 254, just short of the wrap after 255.
    i2c.Write(250, text, 5, static_cast<uint8_t>(ident ^ 2), -1);
    uint8_t rom[256];
    ASSERT_TRUE(SimI2cReadDevice(*board, static_cast<uint8_t>(ident ^ 2), rom));
    EXPECT_EQ(std::memcmp(rom + 250, text, 5), 0);

    // Faults through the test helpers.
    ASSERT_TRUE(SimI2cSetAckFromAttempt(*board, ident, 5));
    uint8_t b = 0;
    EXPECT_EQ(i2c.Read(0, &b, 1, ident, -1), 1);
    EXPECT_EQ(b, 'K');
    // Busy now lasts longer than the driver polls, so the probe reports -1.
    SimI2cSetBusyClearAtPoll(*board, 25);
    EXPECT_EQ(i2c.Probe(ident, 1), -1);
    board->PowerUp();
}

}  // namespace
