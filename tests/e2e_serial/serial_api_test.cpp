// The serial functions of libkvvix716.so through its public interface, directly and
// through libclser_kv.so as Camera Link software loads it, against the simulated camera.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clser.h"
#include "kvvix716.h"
#include "test_util.h"

namespace {

// The serial functions of one library.
struct SerialApi {
    // The types come from the declarations in clser.h, so one Command can drive the linked
    // functions and the ones looked up with dlsym.
    decltype(&clGetNumSerialPorts) getNumSerialPorts;
    decltype(&clGetSerialPortIdentifier) getSerialPortIdentifier;
    decltype(&clSerialInit) serialInit;
    decltype(&clSerialClose) serialClose;
    decltype(&clSerialRead) serialRead;
    decltype(&clSerialWrite) serialWrite;
    decltype(&clSetBaudRate) setBaudRate;
    decltype(&clGetNumBytesAvail) getNumBytesAvail;
    decltype(&clFlushPort) flushPort;
};

// Filled by position, so the order here must follow the fields of SerialApi.
const SerialApi kLinked = {&clGetNumSerialPorts, &clGetSerialPortIdentifier,
                           &clSerialInit,        &clSerialClose,
                           &clSerialRead,        &clSerialWrite,
                           &clSetBaudRate,       &clGetNumBytesAvail,
                           &clFlushPort};

// Sends `command` with its CR and reads the reply up to and including the prompt.
std::string Command(const SerialApi& api, hSerRef ref, const std::string& command) {
    std::string line = command + "\r";
    uint32_t size = static_cast<uint32_t>(line.size());
    if (api.serialWrite(ref, line.data(), &size, 1000) != CL_ERR_NO_ERR) return "(write failed)";
    std::string reply;
    // Reads one byte per call, so nothing after the prompt is taken from the port. The 2000 ms
    // limit holds for each byte, not for the whole reply. The empty() test must come first, as
    // back() on an empty string is undefined.
    while (reply.empty() || reply.back() != '>') {
        char c = 0;
        // The read writes its count back into size, so it is set again for each byte.
        size = 1;
        const int32_t status = api.serialRead(ref, &c, &size, 2000);
        // The failure is returned as text behind what had arrived, so the caller's comparison
        // fails and shows both.
        if (status != CL_ERR_NO_ERR) return reply + "(read gave " + std::to_string(status) + ")";
        reply += c;
    }
    return reply;
}

// Runs this program as a child with `filter` and the extra environment; gives its pid.
pid_t Spawn(const std::string& filter, const std::vector<std::string>& env) {
    std::string self = kvtest::SelfPath();
    if (self.empty()) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer it is given, hence the copy by strdup. Running after the fork,
        // it leaves the parent's environment as it was.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        const std::string arg = "--gtest_filter=" + filter;
        execl(self.c_str(), self.c_str(), arg.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit keeps the child from running the parent's exit
        // handlers, and Wait then gives 127.
        _exit(127);
    }
    return pid;
}

// Gives the child's exit status, or -1 when it was not started or ended by a signal. The pid is
// tested first because waitpid takes 0 and negative values as groups of children, so a failed
// Spawn could otherwise reap some other child.
int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opening the board configures its application FPGA; the configuration stays after the
// board is closed, so the serial functions, which need no open board, find a UART.
class SerialApiTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The result is kept rather than asserted here, so
    // that SetUp can fail each test with it.
    static void SetUpTestSuite() {
        const int handle = kv_OpenHW(0, 0);
        openError_ = handle < 0 ? kv_GetErrorCode() : 0;
        if (handle >= 0) kv_CloseHW(handle);
    }
    void SetUp() override { ASSERT_EQ(openError_, 0) << "board 0 cannot be opened"; }
    static int openError_;
};
// Not 0 until SetUpTestSuite has stored its result, so SetUp cannot pass on the initial value.
int SerialApiTest::openError_ = -1;

