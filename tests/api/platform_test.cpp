#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "board/board_table.h"
#include "platform/event_descriptor.h"
#include "platform/named_mutex.h"
#include "platform/power_scheme.h"
#include "platform/runtime_dir.h"
#include "platform/settings.h"
#include "platform/shared_memory.h"
#include "test_util.h"

namespace {

// Points the settings reader at a private file for the life of the object.
class SettingsFile {
public:
    // The file is written before the variable names it. The old value is copied into a string
    // because a later setenv may invalidate the pointer that getenv returned.
    explicit SettingsFile(const std::string& text) {
        path_ = dir_.File("settings.ini");
        kvtest::WriteFile(path_, text);
        const char* old = std::getenv("KVVIX716_SETTINGS");
        old_ = old ? old : "";
        setenv("KVVIX716_SETTINGS", path_.c_str(), 1);
    }
    // This body runs before the members are destroyed, so the variable stops naming the private
    // file while dir_ still exists.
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
    // The selector picks the base key: 0 and 5171 read directly below kvvix716, 0x1FCB below its
    // Boards key, hence BusType 3 against 7. The default passed in the loop is -1, so that is what
    // a quoted number, a word, an empty value and a missing name give. Big is 4294967295, or
    // 0xFFFFFFFF, whose bits read as int32_t are -1 too.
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
    // Neither the section nor the key is in the file, so the 1 can only be the default handed in.
    EXPECT_EQ(ReadSetting(0, "ContextFile", "WriteCompressed", 1), 1);
}

TEST(Settings, CommentsAfterValuesAndQuotedSemicolons) {
    SettingsFile f(
        "[Software\\Korvel\\kvvix716\\PowerCfg]\n"
        "PROCESSOR_IDLE_DISABLE_RUNNING=1   ; keep processors out of deep idle\n"
        "PROCESSOR_IDLE_DISABLE_STOPPED=0;no blank before the comment\n"
        "LatencyDevice=\"/tmp/a;b\" ; a quoted ';' is text\n"
        "Plain=/dev/cpu_dma_latency ; comment\n"
        "   ; an indented comment line, not a value\n");
    EXPECT_EQ(ReadSetting(5171, "PowerCfg", "PROCESSOR_IDLE_DISABLE_RUNNING", -1), 1);
    EXPECT_EQ(ReadSetting(5171, "PowerCfg", "PROCESSOR_IDLE_DISABLE_STOPPED", -1), 0);
    EXPECT_EQ(ReadSettingText(5171, "PowerCfg", "LatencyDevice", ""), "/tmp/a;b");
    EXPECT_EQ(ReadSettingText(5171, "PowerCfg", "Plain", ""), "/dev/cpu_dma_latency");
}

TEST(Settings, ANumberThatIsNoneIsWarnedOnceWithFileLineAndKey) {
    SettingsFile f(
        "[Software\\Korvel\\kvvix716\\Trace]\n"
        "Level=1 2\n"
        "Name=text\n");
    static std::vector<std::string> seen;
    seen.clear();
    SetSettingsWarningSink([](void*, const char* text) { seen.emplace_back(text); }, nullptr);
    EXPECT_EQ(ReadSetting(0, "Trace", "Level", -1), -1);
    EXPECT_EQ(ReadSetting(0, "Trace", "Level", -1), -1);
    EXPECT_EQ(ReadSettingText(0, "Trace", "Name", ""), "text");  // a text is no number: fine
    SetSettingsWarningSink(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "settings file " + f.Dir().File("settings.ini") +
                           ", line 2, key \"Level\": \"1 2\" is not a whole 32-bit number; the "
                           "default -1 holds");
}

// None of these may block, read without end or keep a setting: each gives the default.
TEST(Settings, FilesThatAreNoSettingsFilesGiveDefaultsAtOnce) {
    kvtest::TempDir dir;
    const std::string fifo = dir.File("fifo"), huge = dir.File("huge.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // 2 MiB that would otherwise hold a usable value at its start.
        std::string text = "[Software\\Korvel\\kvvix716\\Trace]\nLevel=3\n";
        text.resize(2u << 20, ' ');
        kvtest::WriteFile(huge, text);
    }
    const char* old = std::getenv("KVVIX716_SETTINGS");
    const std::string saved = old ? old : "";
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom"),
                                   dir.Path(), huge}) {
        setenv("KVVIX716_SETTINGS", path.c_str(), 1);
        EXPECT_EQ(ReadSetting(0, "Trace", "Level", -7), -7) << path;
    }
    setenv("KVVIX716_SETTINGS", saved.c_str(), 1);
}

