// The bit-banged I2C master against a simulated EEPROM behind the register accessor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "i2c_sim.h"
#include "kv_hard.h"
#include "platform/named_mutex.h"
#include "test_support.h"

namespace kvhtest {
namespace {

// On an I2C bus the lowest bit of the address byte gives the direction. Some tests set that bit in
// the argument, yet the exact trace further down expects 0xA0 on the wire, so the write calls have
// to clear it themselves.
constexpr uint8_t kEeprom = 0xA0;

class I2c : public ::testing::Test {
protected:
    void SetUp() override { bus_->busyAfterWrite = 2; }

    // Declaration order matters here: access_ holds pointers to the bus and the trace, and scoped_
    // holds one to access_. Members are destroyed in reverse, so each user goes before what it
    // points to.
    std::unique_ptr<SimI2cBus> bus_ = std::make_unique<SimI2cBus>();
    std::vector<SimAccess::Event> trace_;
    SimAccess access_{bus_.get(), 0, &trace_};
    ScopedI2cAccess scoped_{&access_};
    volatile uint8_t control_ = 0;
};

// Steps of 7, cut to a byte, make neighbours differ, so a shifted or repeated byte shows up.
// Pattern(0x90, 5) gives 90, 97, 9E, A5, AC.
std::vector<uint8_t> Pattern(uint8_t first, int n) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + 7 * i);
    return v;
}

TEST_F(I2c, SixteenBytesWrittenReadBackByteWiseAndInABurst) {
    const auto data = Pattern(0x31, 16);
    ASSERT_EQ(kvH_I2CWrite(0x20, data.data(), 16, kEeprom | 1, &control_), 16);
    EXPECT_EQ(std::vector<uint8_t>(bus_->memory + 0x20, bus_->memory + 0x30), data);
    EXPECT_EQ(bus_->dataBytesWritten, 16u);

    // Both buffers start as zeros and the pattern runs from 0x31 to 0x9A, so a byte that was not
    // delivered cannot pass for data.
    std::vector<uint8_t> bytewise(16, 0), burst(16, 0);
    EXPECT_EQ(kvH_I2CRead(0x20, bytewise.data(), 16, kEeprom, &control_), 16);
    EXPECT_EQ(bytewise, data);
    EXPECT_EQ(kvH_I2CReadBurst(0x20, burst.data(), 16, kEeprom, &control_), 16);
    EXPECT_EQ(burst, data);
    EXPECT_EQ(bus_->dataBytesWritten, 16u);  // the reads wrote nothing
}

TEST_F(I2c, BurstWriteThenSingleByteRead) {
    const auto data = Pattern(0x90, 5);
    // The five bytes land at FD, FE, FF, 00 and 01. That puts data[3] at 00, where the single-byte
    // read picks it up, and data[4] at 01.
    ASSERT_EQ(kvH_I2CWriteBurst(0xFD, data.data(), 5, kEeprom, &control_), 5);
    // The device's address pointer wraps from FFh to 00h.
    EXPECT_EQ(bus_->memory[0xFD], data[0]);
    EXPECT_EQ(bus_->memory[0x01], data[4]);
    uint8_t b = 0;
    EXPECT_EQ(kvH_I2CRead(0x00, &b, 1, kEeprom, &control_), 1);
    EXPECT_EQ(b, data[3]);
}

TEST_F(I2c, DeviceThatNeverAcknowledges) {
    bus_->deviceAddress = 0;  // nothing answers
    uint8_t buffer[4] = {1, 2, 3, 4};
    struct Row {
        const char* what;
        std::function<int32_t()> call;
        uint32_t stops;   // each attempt ends with a Stop; bursts send none
        uint32_t starts;  // a byte-wise read addresses twice per attempt
    };
    const Row rows[] = {
        {"read: 11 attempts", [&] { return kvH_I2CRead(0, buffer, 4, kEeprom, &control_); }, 11,
         22},
        {"write: 101 polls", [&] { return kvH_I2CWrite(0, buffer, 4, kEeprom, &control_); }, 101,
         101},
        {"read burst", [&] { return kvH_I2CReadBurst(0, buffer, 4, kEeprom, &control_); }, 0, 1},
        {"write burst", [&] { return kvH_I2CWriteBurst(0, buffer, 4, kEeprom, &control_); }, 0, 1},
    };
    for (const Row& row : rows) {
        bus_->starts = bus_->stops = 0;
        EXPECT_EQ(row.call(), -1) << row.what;
        EXPECT_EQ(bus_->stops, row.stops) << row.what;
        EXPECT_EQ(bus_->starts, row.starts) << row.what;
    }
    EXPECT_EQ(buffer[0], 1);  // nothing was received
}

