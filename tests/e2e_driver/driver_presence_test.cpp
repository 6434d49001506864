// The library's view of the driver through the public API: the simulated driver's
// revision, and a library loaded where no driver exists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvvix716.h"
#include "test_util.h"

namespace {
// Checks the library with and without a driver, chosen by the environment variable
// KVVIX716_DEVICE. The choice must stand before the library loads, so WithoutDriverEveryCallFails
// starts this test program again with the value "none", and this function tells each test which
// side it is on. The kvgrab test makes the same choice for a separate process through its command
// line.
bool NoDriverChosen() {
    const char* d = std::getenv("KVVIX716_DEVICE");
    return d && std::strcmp(d, "none") == 0;
}

std::string LastErrorText() {
    char text[256] = {};
    kv_GetErrorCodeEx(text, sizeof text);
    return text;
}

TEST(DriverPresence, SimulatedDriverReportsItsRevision) {
    if (NoDriverChosen()) GTEST_SKIP() << "needs the simulated driver";
    int major = -1, minor = -1;
    const char* text = kv_GetDriverRevision(&major, &minor);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Device Driver V. 1.0 (Build 1)");
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
}

// Runs in a child whose environment chose no driver before the library loaded.
TEST(DriverPresence, ChildWithoutDriver) {
    // An ordinary run of the whole program also reaches this test, with a driver present, and must
    // pass over it.
    if (!NoDriverChosen()) GTEST_SKIP() << "runs as a child of WithoutDriverEveryCallFails";

    int major = 5, minor = 5;
    EXPECT_EQ(kv_GetDriverRevision(&major, &minor), nullptr);
    EXPECT_EQ(kv_GetErrorCode(), -41);

    struct Call {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which is why the output
        // buffers are declared inside them.
        int (*call)();
    } calls[] = {
        {"kv_GetNumOfBoards", [] { return kv_GetNumOfBoards(); }},
        {"kv_GetBoardInfo",
         [] {
             KV_BOARD_INFO records[16];
             int count = 0;
             return kv_GetBoardInfo(records, 16, &count);
         }},
        {"kv_GetBoardIdentifiers",
         [] {
             char entries[16 * 40];
             int count = 0;
             return kv_GetBoardIdentifiers(entries, 40, 16, &count);
         }},
        {"kv_OpenHW", [] { return kv_OpenHW(0, 0); }},
        {"kv_OpenHWEx", [] { return kv_OpenHWEx(0, 0, "", 0, 0); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        kv_GetErrorCodeEx(nullptr, 0);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(kv_GetErrorCode(), -41);
        EXPECT_NE(LastErrorText().find("Driver not present"), std::string::npos) << LastErrorText();
    }
}

TEST(DriverPresence, WithoutDriverEveryCallFails) {
    // With no driver chosen, the child test already runs directly in this process.
    if (NoDriverChosen()) GTEST_SKIP();
    EXPECT_EQ(kvtest::RunSelf("DriverPresence.ChildWithoutDriver", {"KVVIX716_DEVICE=none"}), 0);
}

// Output and exit status of kvgrab with an extra environment entry.
int RunKvgrab(const std::string& env, const std::string& args, std::string* output) {
    const std::string tool = std::string(KV_TEST_BINARY_DIR) + "/tools/kvgrab";
    // The shell takes the leading entry as an assignment for this one command, as in
    // "KVVIX716_DEVICE=none .../kvgrab version". Standard error is merged because popen captures
    // standard output alone.
    const std::string command = env + " " + tool + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) *output += buf;
    const int status = pclose(p);
    // pclose gives a wait status, from which the exit code must be extracted. An end by signal
    // gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DriverPresence, KvgrabVersionNamesTheDriverOrItsAbsence) {
    if (!kvtest::FileExists(std::string(KV_TEST_BINARY_DIR) + "/tools/kvgrab"))
        GTEST_SKIP() << "kvgrab is not built";
    std::string out;
    EXPECT_EQ(RunKvgrab("KVVIX716_DEVICE=none", "version", &out), 1);
    EXPECT_NE(out.find("driver not present\n"), std::string::npos) << out;
    // RunKvgrab appends to the string, so the first run's text would otherwise remain in the
    // second check.
    out.clear();
    EXPECT_EQ(RunKvgrab("KVVIX716_DEVICE=sim", "version", &out), 0);
    EXPECT_NE(out.find("Device Driver V. 1.0 (Build 1)\n"), std::string::npos) << out;
}
}  // namespace