TEST(Settings, AChangedFileIsReadAgain) {
    SettingsFile f("[Software\\Korvel\\kvvix716\\Trace]\nLevel=1\n");
    EXPECT_EQ(ReadSetting(0, "Trace", "Level", -1), 1);
    kvtest::WriteFile(f.Dir().File("settings.ini"), "[Software\\Korvel\\kvvix716\\Trace]\nLevel=22\n");
    EXPECT_EQ(ReadSetting(0, "Trace", "Level", -1), 22);
}

TEST(Settings, MissingFileGivesDefaults) {
    setenv("KVVIX716_SETTINGS", "/nonexistent/settings.ini", 1);
    EXPECT_EQ(ReadSetting(0, "Trace", "Level", -1), -1);
    EXPECT_EQ(ReadSetting(1, "Parameters", "BusType", 5), 5);
}

// Only an eventfd passes, through /proc or, where /proc is missing, through fstat alone;
// pipes, files, sockets, terminals and devices, directories and closed numbers do not.
TEST(EventDescriptor, OnlyAnEventfdPassesWithOrWithoutProc) {
    kvtest::TempDir dir;
    const int event = eventfd(0, EFD_CLOEXEC);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int file = open(dir.File("plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int device = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closed);
    const struct {
        const char* what;
        int fd;
        bool event;
    } cases[] = {{"eventfd", event, true},        {"pipe", pipeEnds[0], false},
                 {"socket", sockets[0], false},   {"regular file", file, false},
                 {"/dev/null", device, false},    {"directory", directory, false},
                 {"closed number", closed, false}, {"negative", -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fd != closed && c.fd != -1) {
            ASSERT_GE(c.fd, 0);
        }
        EXPECT_EQ(IsEventDescriptor(c.fd), c.event);
        EXPECT_EQ(IsAnonymousInodeDescriptor(c.fd), c.event);
    }
    for (int fd : {event, pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], file, device,
                   directory})
        close(fd);
}

// Locking twice on one thread must not deadlock, and each Lock needs its own Unlock. The depth
// goes 1, 2, then back to 1 after the first Unlock, so the second thread stays blocked until the
// last Unlock brings it to 0.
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
    // Sent only after Lock has returned, so a parent that has read the byte knows that the mutex
    // is taken.
    if (write(reportFd, &c, 1) != 1) _exit(3);
    if (!releaseAfterDelay) {
        for (;;) pause();
    }
    usleep(200 * 1000);
    // Written while the mutex is still held: whoever gets it after this child must find the file,
    // and whoever gets it too early will not.
    kvtest::WriteFile(marker, "released");
    m.Unlock();
    // Leaves without running destructors or exit handlers, which belong to the test program the
    // child was copied from.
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
    // SIGKILL cannot be caught, so the child never reaches an Unlock. Waiting for it ensures that
    // it is dead, with its descriptors closed by the kernel, before the parent tries the mutex.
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

// Two processes that each take and release the mutex over and over take turns: neither
// gets it again while the other waits, so the other is never starved (flock alone hands
// it back to the process that just let go nearly every time).
TEST(NamedMutex, TwoProcessesTakeTurns) {
    constexpr int kGrants = 2000;
    struct Record {
        std::atomic<int> next;
        char holder[kGrants];
    };
    void* shared =
        mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* record = new (shared) Record();
    record->next = 0;
    auto loop = [record](char who) {
        NamedMutex m("KV_TEST_TURNS");
        for (;;) {
            m.Lock();
            const int i = record->next.load();
            if (i < kGrants) {
                record->holder[i] = who;
                record->next = i + 1;
                // Some work under the lock, as a serial init does.
                const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                while (std::chrono::steady_clock::now() < end) {
                }
            }
            m.Unlock();
            if (i >= kGrants) return;
        }
    };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        loop('c');
        _exit(0);
    }
    loop('p');
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // From the point where both have had the mutex (one may run alone while the other
    // starts), the longest run of one process's grants and the child's share.
    int first = 0;
    for (char who : {'c', 'p'}) {
        int at = 0;
        while (at < kGrants && record->holder[at] != who) ++at;
        ASSERT_LT(at, kGrants) << who << " never got the mutex";
        first = std::max(first, at);
    }
    int longest = 0, run = 0, child = 0;
    for (int i = first; i < kGrants; ++i) {
        run = i > first && record->holder[i] == record->holder[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
        child += record->holder[i] == 'c';
    }
    const int grants = kGrants - first;
    // Strict turns while both wait; a process the scheduler holds up outside the lock lets
    // the other run alone for that while.
    EXPECT_LE(longest, 200) << "one process kept the mutex from the other";
    EXPECT_GE(child * 4, grants) << child << " of " << grants << " grants went to the child";
    EXPECT_GE((grants - child) * 4, grants) << child << " of " << grants << " went to the child";
    munmap(shared, sizeof(Record));
}

// A waiter that is stopped (a debugger, SIGSTOP) never takes its turn: the others give up
// yielding to it after a bound, once, not at every lock of theirs, and are never stuck.
TEST(NamedMutex, StoppedWaiterHoldsUpOthersOnlyOnce) {
    NamedMutex m("KV_TEST_TURN_STOPPED");
    m.Lock();
    m.Unlock();
    m.Lock();  // this process has had the mutex: it would yield to a waiter
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        char c = 'W';
        if (write(fds[1], &c, 1) != 1) _exit(3);
        NamedMutexLock l("KV_TEST_TURN_STOPPED");
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    usleep(100 * 1000);  // the child waits in Lock now
    kill(pid, SIGSTOP);
    int status = 0;
    // Stopped before the mutex is free, so that it stops as a waiter, not as the holder.
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    m.Unlock();
    alarm(30);  // a hang fails the program instead of blocking CI
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        m.Lock();
        m.Unlock();
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    alarm(0);
    // One bound (a quarter of a second) in all, where yielding at every lock would take
    // ten of them.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    kill(pid, SIGCONT);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fds[0]);
    close(fds[1]);
}

// A child forked after the mutex was used locks against its parent: it has a lock file of
// its own instead of sharing the parent's (on which flock would not exclude).
TEST(NamedMutex, ForkedChildAndParentExcludeEachOther) {
    kvtest::TempDir dir;
    const std::string marker = dir.File("marker");
    { NamedMutexLock used("KV_TEST_FORKED"); }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The mutex has been used and released above, so the child starts with a copy of whatever this
    // process keeps for that name, although nobody holds it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        HoldInChild("KV_TEST_FORKED", fds[1], true, marker);
    }
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    {
        NamedMutexLock l("KV_TEST_FORKED");
        EXPECT_TRUE(kvtest::FileExists(marker)) << "the parent got the mutex the child held";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fds[0]);
    close(fds[1]);
}

