#include "api/power_scheme.h"
#include "platform/named_mutex.h"
#include "platform/settings.h"
#include "platform/shared_memory.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Points the settings reader at a private file for the life of the object.
class SettingsFile {
public:
    explicit SettingsFile(const std::string& text) {
        path_ = dir_.File("settings.ini");
        kvtest::WriteFile(path_, text);
        const char* old = std::getenv("KVVIX716_SETTINGS");
        old_ = old ? old : "";
        setenv("KVVIX716_SETTINGS", path_.c_str(), 1);
    }
    ~SettingsFile() { setenv("KVVIX716_SETTINGS", old_.c_str(), 1); }
    const kvtest::TempDir& Dir() const { return dir_; }

private:
    kvtest::TempDir dir_;
    std::string path_, old_;
};

TEST(Settings, NumbersStringsAndBaseKeys) {
    SettingsFile f(
        "; comment\n"
        "[Software\\Korvel\\kvvix716\\Trace]\n"
        "Level = 4\n"
        "Text=\"4\"\n"
        "Hex=0x10\n"
        "Neg=-3\n"
        "Big=4294967295\n"
        "TooBig=4294967296\n"
        "Word=abc\n"
        "Empty=\n"
        "[Software\\Korvel\\kvvix716\\Boards\\Parameters]\n"
        "BusType=7\n"
        "[Software\\Korvel\\kvvix716\\Parameters]\n"
        "BusType=3\n");
    struct Case {
        uint32_t selector;
        const char* subkey;
        const char* name;
        int32_t expected;
    } cases[] = {
        {0, "Trace", "Level", 4},       {5171, "Trace", "Level", 4},  // same base key
        {0x1FCB, "Trace", "Level", -1},                               // other base key
        {0, "Trace", "level", 4},                                     // names ignore case
        {0, "Trace", "Text", -1},       {0, "Trace", "Hex", 16},
        {0, "Trace", "Neg", -3},        {0, "Trace", "Big", -1},
        {0, "Trace", "TooBig", -1},     {0, "Trace", "Word", -1},
        {0, "Trace", "Empty", -1},      {0, "Trace", "Missing", -1},
        {0, "Parameters", "BusType", 3}, {0x1FCB, "Parameters", "BusType", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadSetting(c.selector, c.subkey, c.name, -1), c.expected)
            << c.selector << " " << c.subkey << "/" << c.name;
    }
    EXPECT_EQ(ReadSetting(0, "ContextFile", "WriteCompressed", 1), 1);
}

TEST(Settings, MissingFileGivesDefaults) {
    setenv("KVVIX716_SETTINGS", "/nonexistent/settings.ini", 1);
    EXPECT_EQ(ReadSetting(0, "Trace", "Level", -1), -1);
    EXPECT_EQ(ReadSetting(1, "Parameters", "BusType", 5), 5);
}

TEST(NamedMutex, ReentrantForOwnerThread) {
    NamedMutex m("KV_TEST_REENTRANT");
    m.Lock();
    m.Lock();
    std::atomic<bool> got{false};
    std::thread t([&] {
        NamedMutexLock l("KV_TEST_REENTRANT");
        got = true;
    });
    m.Unlock();
    // Still held once: the other thread must not have it yet.
    usleep(50 * 1000);
    EXPECT_FALSE(got.load());
    m.Unlock();
    t.join();
    EXPECT_TRUE(got.load());
}

// Child side of the cross-process tests: takes the mutex, reports through the pipe,
// then either releases after a delay or waits to be killed.
[[noreturn]] void HoldInChild(const char* name, int reportFd, bool releaseAfterDelay,
                              const std::string& marker) {
    NamedMutex m(name);
    m.Lock();
    char c = 'L';
    if (write(reportFd, &c, 1) != 1) _exit(3);
    if (!releaseAfterDelay) {
        for (;;) pause();
    }
    usleep(200 * 1000);
    kvtest::WriteFile(marker, "released");
    m.Unlock();
    _exit(0);
}

