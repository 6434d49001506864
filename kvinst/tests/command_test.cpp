// The kvinst command: its arguments, and one installation of the sample INF file for the
// simulated machine's board in a fake sysfs tree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvinst_fixture.h"
#include "sim/machine_description.h"

namespace {

// The status stays -1 when the fork fails or the child dies from a signal, so it can match no
// expected exit status. The child uses 120 and 121 for its own failures before the command runs.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command with `args` and the test's environment plus `env`.
Outcome RunCommand(const kvinsttest::ScratchDir& dir, std::vector<std::string> args,
                   const std::vector<std::string>& env = {}) {
    // Each call in the same scratch directory reuses these two files. Opening them with "w"
    // empties them, so an Outcome keeps the text as strings and not the paths.
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    // Nothing buffered may reach the child's files twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The command inherits both redirected streams through execv. _exit is used because exit
        // would run the test program's own exit handlers in the child.
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(120);
        // putenv stores the pointer itself, so the strings must live until execv. Only the child's
        // environment changes, and the next call starts without these entries.
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        // The path goes in before any pointer is taken, because inserting moves the strings and
        // can reallocate the vector.
        args.insert(args.begin(), KVINST_COMMAND_PATH);
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails, since a successful call does not return.
        _exit(121);
    }
    Outcome o;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        o.status = WEXITSTATUS(status);
    }
    // Read only after waitpid, when the command has ended and its output is complete.
    o.out = kvinsttest::ReadFile(out);
    o.err = kvinsttest::ReadFile(err);
    return o;
}

// Asking for help is a success and prints the usage on standard output. Wrong arguments give 2 and
// print it on standard error: no file, an option without a file, an unknown option or two files.
TEST(KvinstCommand, Arguments) {
    kvinsttest::ScratchDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        bool usageOnStdout;
        bool usageOnStderr;
    } rows[] = {
        {{"--help"}, 0, true, false},         {{}, 2, false, true},
        {{"--debug"}, 2, false, true},        {{"--force", "a.inf"}, 2, false, true},
        {{"a.inf", "b.inf"}, 2, false, true},
    };
    for (const auto& row : rows) {
        const Outcome o = RunCommand(dir, row.args);
        const std::string joined = row.args.empty() ? "(none)" : row.args[0];
        EXPECT_EQ(o.status, row.status) << joined;
        // rfind from position 0 tests for a prefix, so the usage must open standard output. On
        // standard error other text may come before it.
        EXPECT_EQ(o.out.rfind("usage: kvinst", 0) == 0, row.usageOnStdout) << joined;
        EXPECT_EQ(o.err.find("usage: kvinst") != std::string::npos, row.usageOnStderr) << joined;
    }
}

TEST(KvinstCommand, Version) {
    kvinsttest::ScratchDir dir;
    const Outcome o = RunCommand(dir, {"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "kvinst " KVINST_PACKAGE_VERSION "\n");
    EXPECT_EQ(o.err, "");
}

TEST(KvinstCommand, ReportOsNeedsNoFile) {
    kvinsttest::ScratchDir dir;
    const Outcome o = RunCommand(dir, {"--report-os"});
    EXPECT_EQ(o.status, 0);
    // The 2 is the system family and no error, which is why the exit status is still 0.
    EXPECT_EQ(o.out, "result: 2\ninstalled devices: 0\nrestart needed: 0\n");
    EXPECT_EQ(o.err, "");
}

TEST(KvinstCommand, InstallsTheSampleInfForTheSimulatedBoard) {
    kvinsttest::ScratchDir dir;
    // The board as the simulated machine describes it by default.
    const SimBoardDescription board;
    kvinsttest::FakeSysfs sysfs(dir.File("sys"));
    sysfs.AddDevice({"0000:05:00.0", board.vendorId, board.deviceId, board.subVendorId,
                     board.subsystemId, board.pciRevision, ""});
    // Differs from the first device only in its device id, so a match on vendor and subsystem
    // alone would show up here.
    sysfs.AddDevice({"0000:06:00.0", board.vendorId, 0x7777, board.subVendorId, board.subsystemId,
                     board.pciRevision, ""});
    // These point the command at the scratch directory for the devices, the driver store and the
    // modules, in place of the machine's own.
    const std::vector<std::string> env = {"KVINST_SYSFS=" + sysfs.Root(),
                                          "KVINST_STORE=" + dir.File("store"),
                                          "KVINST_MODULES=" + dir.File("modules")};
    const Outcome o = RunCommand(dir, {"--debug", KVINST_SAMPLE_INF}, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "result: 0\ninstalled devices: 1\nrestart needed: 1\n");
    EXPECT_NE(o.err.find("    UpdateDriverForPlugAndPlayDevices OK. RebootRequired: 1\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(sysfs.DeviceFile("0000:05:00.0", "driver_override"), "kv_0003\n");
    // "(null)" is what sysfs shows for a device without an override, so the other device was left
    // alone.
    EXPECT_EQ(sysfs.DeviceFile("0000:06:00.0", "driver_override"), "(null)\n");
    EXPECT_EQ(kvinsttest::ReadFile(dir.File("store/oem0.inf")),
              kvinsttest::ReadFile(KVINST_SAMPLE_INF));

    // Without Debug the log stays quiet; a failure gives exit status 1 and one line that
    // says what the result means.
    const Outcome missing = RunCommand(dir, {dir.File("none.inf")}, env);
    EXPECT_EQ(missing.status, 1);
    // The detailed result, 12, appears only in the text; the exit status does not carry it.
    EXPECT_EQ(missing.out, "result: 12\ninstalled devices: 0\nrestart needed: 0\n");
    EXPECT_EQ(missing.err,
              "kvinst: the INF file cannot be read or has no section whose name contains "
              "DeviceList (--debug shows every step)\n");
}

}  // namespace