// A lock another thread of the parent holds at the fork is not the child's: the child
// waits for the parent to let go, and gets the mutex then.
TEST(NamedMutex, ForkedChildDoesNotInheritAHeldLock) {
    kvtest::TempDir dir;
    const std::string marker = dir.File("released");
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        NamedMutexLock l("KV_TEST_FORK_HELD");
        held = true;
        while (!release) usleep(1000);
        kvtest::WriteFile(marker, "released");
    });
    while (!held) usleep(1000);
    // Only the thread that calls fork exists in the child. The holder thread is not there to
    // release anything, so a lock state copied as held would never be cleared.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);  // a child that hangs fails instead of blocking the test
        NamedMutexLock l("KV_TEST_FORK_HELD");
        _exit(kvtest::FileExists(marker) ? 0 : 1);
    }
    // Leaves the child time to reach its lock while the holder still has the mutex. If it got
    // through now, the marker would be missing and it would exit with 1.
    usleep(200 * 1000);
    release = true;
    holder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
        << "the child got the mutex while the parent held it";
}

// Files of the runtime directory are group-shared whatever the umask.
TEST(RuntimeFiles, GroupWritableWhateverTheUmask) {
    // A mask of 077 would cut a plain creation mode of 0660 down to 0600. The process id in the
    // name avoids files left by other runs, whose mode would say nothing about this mask.
    const mode_t old = umask(077);
    const std::string name = "KV_TEST_MODE_" + std::to_string(getpid());
    { NamedMutexLock l(name.c_str()); }
    SharedMemory shm;
    ASSERT_TRUE(shm.Open(name.c_str(), 4096));
    umask(old);
    for (const char* kind : {"lock", "shm"}) {
        struct stat st {};
        ASSERT_EQ(stat(RuntimeObjectPath(name.c_str(), kind).c_str(), &st), 0) << kind;
        EXPECT_EQ(st.st_mode & 0777, mode_t(0660)) << kind;
    }
}