// The register values of one transfer, spelled out bit by bit.
std::vector<uint8_t> Start() { return {0xF3, 0xF2, 0xF0}; }
// Bit 0 of a value is the data line and bit 1 the clock. Data rises while the clock is high (F2 to
// F3), which is the Stop condition; Start is the same sequence backwards.
std::vector<uint8_t> Stop() { return {0xF0, 0xF2, 0xF3}; }
// Highest bit first, three writes per bit: data set up with the clock low, clock high, clock low
// again. A byte is thus 24 writes, and 0xA0 begins F1 F3 F1, F0 F2 F0.
std::vector<uint8_t> Byte(uint8_t byte) {
    std::vector<uint8_t> v;
    for (int i = 7; i >= 0; --i) {
        const uint8_t b = (byte >> i) & 1;
        v.insert(v.end(), {uint8_t(0xF0 | b), uint8_t(0xF2 | b), uint8_t(0xF0 | b)});
    }
    return v;
}
// The master leaves the data line high for this clock so that the device can pull it low.
std::vector<uint8_t> Ack() { return {0xF1, 0xF3, 0xF1}; }  // the read comes after 0xF3

TEST_F(I2c, WriteBurstOfNoBytesSendsOnlyTheSubAddressWithExactValuesAndWaits) {
    bus_->memory[0x5A] = 0x77;
    EXPECT_EQ(kvH_I2CWriteBurst(0x5A, nullptr, 0, kEeprom | 1, &control_), 0);
    EXPECT_EQ(bus_->dataBytesWritten, 0u);
    EXPECT_EQ(bus_->pointer, 0x5A);
    EXPECT_EQ(bus_->memory[0x5A], 0x77);

    std::vector<uint8_t> expected;
    for (const auto& part : {Start(), Byte(kEeprom), Ack(), Byte(0x5A), Ack(), Stop()})
        expected.insert(expected.end(), part.begin(), part.end());
    std::vector<uint8_t> written;
    int reads = 0;
    for (const auto& e : trace_) {
        if (e.read) {
            ++reads;
            EXPECT_EQ(written.back(), 0xF3) << "acknowledge read while SCL is high";
        } else {
            written.push_back(e.value);
        }
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(reads, 2);

    // Each write is followed by 5 µs, the high half of a sent bit (SCL high) by 10 µs.
    // The two sent bytes are writes 3-26 and 30-53.
    size_t index = 0;
    // Each wait is measured as the distance to the next event, which may be a read. The last write
    // has no successor, so its wait is not measured.
    for (size_t i = 0; i + 1 < trace_.size(); ++i) {
        // Reads do not advance index, which keeps it equal to the position in the list of written
        // values.
        if (trace_[i].read) continue;
        const size_t bitStart = index < 30 ? 3 : 30;
        // Of the three writes per bit the middle one raises the clock, for example writes 4 and
        // 31. Write 28 raises it too, but for an acknowledge, outside both byte ranges, so only 5
        // µs are asked for.
        const bool highHalf =
            index >= bitStart && index < bitStart + 24 && (index - bitStart) % 3 == 1;
        EXPECT_GE(trace_[i + 1].ns - trace_[i].ns, highHalf ? 10000 : 5000)
            << "after write " << index;
        ++index;
    }
}

// A register whose reads give the acknowledge bits of a script, and that records what
// the master writes.
class ScriptedAccess final : public kvh::I2cRegisterAccess {
public:
    explicit ScriptedAccess(std::vector<uint8_t> acks) : acks_(std::move(acks)) {}
    void Write(volatile uint8_t*, uint8_t value) override { written.push_back(value); }
    uint8_t Read(volatile uint8_t*) override {
        const uint8_t level = reads < acks_.size() ? acks_[reads] : 1;
        ++reads;
        return level;
    }
    std::vector<uint8_t> written;
    size_t reads = 0;

private:
    std::vector<uint8_t> acks_;
};

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts, int times = 1) {
    std::vector<uint8_t> v;
    for (int t = 0; t < times; ++t) {
        for (const auto& part : parts) v.insert(v.end(), part.begin(), part.end());
    }
    return v;
}

