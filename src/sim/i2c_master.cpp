/*
 * Simulates a two-register I2C master: a control write with the start bit runs the complete
 * transfer at once on the bus state, and just the busy bit is spread over later reads. Run leaves
 * the error bit and received bytes in the stored register words and sets how many control reads
 * still show busy; ControlRead counts them down. The lasting state sits in the board's i2c area,
 * so the master and bus objects are built anew for each call. The test hooks change or copy that
 * state under the machine lock.
 */
#include "sim/i2c_master.h"

#include <cstring>
#include <memory>

#include "hw/i2c_master_regs.h"
#include "sim/i2c_images.h"
#include "sim/machine_description.h"
#include "sim/sim_board.h"
#include "sim/sim_machine.h"

namespace {
using namespace i2c_regs;

// One byte with acknowledge takes 9 clocks of 2.5 µs at 400 kHz.
constexpr uint32_t kByteTime_ns = 22500;
constexpr uint32_t kPollInterval_ns = 50000;

// Rounds the wire time up to whole polls: 5 bytes take 112500 ns, which gives 3. The result is at
// least 1, as Run subtracts 1 from it.
uint32_t ReadsUntilIdle(int wireBytes) {
    const uint32_t time = static_cast<uint32_t>(wireBytes) * kByteTime_ns;
    const uint32_t polls = (time + kPollInterval_ns - 1) / kPollInterval_ns;
    return polls > 0 ? polls : 1;
}
}  // namespace

void SimI2cPopulate(SimI2cState& state, const SimBoardDescription& board) {
    // Clears counters and test faults along with the devices.
    std::memset(&state, 0, sizeof state);
    SimI2cBus bus(state.bus);
    const uint8_t ident = IdentificationMemoryAddress(board.vendorId, board.deviceId);
    if (SimI2cDeviceState* d = bus.Add(SimI2cDeviceKind::Eeprom, ident))
        FillIdentificationMemory(d->bytes, board.identifier, board.revisions);
    bus.Add(SimI2cDeviceKind::Eeprom, static_cast<uint8_t>(ident ^ 0x02u));  // user ROM
    if (board.memoryModule) {
        if (SimI2cDeviceState* d = bus.Add(SimI2cDeviceKind::Eeprom, kSimPresenceDetectAddress))
            FillPresenceDetect(d->bytes);
    }
    bus.Add(SimI2cDeviceKind::Cy22395, kSimClockSynthesizerAddress);
}

void SimI2cMaster::ControlWritten(uint32_t written, uint32_t& control, uint32_t& data) {
    if (I2cReset.Get(written)) {
        // Reset aborts whatever runs; a start written together with it is ignored.
        state_.master.busyReads = 0;
        SimI2cBus(state_.bus).Stop();
        return;
    }
    if (I2cStartBusy.Get(written) && !Busy()) Run(control, data);
}

void SimI2cMaster::Run(uint32_t& control, uint32_t& data) {
    ++state_.master.transfers;
    const uint8_t device = static_cast<uint8_t>(I2cDevice.Get(control));
    const int writeCount = static_cast<int>(I2cWriteCount.Get(control));
    const int readCount = static_cast<int>(I2cReadCount.Get(control));
    // A command refused before it reaches the bus counts as one byte, which gives one poll and so
    // shows no busy read unless clearAtPoll says otherwise.
    int wire = 1;
    bool ok = false;
    if (writeCount <= kMaxReadBlock && readCount <= kMaxReadBlock &&
        (writeCount > 0 || readCount > 0) && I2cBusSelect.Get(control) == 0) {
        uint8_t out[4];
        uint8_t in[4] = {};
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(data >> (8 * i));
        ok = SimI2cBus(state_.bus).Transfer(device, out, writeCount, in, readCount, &wire);
        // The lowest byte comes first, and bytes past readCount keep their value: 0x44332211 with
        // 0xAA, 0xBB received becomes 0x4433BBAA. A failed transfer leaves the data word alone.
        for (int i = 0; ok && i < readCount; ++i)
            data = (data & ~(0xFFu << (8 * i))) | (uint32_t{in[i]} << (8 * i));
    }
    // Counts out of range or another bus selected: nothing answers on the board's bus.
    control = I2cError.Put(control, ok ? 0u : 1u);
    if (!ok) ++state_.master.failures;
    const uint32_t clearAt =
        state_.master.clearAtPoll > 0 ? state_.master.clearAtPoll : ReadsUntilIdle(wire);
    // The read numbered clearAt is the first to show idle, so 3 leaves two busy reads.
    state_.master.busyReads = clearAt - 1;
}