TEST(SharedMemory, TwoProcessesMapTheSameBlock) {
    SharedMemory shm;
    bool created = false;
    ASSERT_TRUE(shm.Open("KV_TEST_BLOCK", 4096, &created));
    auto* words = static_cast<volatile uint32_t*>(shm.Data());
    // The block has a fixed name and may still hold the value of an earlier run, so the word is
    // cleared before the child is started.
    words[10] = 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opens the block again by name instead of using the mapping inherited through fork, which
        // would show the parent the change whatever the name led to.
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
    // Zero filling and the created flag can only be checked on a block that did not exist, hence a
    // name with the process id in it.
    const std::string name = "KV_TEST_FRESH_BLOCK_" + std::to_string(getpid());
    SharedMemory shm;
    bool created = false;
    ASSERT_TRUE(shm.Open(name.c_str(), 4096, &created));
    EXPECT_TRUE(created);
    const auto* bytes = static_cast<const unsigned char*>(shm.Data());
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    SharedMemory again;
    // The flag is still true from the first call, so false here shows that Open writes it for an
    // existing block as well.
    ASSERT_TRUE(again.Open(name.c_str(), 4096, &created));
    EXPECT_FALSE(created);
}

// Reservations the library asks for, counted by the stand-in below.
std::atomic<int> g_reservations{0};

// A segment other processes already use is not reserved again (the C library's fallback
// for file systems without fallocate would rewrite its blocks under them); one shorter
// than its size is.
TEST(SharedMemory, OnlyANewOrShortSegmentIsReserved) {
    const std::string name = "KV_TEST_RESERVE_" + std::to_string(getpid());
    const int start = g_reservations;
    SharedMemory first;
    ASSERT_TRUE(first.Open(name.c_str(), 8192));
    EXPECT_EQ(g_reservations - start, 1) << "a new segment is reserved";
    SharedMemory second;
    ASSERT_TRUE(second.Open(name.c_str(), 8192));
    EXPECT_EQ(g_reservations - start, 1) << "a segment of its full size was reserved again";
    first.Close();
    second.Close();
    ASSERT_EQ(truncate(first.Path().c_str(), 4096), 0);
    SharedMemory third;
    ASSERT_TRUE(third.Open(name.c_str(), 8192));
    EXPECT_EQ(g_reservations - start, 2) << "a short segment is completed";
    struct stat st {};
    ASSERT_EQ(stat(third.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8192);
    third.Close();
    unlink(third.Path().c_str());
}

TEST(SharedMemory, NameCannotLeaveRuntimeDirectory) {
    SharedMemory shm;
    ASSERT_TRUE(shm.Open("../../escape", 64));
    const std::string dir = std::getenv("KVVIX716_RUNTIME_DIR") ? std::getenv("KVVIX716_RUNTIME_DIR")
                                                                : "/dev/shm/kvvix716";
    // The search with start 0 tests for a prefix: the path must begin with the runtime directory
    // and a slash. The second check starts behind that directory and finds any step upwards left
    // over from the name.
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
    // The Linux latency device takes a binary 32-bit value, so four zero bytes are a request for a
    // latency of 0.
    EXPECT_EQ(kvtest::ReadFile(device), std::string(4, '\0'));
    SetPowerScheme(false);
    EXPECT_FALSE(PowerSchemeHeld());
}

TEST(PowerScheme, UnconfiguredLeavesMachineAlone) {
    kvtest::TempDir dir;
    const std::string device = dir.File("cpu_dma_latency");
    kvtest::WriteFile(device, "");
    // Names the device but sets neither idle key, so even a call with true must leave the file
    // empty.
    SettingsFile f("[Software\\Korvel\\kvvix716\\PowerCfg]\nLatencyDevice=" + device + "\n");
    SetPowerScheme(true);
    EXPECT_FALSE(PowerSchemeHeld());
    EXPECT_EQ(kvtest::ReadFile(device), "");
}

// The latency request follows the boards of the machine: boards at any address count, and
// each process holds its own request while it holds a board, so that closing the last
// board anywhere ends every request.
class PowerHold : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = settings_.Dir().File("cpu_dma_latency");
        kvtest::WriteFile(device_, "");
        // Uses the same file name as SettingsFile, so the environment variable already points
        // here. The text can only be written now because it contains the path of the device, which
        // lies in the directory settings_ made.
        kvtest::WriteFile(settings_.Dir().File("settings.ini"),
                          "[Software\\Korvel\\kvvix716\\PowerCfg]\n"
                          "PROCESSOR_IDLE_DISABLE_RUNNING=1\n"
                          "PROCESSOR_IDLE_DISABLE_STOPPED=0\n"
                          "LatencyDevice=" + device_ + "\n");
    }
    SettingsFile settings_{""};
    std::string device_;
};

