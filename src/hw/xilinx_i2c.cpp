#include "hw/xilinx_i2c.h"

#include <algorithm>

#include "base/grabber_err.h"
#include "base/trace_log.h"
#include "driver/drv_functions.h"
#include "hw/hardware_access.h"
#include "hw/i2c_master_regs.h"

namespace {
// Errors of the I2C master carry this source name.
constexpr const char* kSourceName = "Xilinx";
constexpr int kTraceLevel = 2;
constexpr uint8_t kReasonError = 1;
constexpr uint8_t kReasonTimeout = 2;
}  // namespace

// Holds the bus mutex for one piece and releases it on every exit.
class XilinxI2c::BusLock {
public:
    explicit BusLock(NamedMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~BusLock() { mutex_.Unlock(); }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

private:
    NamedMutex& mutex_;
};

XilinxI2c::XilinxI2c(HardwareAccess* set, uint32_t baseOffset)
    : set_(set),
      baseOffset_(baseOffset),
      device_(set, i2c_regs::I2cDevice, baseOffset),
      setting_(set, i2c_regs::I2cSetting, baseOffset),
      error_(set, i2c_regs::I2cError, baseOffset),
      reset_(set, i2c_regs::I2cReset, baseOffset),
      startBusy_(set, i2c_regs::I2cStartBusy, baseOffset),
      readCount_(set, i2c_regs::I2cReadCount, baseOffset),
      writeCount_(set, i2c_regs::I2cWriteCount, baseOffset),
      data0_(set, i2c_regs::I2cData0, baseOffset),
      data1_(set, i2c_regs::I2cData1, baseOffset),
      data2_(set, i2c_regs::I2cData2, baseOffset),
      data3_(set, i2c_regs::I2cData3, baseOffset),
      busMutex_("KV_I2C_BUS_MUTEX") {
    // The reset aborts whatever transfer runs on the master, also one of another process
    // (which would then read a stale data register as its answer): only under the bus mutex.
    BusLock lock(busMutex_);
    setting_.Write(15, 1);
    reset_.Write(1, 1);
    reset_.Write(0, 1);
}

void XilinxI2c::WriteSetting(uint32_t value) {
    BusLock lock(busMutex_);
    setting_.Write(value, 1);
}

void XilinxI2c::SelectBoardBus() {
    BusLock lock(busMutex_);
    LongLogReg(set_, i2c_regs::I2cBusSelect, baseOffset_).Write(0, 1);
}

XilinxI2c::~XilinxI2c() = default;

uintptr_t XilinxI2c::WindowAddress() { return set_->GetBase() + baseOffset_; }

// The register is found through device_, so Poll's masks fit this word only while startBusy_ and
// error_ share a register with device_.
uint32_t XilinxI2c::ControlWord() {
    return set_->Read(device_.Register(), 0xFFFFFFFFu, 0, kReadHardware);
}

// Both transfers begin with this, so a retry starts from a reset master; Probe clears just the
// error field.
void XilinxI2c::ResetPulse() {
    SetField(error_, 0);
    reset_.Write(1, 1);
    SetField(error_, 0);
    reset_.Write(0, 1);
    SetField(error_, 0);
}

bool XilinxI2c::Poll(int polls, bool* errorBit) {
    bool busy = true;
    bool error = false;
    for (int i = 0; i < polls; ++i) {
        // Waiting before the read gives the master time after the start bit; 20 polls of 50 µs
        // allow about 1 ms.
        DrvWait_us(kPollInterval_us);
        // Busy and error live in one register: one read answers both.
        const uint32_t word = ControlWord();
        busy = ((word & startBusy_.Mask()) >> startBusy_.Shift()) != 0;
        error = ((word & error_.Mask()) >> error_.Shift()) != 0;
        // An error ends the polling even while busy is still set, and the result is then false.
        if (!busy || error) break;
    }
    *errorBit = error;
    return !busy && !error;
}

void XilinxI2c::WaitForCompletion(int polls) {
    bool error = false;
    if (!Poll(polls, &error)) Fail(error);
}

// The control word is read afresh here, so the traced flags can differ from those Poll decided on.
void XilinxI2c::Fail(bool errorBit) {
    const TraceLog& log = LibraryLog();
    log.TraceF(kTraceLevel, "I2c ERROR: Base Adr %lX I2C flags %lX",
               static_cast<unsigned long>(WindowAddress()),
               static_cast<unsigned long>(ControlWord()));
    for (const LongLogReg* field : {&error_, &startBusy_}) {
        log.TraceF(kTraceLevel, "I2c ERROR: RegNr:%lX Mask:%lX Shift:%d",
                   static_cast<unsigned long>(field->Register()),
                   static_cast<unsigned long>(field->Mask()), field->Shift());
    }
    log.Trace(kTraceLevel, errorBit ? "I2c ERROR: Error Bit set" : "I2c ERROR: Timeout");
    throw I2CErr{errorBit ? kReasonError : kReasonTimeout};
}

void XilinxI2c::TransferRead(uint32_t reg, uint8_t* buffer, int count, uint8_t device) {
    ResetPulse();
    SetField(device_, device);
    for (int done = 0; done < count; done += i2c_regs::kMaxReadBlock) {
        const int length = std::min(i2c_regs::kMaxReadBlock, count - done);
        // Just the low byte of the register number is sent: 0x105 goes out as 0x05.
        data0_.Write(reg & 0xFFu, 1);
        SetField(writeCount_, 1);
        readCount_.Write(static_cast<uint32_t>(length), 1);
        startBusy_.Write(1, 1);
        WaitForCompletion(kPolls);
        const uint32_t word = set_->Read(data0_.Register(), 0xFFFFFFFFu, 0, kReadHardware);
        // The lowest byte of the word comes first: 0x44332211 fills the buffer with 0x11, 0x22,
        // 0x33, 0x44.
        for (int i = 0; i < length; ++i) buffer[done + i] = static_cast<uint8_t>(word >> (8 * i));
        reg += i2c_regs::kMaxReadBlock;
    }
}

void XilinxI2c::TransferWrite(uint32_t reg, const uint8_t* data, int count, uint8_t device) {
    ResetPulse();
    if (!firstWriteDone_) {
        LibraryLog().TraceF(kTraceLevel, "I2c FirstWrite: Base Adr %lX I2C flags %lX",
                            static_cast<unsigned long>(WindowAddress()),
                            static_cast<unsigned long>(ControlWord()));
        firstWriteDone_ = true;
    }
    SetField(device_, device);
    SetField(readCount_, 0);
    int done = 0;
    // A full block is the register byte plus three data bytes, hence the write count of 4. For 8
    // bytes, two blocks run and 2 bytes are left for the code below.
    for (; count - done >= i2c_regs::kMaxWriteBlock; done += i2c_regs::kMaxWriteBlock) {
        SetField(data0_, reg & 0xFFu);
        SetField(data1_, data[done]);
        SetField(data2_, data[done + 1]);
        data3_.Write(data[done + 2], 1);
        writeCount_.Write(4, 1);
        startBusy_.Write(1, 1);
        WaitForCompletion(kPolls);
        reg += i2c_regs::kMaxWriteBlock;
    }
    const int rest = count - done;
    if (rest == 0) return;
    SetField(data0_, reg & 0xFFu);
    if (rest == 1) {
        data1_.Write(data[done], 1);
    } else {
        SetField(data1_, data[done]);
        data2_.Write(data[done + 1], 1);
    }
    // One more than the data bytes, because the register byte counts too.
    writeCount_.Write(static_cast<uint32_t>(rest + 1), 1);
    DrvWait_us(kPollInterval_us);
    startBusy_.Write(1, 1);
    DrvWait_us(kPollInterval_us);
    // The wait just above already used one interval, so one poll fewer keeps the total at 20
    // intervals.
    WaitForCompletion(kPolls - 1);
}

template <typename Transfer>
void XilinxI2c::RunPieces(int count, int piece, Transfer&& transfer) {
    // A piece size of 0 would never advance; it means one piece like a negative one.
    const int size = piece > 0 ? piece : std::max(count, 1);
    // With count 10 and piece 4 the lengths are 4, 4 and 2. A count of 0 skips the loop and never
    // takes the mutex.
    for (int offset = 0; offset < count; offset += size) {
        const int length = std::min(size, count - offset);
        bool done = false;
        for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
            try {
                // The lock lives inside the try block, so it is released before the handler runs
                // and others can use the bus between attempts. A retry repeats the whole piece
                // from its first byte.
                BusLock lock(busMutex_);
                transfer(offset, length);
                done = true;
            } catch (const I2CErr&) {
                LibraryLog().Trace(kTraceLevel, "I2c ERROR");
            }
        }
        // Pieces finished earlier stay transferred, so a failed write can leave the device partly
        // updated.
        if (!done) RaiseGrabberErr(-99, kSourceName, __LINE__, "");
    }
}