// Every acknowledge of a step is read before the step is judged: a missing one does not
// cut the transfer short, so the bus sees the whole addressing (read) or the sub-address
// and the data byte (write) each time.
TEST(I2cSteps, AMissingAcknowledgeEndsTheStepNotTheBytes) {
    constexpr uint8_t kSub = 0x42, kData = 0x9C;
    struct Row {
        const char* what;
        std::vector<uint8_t> acks;  // per attempt, 0 = acknowledged
        std::function<int32_t(volatile uint8_t*)> call;
        std::vector<uint8_t> attempt;
        size_t readsPerAttempt;
    };
    uint8_t buffer[1] = {};
    const uint8_t data[1] = {kData};
    const Row rows[] = {
        {"read, address refused",
         {1, 0, 0},
         [&](volatile uint8_t* r) { return kvH_I2CRead(kSub, buffer, 1, kEeprom, r); },
         Joined({Start(), Byte(kEeprom), Ack(), Byte(kSub), Ack(), Start(), Byte(kEeprom | 1),
                 Ack(), Stop()}),
         3},
        {"write, sub-address refused",
         {0, 1, 0},
         [&](volatile uint8_t* r) { return kvH_I2CWrite(kSub, data, 1, kEeprom, r); },
         Joined({Start(), Byte(kEeprom), Ack(), Byte(kSub), Ack(), Byte(kData), Ack(), Stop()}),
         3},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> script;
        for (int i = 0; i < 11; ++i) script.insert(script.end(), row.acks.begin(), row.acks.end());
        ScriptedAccess access(script);
        ScopedI2cAccess scoped(&access);
        volatile uint8_t control = 0;
        EXPECT_EQ(row.call(&control), -1) << row.what;
        EXPECT_EQ(access.written, Joined({row.attempt}, 11)) << row.what;
        EXPECT_EQ(access.reads, 11 * row.readsPerAttempt) << row.what;
    }
}