TEST_F(PowerHold, BoardsAtHighAddressesCount) {
    // As int32_t this address is negative, -134217728. A check that treats negative addresses as
    // no board would miss both of these.
    const int32_t high = static_cast<int32_t>(0xF8000000u);
    const int32_t higher = static_cast<int32_t>(0xF8100000u);
    const int a = BoardTableRegister(high, kHolderGrabberApi);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(PowerSchemeHeld());
    const int b = BoardTableRegister(higher, kHolderGrabberApi);
    ASSERT_GE(b, 0);
    BoardTableUnregister(a, kHolderGrabberApi);
    EXPECT_TRUE(PowerSchemeHeld()) << "released while a board is still open";
    BoardTableUnregister(b, kHolderGrabberApi);
    EXPECT_FALSE(PowerSchemeHeld());
}

// The two pipes keep at least one board registered until both sides have been checked: the child
// registers and sends 'r', the parent drops its board and sends 'u', and only then does the child
// look again and let go.
TEST_F(PowerHold, EachProcessHoldsWhileItHasABoard) {
    const int a = BoardTableRegister(0x10000000, kHolderGrabberApi);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(PowerSchemeHeld());
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        // Held: 'n' before registering, then whether held with a board, then after.
        char report[3] = {PowerSchemeHeld() ? 'y' : 'n', 0, 0};
        const int b = BoardTableRegister(0x10100000, kHolderGrabberApi);
        char go = 0;
        // The operands run from left to right, so 'r' is sent only after a successful
        // registration, and the read then holds the child until the parent has unregistered.
        if (b < 0 || write(toParent[1], "r", 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(2);
        report[1] = PowerSchemeHeld() ? 'y' : 'n';
        BoardTableUnregister(b, kHolderGrabberApi);
        report[2] = PowerSchemeHeld() ? 'y' : 'n';
        _exit(write(toParent[1], report, 3) == 3 ? 0 : 3);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    // The child's board is still registered here. The parent must lose its request all the same,
    // since the request depends on its own boards and not on those of the machine.
    BoardTableUnregister(a, kHolderGrabberApi);
    EXPECT_FALSE(PowerSchemeHeld()) << "this process holds no board any more";
    ASSERT_EQ(write(toChild[1], "u", 1), 1);
    char report[3] = {};
    ASSERT_EQ(read(toParent[0], report, 3), 3);
    EXPECT_EQ(std::string(report, 3), "nyn")
        << "the child inherits no request, holds one with its board, and lets it go";
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace

namespace {
// Set in a child that checks the runtime directory where the library's unload step
// runs: after the static destructors of exit.
std::string* g_expectedRuntimeDirectory = nullptr;

__attribute__((destructor)) void CheckRuntimeDirectoryAtUnload() {
    if (!g_expectedRuntimeDirectory) return;
    _exit(RuntimeDirectory() == *g_expectedRuntimeDirectory ? 0 : 3);
}

// The child is this program run again (a fork would inherit the parent's threads, which
// exit's unload step cannot join); it exits before any test runs.
[[maybe_unused]] const bool kUnloadChild = [] {
    if (!std::getenv("KV_CHECK_RUNTIME_DIR_AT_EXIT")) return false;
    g_expectedRuntimeDirectory = new std::string(RuntimeDirectory());
    std::exit(1);  // runs the static destructors, then the unload step
}();
}  // namespace

// A program that returns from main with a board still open has the library take named
// mutexes while it unloads, after exit destroyed the statics: the path must still be there.
TEST(RuntimeFiles, DirectoryStillKnownWhileTheLibraryUnloads) {
    EXPECT_EQ(kvtest::RunSelf("NoTestAtAll", {"KV_CHECK_RUNTIME_DIR_AT_EXIT=1"}), 0)
        << "the runtime directory's path was gone (3) or the child never got there (1)";
}

// Stands in for the C library's posix_fallocate in this program (the library's code is
// linked into it), counting the calls.
extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
    ++g_reservations;
    if (fallocate(fd, 0, offset, length) == 0) return 0;
    if (errno != EOPNOTSUPP) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    if (st.st_size < offset + length && ftruncate(fd, offset + length) != 0) return errno;
    return 0;
}