int XilinxI2c::Read(uint32_t reg, uint8_t* buffer, int count, uint8_t device, int piece) {
    if (count < 0 || (count > 0 && !buffer)) KV_RAISE(-24);
    RunPieces(count, piece, [&](int offset, int length) {
        TransferRead(reg + static_cast<uint32_t>(offset), buffer + offset, length, device);
    });
    return count;
}

int XilinxI2c::Write(uint32_t reg, const uint8_t* data, int count, uint8_t device, int piece) {
    if (count < 0 || (count > 0 && !data)) KV_RAISE(-24);
    RunPieces(count, piece, [&](int offset, int length) {
        TransferWrite(reg + static_cast<uint32_t>(offset), data + offset, length, device);
    });
    return count;
}

int XilinxI2c::Probe(uint8_t device, int attempts) {
    // With attempts of 0 or less the bus is not touched and the result is -1.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        BusLock lock(busMutex_);
        SetField(device_, device);
        SetField(readCount_, 0);
        // A stale error bit of an earlier transfer must not hide an answering device.
        SetField(error_, 0);
        SetField(writeCount_, 1);
        startBusy_.Write(1, 1);
        bool error = false;
        // An error bit and a timeout count alike here: either one just uses up an attempt.
        if (Poll(kPolls, &error)) return 0;
    }
    return -1;
}