// Needs neither the fixture nor a board. With no buffer the call reports the size it needs: 7, the
// six letters of "Korvel" and the closing null. The two references tried afterwards were not given
// out by clSerialInit, and the read must refuse both.
TEST(SerialApi, ManufacturerAndReferencesWithoutPort) {
    uint32_t size = 0, version = 0;
    EXPECT_EQ(clGetManufacturerInfo(nullptr, &size, &version), CL_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(version, 3u);
    char buffer[8];
    for (uintptr_t value : {uintptr_t{0}, uintptr_t{17}}) {
        uint32_t n = sizeof buffer;
        EXPECT_EQ(clSerialRead(reinterpret_cast<hSerRef>(value), buffer, &n, 10),
                  CL_ERR_INVALID_REFERENCE);
    }
    size = sizeof buffer;
    EXPECT_EQ(clGetErrorText(-10004, buffer, &size), CL_ERR_ERROR_NOT_FOUND);
}

// Both calls return -1, and only the error code tells the cases apart: -13 for handle 0 while no
// board is open, -1 for 16. The first check relies on every earlier test in this process having
// closed its board.
TEST(SerialApi, TheGrabberPortNeedsAnOpenBoard) {
    char buffer[4];
    uint32_t n = sizeof buffer;
    EXPECT_EQ(SRead(0, buffer, &n, 10), -1);
    EXPECT_EQ(kv_GetErrorCode(), -13);
    EXPECT_EQ(SWrite(16, buffer, &n, 10), -1);
    EXPECT_EQ(kv_GetErrorCode(), -1);
}

// SWrite returns 0 on success, but SRead returns the number of bytes read; both also write the
// count into size. The camera echoes the command before its prompt, so the reply has 6 + 2 + 1 = 9
// bytes and fits the buffer of 16.
TEST_F(SerialApiTest, TheOpenBoardsPort) {
    const int handle = kv_OpenHW(0, 0);
    ASSERT_GE(handle, 0) << kv_GetErrorCode();
    std::string line = "GAIN=6\r";
    uint32_t size = static_cast<uint32_t>(line.size());
    EXPECT_EQ(SWrite(handle, line.data(), &size, 1000), 0);
    EXPECT_EQ(size, line.size());
    const std::string expected = "GAIN=6\r\n>";
    char reply[16] = {};
    size = static_cast<uint32_t>(expected.size());
    EXPECT_EQ(SRead(handle, reply, &size, 2000), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(reply, size), expected);
    // Nothing more comes: the read times out with the port's error.
    size = 1;
    EXPECT_EQ(SRead(handle, reply, &size, 20), -1);
    EXPECT_EQ(kv_GetErrorCode(), -99);
    EXPECT_EQ(size, 0u);
    // Depends on the timed-out read above having set size to 0: a null buffer is accepted only
    // because no byte is asked for. With size 4 the same call fails with -24.
    EXPECT_EQ(SRead(handle, nullptr, &size, 0), 0);  // nothing asked, nothing read
    size = 4;
    EXPECT_EQ(SRead(handle, nullptr, &size, 0), -1);
    EXPECT_EQ(kv_GetErrorCode(), -24);
    EXPECT_EQ(kv_CloseHW(handle), 0);
}

// Sends one command through the open board's port; gives the reply with its prompt.
std::string BoardCommand(int board, const std::string& command) {
    std::string line = command + "\r";
    uint32_t size = static_cast<uint32_t>(line.size());
    if (SWrite(board, line.data(), &size, 1000) != 0) return "(write failed)";
    std::string reply;
    while (reply.empty() || reply.back() != '>') {
        char c = 0;
        size = 1;
        // Success is a count of 1 here, unlike the status compared in Command.
        if (SRead(board, &c, &size, 2000) != 1) return reply + "(read failed)";
        reply += c;
    }
    return reply;
}

// Ties the two paths to the camera together: the command goes out over the serial port, and its
// effect is looked for in frames acquired into memory. Camera, context and buffer must be set up
// in this order before the first acquisition.
TEST_F(SerialApiTest, APatternSetOverTheSerialLineIsInTheFramesThatFollow) {
    const int board = kv_OpenHW(0, 0);
    ASSERT_GE(board, 0) << kv_GetErrorCode();
    KV_CAM_FEATURES f{};
    ASSERT_GT(kv_GetSupportedCamFeaturesEx(board, -1, &f, sizeof f), 0);
    ASSERT_EQ(kv_SelectCamera(board, f.name), 0) << kv_GetErrorCode();
    kvtest::TempDir dir;
    const std::string context = dir.File("camera.dat");
    ASSERT_EQ(kv_WriteSetupFile(board, context.c_str(), 1), 0) << kv_GetErrorCode();
    ASSERT_EQ(kv_InitContext(board, context.c_str()), 0) << kv_GetErrorCode();
    const int w = kv_GetSetting(board, KV_ACQSIZEX, 0);
    const int h = kv_GetSetting(board, KV_ACQSIZEY, 0);
    int number = 0;
    uint64_t* frames = kv_InitHW(board, nullptr, w, h, 1, 0, &number);
    ASSERT_NE(frames, nullptr) << kv_GetErrorCode();
    // The buffer has a single frame, so each acquisition of the loop below lands at this same
    // address.
    const auto* p = reinterpret_cast<const uint8_t*>(frames[0]);

    struct Case {
        const char* command;
        uint8_t (*pixel)(int x, int y);
    };
    // Expected value of each pixel. The casts wrap at 256, so with PAT=1 the pixel at x = 300 is
    // 44. PAT=5 is a board of 32-pixel squares: (40, 10) gives 1 + 0 = 1, odd, so 255; (40, 40)
    // gives 1 + 1 = 2, even, so 0.
    const Case cases[] = {
        {"PAT=2", [](int, int y) { return static_cast<uint8_t>(y); }},
        {"PAT=1", [](int x, int) { return static_cast<uint8_t>(x); }},
        {"PAT=5",
         [](int x, int y) { return static_cast<uint8_t>((x / 32 + y / 32) % 2 ? 255 : 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Waiting for the prompt before acquiring makes sure that the camera has taken the
        // command; otherwise the frame could still show the previous pattern.
        ASSERT_EQ(BoardCommand(board, c.command), std::string(c.command) + "\r\n>");
        ASSERT_EQ(kv_Acquire(board, KV_ACQ_SINGLE), 0) << kv_GetErrorCode();
        ASSERT_EQ(kv_WaitAcqEnd(board), 1) << kv_GetErrorCode();
        long bad = 0;
        // The first four pixels of row 0 are left out because the camera stamps the frame number
        // there. Mismatches are counted, so a wrong pattern gives one failure instead of one per
        // pixel.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!(y == 0 && x < 4) && p[y * w + x] != c.pixel(x, y)) ++bad;
        EXPECT_EQ(bad, 0);
    }
    // Leaves the camera on PAT=0 instead of the last case's PAT=5.
    EXPECT_EQ(BoardCommand(board, "PAT=0"), "PAT=0\r\n>");
    EXPECT_EQ(kv_CloseHW(board), 0);
}

TEST_F(SerialApiTest, IdentifyTheCameraAndChangeItsExposure) {
    uint32_t ports = 0;
    ASSERT_EQ(clGetNumSerialPorts(&ports), CL_ERR_NO_ERR);
    ASSERT_EQ(ports, 1u);
    char id[32] = {};
    uint32_t size = sizeof id;
    ASSERT_EQ(clGetSerialPortIdentifier(0, id, &size), CL_ERR_NO_ERR);
    EXPECT_STREQ(id, "K-M4K2-200A Hex: 0");

    hSerRef ref = nullptr;
    ASSERT_EQ(clSerialInit(0, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(ref, reinterpret_cast<hSerRef>(1));
    // Drops bytes left over from earlier traffic, which Command would otherwise take for the start
    // of its reply.
    ASSERT_EQ(clFlushPort(ref), CL_ERR_NO_ERR);
    EXPECT_EQ(Command(kLinked, ref, "ID?"), "ID=SimCam 1024x1024 8-bit,FW 1.00\r\n>");
    EXPECT_EQ(Command(kLinked, ref, "EXP=2500"), "EXP=2500\r\n>");
    // The port runs at 460800 bit/s although it does not report that rate.
    EXPECT_EQ(clSetBaudRate(ref, CL_BAUDRATE_460800), CL_ERR_NO_ERR);
    EXPECT_EQ(Command(kLinked, ref, "EXP?"), "EXP=2500\r\n>");
    // A refused rate must leave the port usable, which the next two calls show. An error reply
    // ends with the prompt too, so Command returns it without running into its time-out.
    EXPECT_EQ(clSetBaudRate(ref, 3), CL_ERR_BAUD_RATE_NOT_SUPPORTED);
    EXPECT_EQ(clSetBaudRate(ref, 19200), CL_ERR_NO_ERR);
    EXPECT_EQ(Command(kLinked, ref, "BOGUS"), "ERR 1 unknown command\r\n>");
    clSerialClose(ref);
    uint32_t count = 0;
    EXPECT_EQ(clGetNumBytesAvail(ref, &count), CL_ERR_INVALID_REFERENCE);
}

TEST_F(SerialApiTest, ThroughTheForwardingLibrary) {
    // Camera Link software finds libclser_kv.so in a directory of its own, with the grabber
    // library beside it.
    kvtest::TempDir dir;
    const std::string clser = std::string(KV_TEST_BINARY_DIR) + "/clser/libclser_kv.so";
    ASSERT_TRUE(kvtest::FileExists(clser)) << clser;
    kvtest::WriteFile(dir.File("libclser_kv.so"), kvtest::ReadFile(clser));
    kvtest::WriteFile(dir.File("libkvvix716.so"), kvtest::ReadFile(KV_LIBRARY_PATH));
    void* module = dlopen(dir.File("libclser_kv.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = [module](const char* name) { return dlsym(module, name); };
    // getNumBytesAvail is not looked up below and stays null. Command does not use it, but
    // ReadAvailable's way of reading would need it.
    SerialApi api{};
    api.getNumSerialPorts =
        reinterpret_cast<decltype(api.getNumSerialPorts)>(get("clGetNumSerialPorts"));
    api.getSerialPortIdentifier =
        reinterpret_cast<decltype(api.getSerialPortIdentifier)>(get("clGetSerialPortIdentifier"));
    api.serialInit = reinterpret_cast<decltype(api.serialInit)>(get("clSerialInit"));
    api.serialClose = reinterpret_cast<decltype(api.serialClose)>(get("clSerialClose"));
    api.serialRead = reinterpret_cast<decltype(api.serialRead)>(get("clSerialRead"));
    api.serialWrite = reinterpret_cast<decltype(api.serialWrite)>(get("clSerialWrite"));
    api.setBaudRate = reinterpret_cast<decltype(api.setBaudRate)>(get("clSetBaudRate"));
    api.flushPort = reinterpret_cast<decltype(api.flushPort)>(get("clFlushPort"));
    auto getPortInfo = reinterpret_cast<decltype(&clGetPortInfo)>(get("clGetPortInfo"));
    // dlsym gives null for a missing name; calling through it would crash the program instead of
    // failing the test.
    ASSERT_TRUE(api.getNumSerialPorts && api.serialInit && api.serialClose && api.serialRead &&
                api.serialWrite && api.setBaudRate && api.flushPort && getPortInfo);

    uint32_t ports = 0;
    EXPECT_EQ(api.getNumSerialPorts(&ports), CL_ERR_NO_ERR);
    EXPECT_EQ(ports, 1u);
    char maker[16] = {}, id[32] = {};
    uint32_t makerSize = sizeof maker, idSize = sizeof id, version = 0;
    EXPECT_EQ(getPortInfo(0, maker, &makerSize, id, &idSize, &version), CL_ERR_NO_ERR);
    EXPECT_STREQ(maker, "Korvel");
    EXPECT_STREQ(id, "K-M4K2-200A Hex: 0");
    EXPECT_EQ(version, 3u);

    hSerRef ref = nullptr;
    ASSERT_EQ(api.serialInit(0, &ref), CL_ERR_NO_ERR);
    EXPECT_EQ(ref, reinterpret_cast<hSerRef>(2));  // the forwarding library's numbering
    ASSERT_EQ(api.flushPort(ref), CL_ERR_NO_ERR);
    EXPECT_EQ(Command(api, ref, "ID?"), "ID=SimCam 1024x1024 8-bit,FW 1.00\r\n>");
    EXPECT_EQ(Command(api, ref, "EXP=1234"), "EXP=1234\r\n>");
    EXPECT_EQ(api.setBaudRate(ref, CL_BAUDRATE_115200), CL_ERR_NO_ERR);
    EXPECT_EQ(Command(api, ref, "EXP?"), "EXP=1234\r\n>");
    api.serialClose(ref);
    char c = 0;
    uint32_t one = 1;
    EXPECT_EQ(api.serialRead(ref, &c, &one, 10), CL_ERR_INVALID_REFERENCE);
    // The copies stay loaded: unloading a grabber library leaves its process-lifetime
    // objects (named-mutex table, trace log) behind, which the leak checker reports.

    // The exposure stays with the camera: the directly linked library reads it back.
    hSerRef direct = nullptr;
    ASSERT_EQ(clSerialInit(0, &direct), CL_ERR_NO_ERR);
    ASSERT_EQ(clFlushPort(direct), CL_ERR_NO_ERR);
    EXPECT_EQ(Command(kLinked, direct, "EXP?"), "EXP=1234\r\n>");
    clSerialClose(direct);
}

// ---- two processes on one port -------------------------------------------------------

constexpr int kCommandsPerChild = 12;

// The values of the two children do not overlap: child 0 sends 1000 to 1011, child 1 sends 2000 to
// 2011. Each has four digits, so every reply is 11 bytes long.
std::string ReplyOf(int child, int i) {
    return "EXP=" + std::to_string(1000 * (child + 1) + i) + "\r\n>";
}

// Reads whatever has arrived; gives false on a failure.
bool ReadAvailable(hSerRef ref, std::string* bytes) {
    uint32_t count = 0;
    if (clGetNumBytesAvail(ref, &count) != CL_ERR_NO_ERR) return false;
    if (count == 0) return true;
    std::string chunk(count, '\0');
    // Asks for no more than has been counted, so a time-out of 0 is enough. The count written back
    // decides how much of the chunk is kept.
    if (clSerialRead(ref, chunk.data(), &count, 0) != CL_ERR_NO_ERR) return false;
    *bytes += chunk.substr(0, count);
    return true;
}

// Reads until nothing has arrived for `quiet`.
bool ReadUntilQuiet(hSerRef ref, std::string* bytes, std::chrono::milliseconds quiet) {
    // Every arrival restarts the clock, so `quiet` limits the gap between bytes and not the total
    // time.
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet) {
        const size_t before = bytes->size();
        if (!ReadAvailable(ref, bytes)) return false;
        if (bytes->size() != before) last = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(SerialChild, SendsCommandsAndKeepsWhatItReads) {
    const char* child = std::getenv("KV_SERIAL_CHILD");
    if (!child) GTEST_SKIP() << "runs as a child of SerialApiTest.TwoProcessesTakeTurns";
    const int me = std::atoi(child);
    hSerRef ref = nullptr;
    ASSERT_EQ(clSerialInit(0, &ref), CL_ERR_NO_ERR);
    std::string bytes;
    for (int i = 0; i < kCommandsPerChild; ++i) {
        // One write per command: the port's mutex keeps it whole on the line.
        std::string line = "EXP=" + std::to_string(1000 * (me + 1) + i) + "\r";
        uint32_t size = static_cast<uint32_t>(line.size());
        ASSERT_EQ(clSerialWrite(ref, line.data(), &size, 2000), CL_ERR_NO_ERR);
        ASSERT_EQ(size, line.size());
        // Does not wait for this command's reply, and may pick up bytes that answer the other
        // child.
        ASSERT_TRUE(ReadAvailable(ref, &bytes));
    }
    ASSERT_TRUE(ReadUntilQuiet(ref, &bytes, std::chrono::milliseconds(300)));
    clSerialClose(ref);
    kvtest::WriteFile(std::getenv("KV_SERIAL_OUT"), bytes);
}

TEST_F(SerialApiTest, TwoProcessesTakeTurnsWithoutLosingOrDuplicatingABytes) {
    hSerRef ref = nullptr;
    ASSERT_EQ(clSerialInit(0, &ref), CL_ERR_NO_ERR);
    // Must come before the children start, or it could throw away replies to their commands.
    ASSERT_EQ(clFlushPort(ref), CL_ERR_NO_ERR);
    kvtest::TempDir dir;
    pid_t pids[2];
    // Both are started before either is waited for, so that their commands can overlap on the
    // line.
    for (int c = 0; c < 2; ++c) {
        pids[c] = Spawn("SerialChild.SendsCommandsAndKeepsWhatItReads",
                        {"KV_SERIAL_CHILD=" + std::to_string(c),
                         "KV_SERIAL_OUT=" + dir.File("child" + std::to_string(c))});
    }
    for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);
    // Replies neither child took wait for this process.
    std::string rest;
    ASSERT_TRUE(ReadUntilQuiet(ref, &rest, std::chrono::milliseconds(300)));
    clSerialClose(ref);

    std::string received = rest;
    for (int c = 0; c < 2; ++c) received += kvtest::ReadFile(dir.File("child" + std::to_string(c)));
    // 2 children with 12 commands each and 11 bytes per reply make 264 bytes.
    std::string expected;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kCommandsPerChild; ++i) expected += ReplyOf(c, i);
    // A reply may be split between the processes that read it, so compare the bytes as a
    // multiset: a command mixed with another on the line would have been answered with an
    // error, a lost or doubled byte changes the counts.
    EXPECT_EQ(received.size(), expected.size());
    std::sort(received.begin(), received.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

}  // namespace

// A board whose application FPGA was never configured has no UART: -1, and the thread's
// last error says why.
TEST(SerialFreshMachine, InitOnABoardNeverOpenedSaysWhy) {
    // Uses no fixture, since SerialApiTest opens the board first and so configures the FPGA whose
    // absence is checked here.
    if (!std::getenv("KV_SERIAL_FRESH")) GTEST_SKIP() << "runs as a child on a machine of its own";
    hSerRef ref = nullptr;
    EXPECT_EQ(clSerialInit(0, &ref), -1);
    EXPECT_EQ(ref, nullptr);
    char text[256] = "";
    // A timed-out read gives -99 as well, so the text is needed to tell the reason.
    EXPECT_EQ(kv_GetErrorCodeEx(text, sizeof text), -99);
    EXPECT_NE(std::strstr(text, "application FPGA not configured"), nullptr) << text;
}

// The machine is chosen through the environment, so the check runs in a new process that has the
// variable from its start and has opened no board.
TEST(SerialApi, APortOnABoardNeverOpenedSaysWhy) {
    kvtest::TempDir dir;
    const std::string machine = dir.File("machine.txt");
    kvtest::WriteFile(machine, "[Board0]\n");
    EXPECT_EQ(Wait(Spawn("SerialFreshMachine.*", {"KVVIX716_SIM=" + machine, "KV_SERIAL_FRESH=1"})),
              0);
}
