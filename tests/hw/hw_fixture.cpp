/*
 * Puts a simulated I2C master and bus behind a two-register window and lets tests see what was
 * done with them. WriteHw passes pending register 0 values to the master, which shares state_ with
 * the bus, and ReadHw of register 0 asks it for the current value. Starts are logged with the bus
 * mutex state, and TraceCapture gives the trace lines added since its construction.
 */
#include "hw_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/trace_log.h"
#include "hw/i2c_master_regs.h"
#include "platform/runtime_dir.h"

namespace hwtest {

MasterWindow::MasterWindow() : ShadowedReg(0x10000, 32, 2, 0) {
    // A board with the identification memory at 0xA8, its user ROM and the synthesizer.
    SimI2cBus bus(state_.bus);
    bus.Add(SimI2cDeviceKind::Eeprom, 0xA8);
    bus.Add(SimI2cDeviceKind::Eeprom, 0xAA);
    bus.Add(SimI2cDeviceKind::Cy22395, 0xD2);
    // Offset 16 holds 16 at 0xA8 but 239 at 0xAA; the two differ at every offset, so reading the
    // wrong device shows.
    for (int i = 0; i < 256; ++i) {
        bus.Find(0xA8)->bytes[i] = static_cast<uint8_t>(i);
        bus.Find(0xAA)->bytes[i] = static_cast<uint8_t>(255 - i);
    }
}

void MasterWindow::ClearLog() {
    starts_.clear();
    reads_[0] = reads_[1] = writes_[0] = writes_[1] = 0;
}

uint32_t MasterWindow::ReadHw(uint32_t reg) {
    const uint32_t index = Index(reg);
    ++reads_[index];
    if (index == 0) return SimI2cMaster(state_).ControlRead(regs_[0]);
    return regs_[index];
}

int MasterWindow::WriteHw(uint32_t reg) {
    const uint32_t index = Index(reg);
    if (!Pending(index)) return 0;
    SetPending(index, false);
    ++writes_[index];
    const uint32_t value = Shadow(index);
    regs_[index] = value;
    if (index == 0) {
        SimI2cMaster master(state_);
        // Must run before ControlWritten, so that Busy speaks of an earlier transfer. A start with
        // reset set or during a transfer still reaches the master but is not logged.
        if (i2c_regs::I2cStartBusy.Get(value) && !i2c_regs::I2cReset.Get(value) && !master.Busy()) {
            starts_.push_back({static_cast<uint8_t>(i2c_regs::I2cDevice.Get(value)),
                               static_cast<int>(i2c_regs::I2cWriteCount.Get(value)),
                               static_cast<int>(i2c_regs::I2cReadCount.Get(value)), regs_[1],
                               NamedMutexHeld("KV_I2C_BUS_MUTEX")});
        }
        master.ControlWritten(value, regs_[0], regs_[1]);
    }
    return 0;
}

// An flock lock belongs to the open file description, so this fresh one conflicts even with a lock
// held by the same process. A file that cannot be opened counts as not held.
bool NamedMutexHeld(const char* name) {
    const std::string path = RuntimeObjectPath(name, "lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
}

namespace {
size_t FileSize(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}
}  // namespace

TraceCapture::TraceCapture(int level)
    : start_(FileSize(LibraryLog().FileName())), oldLevel_(LibraryLog().Level()) {
    LibraryLog().SetLevel(level);
}

TraceCapture::~TraceCapture() { LibraryLog().SetLevel(oldLevel_); }

std::vector<std::string> TraceCapture::Lines() const {
    std::ifstream in(LibraryLog().FileName(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Drops everything through the first "): ", so "f(3): done" becomes "done".
        const size_t at = line.find("): ");
        lines.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return lines;
}

int TraceCapture::Count(const std::string& text) const {
    int n = 0;
    for (const auto& line : Lines()) n += line == text ? 1 : 0;
    return n;
}

}  // namespace hwtest
