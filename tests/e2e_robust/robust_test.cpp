// Bad input through the public API: every file the library reads replaced by something
// that is no regular file, a runtime directory on a full file system, descriptors that
// are no eventfd, numbers that do not fit. Each case runs in a child process of its own
// with a time bound, so a call that blocks or crashes fails its row instead of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvvix716.h"
#include "test_util.h"

namespace {

// ---- what a child checks ---------------------------------------------------------------

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (ok) return;
    ++g_failures;
    char text[256];
    kv_GetErrorCodeEx(text, sizeof text);
    std::fprintf(stderr, "child: %s (last error %d: %s)\n", what, kv_GetErrorCode(), text);
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Peak resident memory of this process in KiB.
long PeakKiB() {
    const std::string status = kvtest::ReadFile("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// The last error's code is `code` and its text names `text`.
void CheckError(int code, const char* text, const char* what) {
    char buffer[256];
    const int got = kv_GetErrorCodeEx(buffer, sizeof buffer);
    const bool ok = got == code && (!text || std::strstr(buffer, text));
    if (!ok)
        std::fprintf(stderr, "child: %s: wanted %d \"%s\", got \"%s\"\n", what, code,
                     text ? text : "", buffer);
    Check(ok, what);
}

int OpenFirstCamera() {
    const int board = kv_OpenHW(0, 0);
    Check(board >= 0, "the board opens");
    if (board < 0) return board;
    KV_CAM_FEATURES f{};
    Check(kv_GetSupportedCamFeaturesEx(board, -1, &f, sizeof f) > 0, "a camera is listed");
    Check(kv_SelectCamera(board, f.name) == 0, "the camera is selected");
    return board;
}

// The board's own settings saved to `path` and loaded again, so buffers can be made.
void LoadOwnContext(int board, const std::string& path) {
    Check(kv_WriteSetupFile(board, path.c_str(), 1) == 0, "kv_WriteSetupFile");
    Check(kv_InitContext(board, path.c_str()) == 0, "kv_InitContext");
}

mode_t KindOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A context file that is no regular file: refused to read and to be written over.
void BadContext() {
    const long before = PeakKiB();
    const int board = OpenFirstCamera();
    if (board < 0) return;
    const std::string path = Env("KV_BAD_PATH");
    const mode_t kind = KindOf(path);
    Check(kv_InitContext(board, path.c_str()) == -1, "kv_InitContext fails");
    CheckError(2, "Can't open file", "kv_InitContext's error");
    Check(kv_WriteSetupFile(board, path.c_str(), 1) == -1, "kv_WriteSetupFile fails");
    CheckError(-15, nullptr, "kv_WriteSetupFile's error");
    Check(KindOf(path) == kind, "what was there is still there");
    Check(PeakKiB() - before < 64 * 1024, "no growth");
    kv_CloseHW(board);
}

// A context whose numbers do not fit their settings.
void OversizedContext() {
    const int board = OpenFirstCamera();
    if (board < 0) return;
    Check(kv_InitContext(board, Env("KV_BAD_PATH").c_str()) == -1, "kv_InitContext fails");
    CheckError(-16, "does not fit", "kv_InitContext's error");
    Check(kv_GetSetting(board, KV_ACQSIZEY, 0) >= 0, "the settings are still the old ones");
    kv_CloseHW(board);
}

// The board's own context, a small buffer and one frame, as on a good day.
void SnapOneFrame(int board) {
    LoadOwnContext(board, Env("KV_GOOD_CONTEXT"));
    int number = 0;
    Check(kv_InitHW(board, nullptr, 64, 16, 1, 0, &number) != nullptr, "kv_InitHW");
    Check(kv_Acquire(board, KV_ACQ_SINGLE) == 0, "kv_Acquire");
    Check(kv_WaitAcqEnd(board) == 1, "kv_WaitAcqEnd");
}

// A file beside the library (camera database, firmware container, dependency table) that
// is no regular file: the built-in copy stands in, as for a file that cannot be read.
void BadFileBesideLibrary() {
    const long before = PeakKiB();
    const int board = OpenFirstCamera();
    if (board < 0) return;
    SnapOneFrame(board);
    Check(PeakKiB() - before < 64 * 1024, "no growth");
    Check(kv_CloseHW(board) == 0, "close");
}

// Logs and device settings that are no regular file: the calls work as without them.
void BadLogOrDevice() {
    const long before = PeakKiB();
    const int board = OpenFirstCamera();
    if (board < 0) return;
    SnapOneFrame(board);
    Check(kv_InitContext(board, "/nonexistent/context.dat") == -1, "an error is stored");
    Check(PeakKiB() - before < 64 * 1024, "no growth");
    Check(kv_CloseHW(board) == 0, "close");
}

// A machine description that is no regular file: no driver, said so.
void BadMachineDescription() {
    Check(kv_GetNumOfBoards() == -1, "kv_GetNumOfBoards fails");
    CheckError(-41, nullptr, "kv_GetNumOfBoards's error");
}

// The runtime directory's file system is full (`KV_FULL`=1) or has room for the board
// table and the named mutexes' blocks but not for the simulated machine's segment. The
// machine keeps its state privately when its segment cannot be had; the board table
// cannot do without its own.
void FullRuntimeDirectory() {
    Check(kv_GetNumOfBoards() == 1, "one board");
    const int board = kv_OpenHW(0, 0);
    if (Env("KV_FULL") == "1") {
        Check(board == -1, "kv_OpenHW fails");
        CheckError(-16, "No space left on device", "kv_OpenHW's error");
    } else {
        Check(board >= 0, "the board opens");
        Check(board < 0 || kv_CloseHW(board) == 0, "close");
    }
}

// The pipe must be refused; an eventfd whose counter is at its limit must not hold up
// the board.
void EventDescriptors() {
    const int board = OpenFirstCamera();
    if (board < 0) return;
    int fds[2];
    Check(pipe(fds) == 0, "pipe");
    const int mask = KV_IRQ_FRAME_END;
    struct Case {
        int fd;
        const char* what;
    } refused[] = {{fds[0], "a pipe's read end"},
                   {fds[1], "a pipe's write end"},
                   {0, "standard input"},
                   {-1, "no descriptor"},
                   {987, "a descriptor that is not open"}};
    for (const Case& c : refused) {
        Check(kv_SetIrqEvents(board, &c.fd, &mask, 1, 0) == -1, c.what);
        CheckError(-24, "not an eventfd", c.what);
    }
    const int full = eventfd(0, EFD_CLOEXEC);
    const uint64_t top = 0xFFFFFFFFFFFFFFFEull;  // the largest count an eventfd holds
    Check(write(full, &top, sizeof top) == sizeof top, "eventfd filled");
    Check(kv_SetIrqEvents(board, &full, &mask, 1, 0) == 0, "an eventfd is taken");
    LoadOwnContext(board, Env("KV_GOOD_CONTEXT"));
    int number = 0;
    Check(kv_InitHW(board, nullptr, 64, 16, 4, 0, &number) != nullptr, "kv_InitHW");
    Check(kv_Acquire(board, KV_ACQ_CONTINUOUS) == 0, "kv_Acquire");
    Check(kvtest::WaitFor([&] { return kv_TestFrameCountEx(board, 0) >= 8; }),
          "frames keep coming with the application's eventfd full");
    Check(kv_Acquire(board, KV_ACQ_STOP) == 0, "stop");
    Check(kv_ResetIrqEvents(board, nullptr, 0, 0) == 0, "kv_ResetIrqEvents");
    kv_CloseHW(board);
}

[[maybe_unused]] const int kChild = kvtest::RunChildScenario("KV_ROBUST_CHILD",
                                                             {
                                                                 {"context", BadContext},
                                                                 {"oversized", OversizedContext},
                                                                 {"beside", BadFileBesideLibrary},
                                                                 {"log", BadLogOrDevice},
                                                                 {"machine", BadMachineDescription},
                                                                 {"fullfs", FullRuntimeDirectory},
                                                                 {"events", EventDescriptors},
                                                             },
                                                             g_failures);

// ---- the parent: bad files of each kind, and children with a time bound ---------------

enum class Kind { Fifo, DevZero, DevUrandom, LinkLoop, Directory };
const Kind kKinds[] = {Kind::Fifo, Kind::DevZero, Kind::DevUrandom, Kind::LinkLoop,
                       Kind::Directory};

const char* Name(Kind k) {
    switch (k) {
        case Kind::Fifo:
            return "a FIFO without a writer";
        case Kind::DevZero:
            return "/dev/zero";
        case Kind::DevUrandom:
            return "/dev/urandom";
        case Kind::LinkLoop:
            return "a symbolic link to itself";
        case Kind::Directory:
            return "a directory";
    }
    return "";
}

void MakeBad(Kind k, const std::string& path) {
    std::filesystem::remove_all(path);
    int rc = 0;
    switch (k) {
        case Kind::Fifo:
            rc = mkfifo(path.c_str(), 0644);
            break;
        case Kind::DevZero:
            rc = symlink("/dev/zero", path.c_str());
            break;
        case Kind::DevUrandom:
            rc = symlink("/dev/urandom", path.c_str());
            break;
        case Kind::LinkLoop:
            rc = symlink(path.c_str(), path.c_str());
            break;
        case Kind::Directory:
            rc = mkdir(path.c_str(), 0755);
            break;
    }
    ASSERT_EQ(rc, 0) << path;
}

constexpr int kSkipped = 77;
constexpr int kTimedOut = -2;

// How the child is set up before it runs this program again with `scenario`.
struct ChildSetup {
    std::vector<std::string> env;
    std::string workDir;
    // A tmpfs of `smallBytes` mounted here, filled up when `fill`.
    std::string smallFileSystem;
    size_t smallBytes = 4096;
    bool fill = false;
};

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A mount namespace of the child's own, as root or in a user namespace of its own.
bool PrivateMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The child's exit status; kTimedOut when it did not end within the bound (it is then
// killed), -1 when it crashed.
int RunChildIn(const std::string& scenario, const ChildSetup& setup) {
    std::string self = kvtest::SelfPath();
    if (self.empty()) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!setup.smallFileSystem.empty()) {
            if (!PrivateMountNamespace()) _exit(kSkipped);
            const std::string size = "size=" + std::to_string(setup.smallBytes);
            if (mount("none", setup.smallFileSystem.c_str(), "tmpfs", 0, size.c_str()) != 0)
                _exit(kSkipped);
            if (setup.fill) {
                const std::string filler = setup.smallFileSystem + "/filler";
                kvtest::WriteFile(filler, std::string(setup.smallBytes, 'x'));
            }
        }
        for (const auto& e : setup.env) putenv(strdup(e.c_str()));
        putenv(strdup(("KV_ROBUST_CHILD=" + scenario).c_str()));
        if (!setup.workDir.empty() && chdir(setup.workDir.c_str()) != 0) _exit(126);
        execl(self.c_str(), self.c_str(), "--gtest_filter=NoTestAtAll", "--gtest_brief=1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Generous for a shared machine; a blocked call never ends at all.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunChild(const std::string& scenario, std::vector<std::string> env,
             const std::string& workDir = "") {
    ChildSetup setup;
    setup.env = std::move(env);
    setup.workDir = workDir;
    return RunChildIn(scenario, setup);
}

std::string Describe(int status) {
    if (status == kTimedOut) return "blocked (killed after 60 s)";
    if (status == -1) return "crashed";
    return "exit status " + std::to_string(status);
}

TEST(BadFiles, ContextFileOfEveryKind) {
    kvtest::TempDir dir;
    for (Kind k : kKinds) {
        const std::string path = dir.File("context.dat");
        MakeBad(k, path);
        EXPECT_EQ(RunChild("context", {"KV_BAD_PATH=" + path}), 0) << Name(k);
    }
}

TEST(BadFiles, FilesBesideTheLibrary) {
    // A copy of the library, loaded by the child under the name the program asks for,
    // with the bad file beside it.
    for (const char* file : {"kvvix716.cam", "m4k2.frw", "depend.bin"}) {
        for (Kind k : kKinds) {
            kvtest::TempDir dir;
            std::filesystem::copy_file(KV_LIBRARY_PATH, dir.File(KV_LIBRARY_SONAME));
            MakeBad(k, dir.File(file));
            const int status = RunChild("beside", {"LD_LIBRARY_PATH=" + dir.Path(),
                                                   "KV_GOOD_CONTEXT=" + dir.File("good.dat")});
            EXPECT_EQ(status, 0) << file << " as " << Name(k) << ": " << Describe(status);
        }
    }
}

TEST(BadFiles, MachineDescription) {
    kvtest::TempDir dir;
    for (Kind k : kKinds) {
        const std::string path = dir.File("machine.txt");
        MakeBad(k, path);
        const int status = RunChild("machine", {"KVVIX716_SIM=" + path});
        EXPECT_EQ(status, 0) << Name(k) << ": " << Describe(status);
    }
}

// The trace logs ("LogFile.txt" of the library, "kv_arch.trc" of the archives, the
// simulated machine's trace) and the latency device of the power setting.
TEST(BadFiles, LogsAndLatencyDevice) {
    for (const char* file : {"LogFile.txt", "kv_arch.trc", "sim.trc", "latency"}) {
        for (Kind k : kKinds) {
            kvtest::TempDir dir;
            MakeBad(k, dir.File(file));
            const std::string settings = dir.File("settings.ini");
            std::string text;
            for (const char* base :
                 {"Software\\Korvel\\kvvix716", "Software\\Korvel\\kvvix716\\Boards"})
                text += std::string("[") + base + "\\Trace]\nLevel=10\n";
            text +=
                "[Software\\Korvel\\kvvix716\\PowerCfg]\nPROCESSOR_IDLE_DISABLE_RUNNING=1\n"
                "LatencyDevice=" +
                dir.File("latency") + "\n";
            kvtest::WriteFile(settings, text);
            const int status = RunChild(
                "log",
                {"KVVIX716_SETTINGS=" + settings, "KVVIX716_SIM_TRACE=" + dir.File("sim.trc"),
                 "KV_GOOD_CONTEXT=" + dir.File("good.dat")},
                dir.Path());
            EXPECT_EQ(status, 0) << file << " as " << Name(k) << ": " << Describe(status);
        }
    }
}

TEST(BadFiles, NumbersThatDoNotFitTheirSettings) {
    kvtest::TempDir dir;
    KV_CAM_FEATURES f{};
    const int board = kv_OpenHW(0, 0);
    ASSERT_GE(board, 0) << kv_GetErrorCode();
    ASSERT_GT(kv_GetSupportedCamFeaturesEx(board, -1, &f, sizeof f), 0);
    kv_CloseHW(board);
    const char* rows[] = {
        "[Context]\r\nSizeY=2147483647\r\n",      "[Context]\r\nSizeX=-1\r\n",
        "[Context]\r\nStartX=70000\r\n",          "[Channel1_]\r\nSizeY=2147483647\r\n",
        "[Channel1_]\r\nStaticPitch=1000000\r\n", "[Channel1_]\r\nFrameCount=2000000000\r\n",
        "[Channel1_]\r\nMemPixelSize=4096\r\n"};
    for (const char* row : rows) {
        const std::string path = dir.File("big.dat");
        kvtest::WriteFile(path, kvtest::StoredArchive(
                                    std::string("; Context File\r\n[General]\r\nDll=kvvix516\r\n"
                                                "Version=1\r\nSubVersion=0\r\n") +
                                    row + "[Camera]\r\nCameraName=" + f.name + "\r\n"));
        EXPECT_EQ(RunChild("oversized", {"KV_BAD_PATH=" + path}), 0) << row;
    }
}

TEST(BadFiles, RuntimeDirectoryOnAFullFileSystem) {
    // 96 KiB: a page for each small block, fewer than the machine's segment takes.
    for (const bool full : {true, false}) {
        kvtest::TempDir dir;
        ChildSetup setup;
        setup.smallFileSystem = dir.Path();
        setup.smallBytes = full ? 4096 : 96 * 1024;
        setup.fill = full;
        setup.env = {"KVVIX716_RUNTIME_DIR=" + dir.File("rt"),
                     std::string("KV_FULL=") + (full ? "1" : "0")};
        const int status = RunChildIn("fullfs", setup);
        if (status == kSkipped) GTEST_SKIP() << "no mount namespace to make a small file system in";
        EXPECT_EQ(status, 0) << (full ? "full" : "small") << ": " << Describe(status);
    }
}

TEST(BadDescriptors, OnlyAnEventfdIsTakenAndNeverWaitedOn) {
    kvtest::TempDir dir;
    const int status = RunChild("events", {"KV_GOOD_CONTEXT=" + dir.File("good.dat")});
    EXPECT_EQ(status, 0) << Describe(status);
}

}  // namespace