uint32_t SimI2cMaster::ControlRead(uint32_t stored) {
    // The stored start bit is overridden by the counter, and each busy read uses up one poll.
    uint32_t value = I2cStartBusy.Put(stored, 0);
    if (state_.master.busyReads > 0) {
        value = I2cStartBusy.Put(value, 1);
        --state_.master.busyReads;
    }
    return value;
}

SimI2cMasterBlock::SimI2cMasterBlock() {
    rules_[0] = RegRule{kControl, "I2cControl", I2cSetting.Put(0, 15)};
    rules_[1] = RegRule{kData, "I2cData"};
}

SimI2cState& SimI2cStateOf(SimBoard& board) { return board.State().i2c.As<SimI2cState>(); }

void SimI2cMasterBlock::Reset(SimBoard& board) {
    SimI2cPopulate(SimI2cStateOf(board), board.Description());
    board.State().i2c.version = SimI2cState::kVersion;
}

uint32_t SimI2cMasterBlock::Read(SimBoard& board, uint32_t offset, uint32_t stored) {
    if (offset != kControl) return stored;
    return SimI2cMaster(SimI2cStateOf(board)).ControlRead(stored);
}

void SimI2cMasterBlock::AfterWrite(SimBoard& board, uint32_t offset, uint32_t before,
                                   uint32_t written) {
    (void)before;
    if (offset != kControl) return;
    SimI2cMaster master(SimI2cStateOf(board));
    // Sampled before ControlWritten, because an accepted start may itself make the master busy.
    const bool wasBusy = master.Busy();
    master.ControlWritten(written, board.Reg(SimWindow::Pci, kControl),
                          board.Reg(SimWindow::Pci, kData));
    if (I2cStartBusy.Get(written) && wasBusy && !I2cReset.Get(written))
        board.Trace("I2C start while the master is busy; ignored");
}

bool SimI2cSetAckFromAttempt(SimBoard& board, uint8_t address, uint32_t attempt) {
    SimStateLock lock(board.Machine());
    SimI2cDeviceState* d = SimI2cBus(SimI2cStateOf(board).bus).Find(address);
    if (!d) return false;
    // Restarts the count, so that attempt is relative to this call. A transfer that writes and
    // reads uses two address phases.
    d->addressPhases = 0;
    d->ackFromAttempt = attempt;
    return true;
}

void SimI2cSetBusyClearAtPoll(SimBoard& board, uint32_t poll) {
    SimStateLock lock(board.Machine());
    // Takes effect at the next start; 1 means busy is not seen at all.
    SimI2cStateOf(board).master.clearAtPoll = poll;
}

bool SimI2cReadDevice(SimBoard& board, uint8_t address, uint8_t (&bytes)[256]) {
    SimStateLock lock(board.Machine());
    const SimI2cDeviceState* d = SimI2cBus(SimI2cStateOf(board).bus).Find(address);
    if (!d) return false;
    std::memcpy(bytes, d->bytes, sizeof bytes);
    return true;
}

namespace {
std::unique_ptr<RegBlock> MakeI2cMaster(SimBoard&) { return std::make_unique<SimI2cMasterBlock>(); }
const SimBlockRegistrar kRegistrar{"i2c_master", 20, SimI2cState::kVersion,
                                   static_cast<uint32_t>(sizeof(SimI2cState)), &MakeI2cMaster};
}  // namespace