TEST(NamedMutex, SerialisesTwoProcesses) {
    kvtest::TempDir dir;
    const std::string marker = dir.File("marker");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) HoldInChild("KV_TEST_PROCESSES", fds[1], true, marker);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    {
        NamedMutexLock l("KV_TEST_PROCESSES");
        // We only get the mutex after the child wrote its marker and let go.
        EXPECT_TRUE(kvtest::FileExists(marker));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(NamedMutex, KilledHolderDoesNotBlockNextWaiter) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) HoldInChild("KV_TEST_KILLED", fds[1], false, "");
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    alarm(30);  // a hang fails the program instead of blocking CI
    {
        NamedMutexLock l("KV_TEST_KILLED");
        SUCCEED();
    }
    alarm(0);
    close(fds[0]);
    close(fds[1]);
}

TEST(SharedMemory, TwoProcessesMapTheSameBlock) {
    SharedMemory shm;
    bool created = false;
    ASSERT_TRUE(shm.Open("KV_TEST_BLOCK", 4096, &created));
    auto* words = static_cast<volatile uint32_t*>(shm.Data());
    words[10] = 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SharedMemory child;
        if (!child.Open("KV_TEST_BLOCK", 4096)) _exit(2);
        static_cast<volatile uint32_t*>(child.Data())[10] = 0xC0FFEE;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(words[10], 0xC0FFEEu);
}

TEST(SharedMemory, NewBlockIsZeroFilled) {
    const std::string name = "KV_TEST_FRESH_BLOCK_" + std::to_string(getpid());
    SharedMemory shm;
    bool created = false;
    ASSERT_TRUE(shm.Open(name.c_str(), 4096, &created));
    EXPECT_TRUE(created);
    const auto* bytes = static_cast<const unsigned char*>(shm.Data());
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    SharedMemory again;
    ASSERT_TRUE(again.Open(name.c_str(), 4096, &created));
    EXPECT_FALSE(created);
}

TEST(SharedMemory, NameCannotLeaveRuntimeDirectory) {
    SharedMemory shm;
    ASSERT_TRUE(shm.Open("../../escape", 64));
    const std::string dir = std::getenv("KVVIX716_RUNTIME_DIR") ? std::getenv("KVVIX716_RUNTIME_DIR")
                                                                : "/dev/shm/kvvix716";
    EXPECT_EQ(shm.Path().rfind(dir + "/", 0), 0u) << shm.Path();
    EXPECT_EQ(shm.Path().find("/..", dir.size()), std::string::npos) << shm.Path();
}

TEST(PowerScheme, LatencyRequestFollowsSettings) {
    kvtest::TempDir dir;
    const std::string device = dir.File("cpu_dma_latency");
    kvtest::WriteFile(device, "");
    SettingsFile f("[Software\\Korvel\\kvvix716\\PowerCfg]\n"
                   "PROCESSOR_IDLE_DISABLE_RUNNING=1\n"
                   "PROCESSOR_IDLE_DISABLE_STOPPED=0\n"
                   "LatencyDevice=" + device + "\n");
    SetPowerScheme(true);
    EXPECT_TRUE(PowerSchemeHeld());
    EXPECT_EQ(kvtest::ReadFile(device), std::string(4, '\0'));
    SetPowerScheme(false);
    EXPECT_FALSE(PowerSchemeHeld());
}

TEST(PowerScheme, UnconfiguredLeavesMachineAlone) {
    kvtest::TempDir dir;
    const std::string device = dir.File("cpu_dma_latency");
    kvtest::WriteFile(device, "");
    SettingsFile f("[Software\\Korvel\\kvvix716\\PowerCfg]\nLatencyDevice=" + device + "\n");
    SetPowerScheme(true);
    EXPECT_FALSE(PowerSchemeHeld());
    EXPECT_EQ(kvtest::ReadFile(device), "");
}

}  // namespace