// A lock file that cannot be opened is not a device that does not answer: its own
// result, and nothing on the bus.
TEST(I2cSteps, ALockThatCannotBeTakenHasItsOwnResult) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    const int result = RunAsNobody([] {
        ScriptedAccess access({});
        ScopedI2cAccess scoped(&access);
        volatile uint8_t control = 0;
        uint8_t buffer[2] = {1, 2};
        const int32_t results[] = {kvH_I2CWrite(0, buffer, 2, kEeprom, &control),
                                   kvH_I2CReadBurst(0, buffer, 2, kEeprom, &control),
                                   kvH_I2CWriteBurst(0, buffer, 2, kEeprom, &control)};
        for (int32_t r : results) {
            if (r != KVH_ERR_I2C_LOCK) return 100 + r;
        }
        return access.written.empty() && access.reads == 0 ? 0 : -200;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(I2c, BadArgumentsTouchNoBus) {
    uint8_t buffer[2] = {};
    EXPECT_EQ(kvH_I2CRead(0, buffer, -1, kEeprom, &control_), -1);
    EXPECT_EQ(kvH_I2CRead(0, nullptr, 2, kEeprom, &control_), -1);
    EXPECT_EQ(kvH_I2CWrite(0, buffer, 2, kEeprom, nullptr), -1);
    EXPECT_EQ(kvH_I2CReadBurst(0, buffer, 0, kEeprom, &control_), -1);
    EXPECT_EQ(kvH_I2CWriteBurst(0, nullptr, 1, kEeprom, &control_), -1);
    // Checked before the last call, because a read of zero bytes with valid pointers is accepted
    // and returns 0. The burst read above refuses the same count.
    EXPECT_EQ(bus_->logCount, 0u);
    EXPECT_EQ(kvH_I2CRead(0, buffer, 0, kEeprom, &control_), 0);
}

// While another thread holds the bus mutex, a locked transfer waits and the unlocked
// byte-wise read goes ahead.
TEST_F(I2c, LockedTransfersWaitForTheNamedMutex) {
    bus_->memory[3] = 0x5C;
    // Held through a pointer so that the lock can be released in the middle of the test.
    auto holder = std::make_unique<NamedMutexLock>("KORVEL_I2C_MUTEX");
    uint8_t b = 0;
    EXPECT_EQ(kvH_I2CRead(3, &b, 1, kEeprom, &control_), 1);
    EXPECT_EQ(b, 0x5C);
    const uint32_t before = bus_->logCount;
    // -2 is neither the failure code -1 nor the count 1, so it can only mean that the call has not
    // returned.
    std::atomic<int32_t> result{-2};
    std::thread writer([&] {
        const uint8_t data[1] = {0x11};
        result = kvH_I2CWriteBurst(9, data, 1, kEeprom, &control_);
    });
    // Gives the writer time to reach the lock. A thread that starts late leaves both checks true,
    // so a slow machine cannot make them fail.
    usleep(50000);
    EXPECT_EQ(result.load(), -2);
    EXPECT_EQ(bus_->logCount, before);
    holder.reset();
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(bus_->memory[9], 0x11);
}

// Two processes write 16 bytes each, several times, to the same sub-address of one
// bus. Each whole write owns the bus: the masters' register writes come in whole runs
// and the memory ends up holding one writer's 16 bytes.
TEST(I2cProcesses, TwoWritersNeverInterleave) {
    TempDir tmp;
    const std::string file = tmp / "bus";
    // The file must cover the whole object, since touching mapped pages past the end of a file
    // raises SIGBUS.
    WriteFile(file, std::string(sizeof(SimI2cBus), '\0'));
    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* p = mmap(nullptr, sizeof(SimI2cBus), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    // Constructed in place in the shared mapping, before the fork, so the bus is ready when the
    // peers are started with the file's path.
    auto* bus = new (p) SimI2cBus();
    bus->busyAfterWrite = 1;

    constexpr int kRepeats = 3;
    const char* firsts[2] = {"0x10", "0x80"};
    pid_t pids[2];
    for (int m = 0; m < 2; ++m) {
        pids[m] = fork();
        if (pids[m] == 0) {
            execl(KVH_PEER_PATH, KVH_PEER_PATH, file.c_str(), m ? "1" : "0", "0x40", firsts[m],
                  std::to_string(kRepeats).c_str(), static_cast<char*>(nullptr));
            // Reached only if the exec failed. Leaving at once keeps the child from running the
            // rest of the test as a second parent.
            _exit(127);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    ASSERT_LT(bus->logCount, kLogSize);
    int runs = 0;
    // A run is a stretch of log entries by one master: 0 0 1 1 0 counts as three. Six unbroken
    // writes give at most six runs, and a mixed transfer would add more.
    for (uint32_t i = 0; i < bus->logCount; ++i)
        if (i == 0 || bus->logMaster[i] != bus->logMaster[i - 1]) ++runs;
    EXPECT_GE(runs, 2);  // both wrote
    EXPECT_LE(runs, 2 * kRepeats);
    EXPECT_EQ(bus->dataBytesWritten, 2u * kRepeats * 16);
    const uint8_t first = bus->memory[0x40];
    // Either writer may have come last, so the first byte decides which pattern the other fifteen
    // must follow.
    ASSERT_TRUE(first == 0x10 || first == 0x80);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bus->memory[0x40 + i], first + i) << i;
    munmap(p, sizeof(SimI2cBus));
}

}  // namespace
}  // namespace kvhtest
