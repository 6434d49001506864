// InstallWDMDriver through a copy of libkvinst.so, with the built-in back end against a
// fake sysfs tree or with fake back ends beside it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kvinst_fixture.h"
#include "os_version.h"

namespace {

namespace fs = std::filesystem;
using kvinsttest::Backend;
using kvinsttest::FakePciDevice;
using kvinsttest::InstallTree;
using kvinsttest::Lines;
using kvinsttest::ReadFile;
using kvinsttest::RunningUnderLine;
using kvinsttest::WriteFile;

// Two boards listed: the first is not in the machine, the second is, without its driver.
const char* const kTwoBoardsInf =
    "[Version]\n"
    "Class = Image\n"
    "\n"
    "[Linux]\n"
    "Driver = kv_0003\n"
    "\n"
    "[Boards.M4K2DeviceList.NTx86]\n"
    "; the older board, not in this machine\n"
    "%Old.Desc% = Install, PCI\\VEN_1FCB&DEV_0002\n"
    "%M4K2.Desc% = Install, PCI\\VEN_1FCB&DEV_0003&SUBSYS_00031FCB\n"
    "[Strings]\n"
    "M4K2.Desc = \"M4K2\"\n";

// Matches only the second device line of kTwoBoardsInf, so one installation meets an absent board
// and a present one.
const FakePciDevice kBoard = kvinsttest::Board("0000:03:00.0");

// Gives -1 when the version cannot be read, which is no family, so a comparison with a real result
// fails.
int RunningFamily() {
    OsVersionRecord r;
    return ReadRunningOsVersion(&r) ? OsFamily(r) : -1;
}

// The lines of a log after CheckWindowsVersion's.
std::vector<std::string> AfterVersionCheck(const std::string& log) {
    std::vector<std::string> lines = Lines(log);
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("--- Leaving  CheckWindowsVersion", 0) != 0) ++i;
    EXPECT_LT(i, lines.size()) << log;
    // If the closing line is missing, i + 1 would point past the end. The limit turns that into an
    // empty list, and the check above has already reported it.
    return std::vector<std::string>(lines.begin() + std::min(i + 1, lines.size()), lines.end());
}

// The null pointers are harmless here because JustReportOS ends the call before they are checked:
// the log has neither NULL lines nor the "Called with" block.
TEST(InstallWDMDriver, JustReportOSWithNullPointersGivesTheFamilyOnly) {
    InstallTree tree(Backend::kBuiltIn);
    const InstallTree::Run run = tree.Install(nullptr, 1, 1, nullptr, nullptr);
    EXPECT_EQ(run.result, RunningFamily());
    const std::vector<std::string> expected = {
        "",
        "--- Entering CheckWindowsVersion",
        RunningUnderLine(),
        "",
        "--- Leaving  CheckWindowsVersion (rc:" + std::to_string(RunningFamily()) + ")",
        "",
        "Finished ! Click OK",
        "InstallWDMDriver: Finished"};
    EXPECT_EQ(Lines(run.log), expected);
}

// The first row shows that all three pointers are checked before the call gives up. The blank at
// the end of "pnInstalledDevices " belongs to the logged text.
TEST(InstallWDMDriver, EachNullPointerIsLoggedAndGivesTwo) {
    InstallTree tree(Backend::kBuiltIn);
    // Start values that the function would not produce by itself. The checks at the end show that
    // a refused call does not write through the pointers that were valid.
    int reboot = 5, installed = 6;
    const struct {
        const char* inf;
        int* reboot;
        int* installed;
        std::vector<std::string> lines;
    } rows[] = {
        {nullptr,
         nullptr,
         nullptr,
         {"NULL pointer for InfFileName", "NULL pointer for pnRebootNeeded",
          "NULL pointer for pnInstalledDevices "}},
        {"x.inf", nullptr, &installed, {"NULL pointer for pnRebootNeeded"}},
        {"x.inf", &reboot, nullptr, {"NULL pointer for pnInstalledDevices "}},
    };
    for (const auto& row : rows) {
        const InstallTree::Run run = tree.Install(row.inf, 0, 1, row.reboot, row.installed);
        // The same 2 is the family when JustReportOS is set, so a caller can only read it as an
        // error when JustReportOS is 0.
        EXPECT_EQ(run.result, 2);
        std::vector<std::string> expected = row.lines;
        expected.insert(expected.end(), {"", "Finished ! Click OK", "InstallWDMDriver: Finished"});
        EXPECT_EQ(AfterVersionCheck(run.log), expected);
    }
    EXPECT_EQ(reboot, 5);
    EXPECT_EQ(installed, 6);
}

TEST(InstallWDMDriver, AbsentAndPresentBoardBothCountOnlyThePresentNeedsARestart) {
    InstallTree tree(Backend::kBuiltIn);
    tree.Sysfs().AddDevice(kBoard);
    WriteFile(tree.File("two.inf"), kTwoBoardsInf);
    // Both start at 9 to show that the counters are reset: counting on from there would give 11
    // devices.
    int reboot = 9, installed = 9;
    const InstallTree::Run run =
        tree.Install(tree.File("two.inf").c_str(), 0, 0, &reboot, &installed);
    EXPECT_EQ(run.result, 0);
    // A listed board that is not in the machine counts as installed, so the two lines give 2 with
    // only one device present.
    EXPECT_EQ(installed, 2);
    // Only the present board asks for a restart.
    EXPECT_EQ(reboot, 1);
    EXPECT_EQ(tree.Sysfs().DeviceFile(kBoard.name, "driver_override"), "kv_0003\n");
    // One name and no more: the absent board must cause no probe.
    EXPECT_EQ(tree.Sysfs().DriversProbe(), kBoard.name + "\n");
    EXPECT_EQ(ReadFile(tree.Store() + "/oem0.inf"), kTwoBoardsInf);
    EXPECT_FALSE(fs::exists(tree.Store() + "/oem1.inf")) << "the second copy reuses the first";
    EXPECT_TRUE(run.log.empty()) << "no console without Debug: " << run.log;
}

TEST(InstallWDMDriver, TheWholeDebugLog) {
    InstallTree tree(Backend::kBuiltIn);
    tree.Sysfs().AddDevice(kBoard);
    const std::string inf = tree.File("two.inf");
    WriteFile(inf, kTwoBoardsInf);
    // These values appear in the log as RebootNeeded 3 and InstalledDevices 4, because the
    // arguments are logged before the counters are reset.
    int reboot = 3, installed = 4;
    const InstallTree::Run run = tree.Install(inf.c_str(), 0, 1, &reboot, &installed);
    ASSERT_EQ(run.result, 0);
    const std::string copy = tree.Store() + "/oem0.inf";
    // The section names stop at the first one containing DeviceList, so Strings is not listed. The
    // comment line inside that section is not shown either. Both DoInstall blocks name the same
    // copy, and the absent board still leaves with rc 0.
    const std::vector<std::string> expected = {
        "",
        "--- Entering CheckWindowsVersion",
        RunningUnderLine(),
        "",
        "--- Leaving  CheckWindowsVersion (rc:2)",
        "Called with        ",
        "InfFileName      : " + inf,
        "JustReportOS     : 0",
        "Debug            : 1",
        "RebootNeeded     : 3",
        "InstalledDevices : 4",
        "",
        "--- Entering Win2K_ProcessInfFile",
        "    Version",
        "    Linux",
        "    Boards.M4K2DeviceList.NTx86",
        "    Section Boards.M4K2DeviceList.NTx86 read",
        "    %Old.Desc% = Install, PCI\\VEN_1FCB&DEV_0002",
        "",
        "--- Entering DoInstall",
        "    SetupCopyOEMInf OK. DestInfFileName : " + copy,
        "    Hardware Id : PCI\\VEN_1FCB&DEV_0002",
        "    Driver : kv_0003 (neither loaded nor installed)",
        "    UpdateDriverForPlugAndPlayDevices error: ERROR_NO_SUCH_DEVINST",
        "--- Leaving  DoInstall (rc:0)",
        "    %M4K2.Desc% = Install, PCI\\VEN_1FCB&DEV_0003&SUBSYS_00031FCB",
        "",
        "--- Entering DoInstall",
        "    SetupCopyOEMInf OK. DestInfFileName : " + copy,
        "    Hardware Id : PCI\\VEN_1FCB&DEV_0003&SUBSYS_00031FCB",
        "    Driver : kv_0003 (neither loaded nor installed)",
        "    Board 0000:03:00.0 : driver none, IOMMU group none",
        "    UpdateDriverForPlugAndPlayDevices OK. RebootRequired: 1",
        "--- Leaving  DoInstall (rc:0)",
        "",
        "--- Leaving  Win2K_ProcessInfFile (rc:0)",
        "",
        "Finished ! Click OK",
        "InstallWDMDriver: Finished",
    };
    const std::vector<std::string> lines = Lines(run.log);
    // Runs to the longer of the two lists, so a missing or an extra line is reported with its
    // number and not skipped.
    for (size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>",
                  i < expected.size() ? expected[i] : "<extra>")
            << "line " << i + 1;
    }
}

// The fake back end writes down its calls, so the test can see that the line without an id reached
// neither function. The update call gets the path of the original INF file, not that of the copy.
TEST(InstallWDMDriver, LinesWithoutAHardwareIdAreOnlyLogged) {
    InstallTree tree(Backend::kFakeFull);
    const std::string inf = tree.File("list.inf");
    // The second line has no "key = value" form, yet its id is found. "REBOOT" in it makes the
    // fake back end ask for a restart.
    WriteFile(inf, "[DeviceList]\nnothing here\nPCI\\VEN_1234&DEV_REBOOT\n");
    int reboot = 0, installed = 0;
    const InstallTree::Run run = tree.Install(inf.c_str(), 0, 1, &reboot, &installed);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(reboot, 1);
    const std::vector<std::string> lines = Lines(run.log);
    const auto at = std::find(lines.begin(), lines.end(), "    nothing here");
    // Both positions are checked with ASSERT because the next check reads through at + 1, which
    // must not be the end.
    ASSERT_NE(at, lines.end()) << run.log;
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), "     No HW-Key found");
    // The calls carry what the installation passes: a path as the media type, copy style
    // 0, a zeroed buffer of 260 bytes and a required size of 260; the force flag.
    EXPECT_EQ(tree.BackendCalls(),
              (std::vector<std::string>{"copy " + inf + " (null) 1 0 260 260 zeroed (null)",
                                        "update (null) PCI\\VEN_1234&DEV_REBOOT " + inf + " 1"}));
}

// Result 12 stands for a file that cannot be read, a missing section and a section without entries
// alike. The log gives the same two lines for all three.
TEST(InstallWDMDriver, DeviceListIsTheFirstSectionWhoseNameContainsIt) {
    // In the second row the two lists hold one and two devices, so an installed count of 1 shows
    // that only the first was used. Joining them would give 3, taking the last would give 2.
    const struct {
        const char* what;
        const char* text;  // nullptr: no file
        int result;
        int installed;
    } rows[] = {
        {"name around the mark", "[A]\n[xDeviceListy]\nPCI\\VEN_1234&DEV_0001\n", 0, 1},
        {"first of two lists",
         "[DeviceList1]\nPCI\\VEN_1234&DEV_0001\n[DeviceList2]\n"
         "PCI\\VEN_1234&DEV_0002\nPCI\\VEN_1234&DEV_0003\n",
         0, 1},
        {"the mark is case-sensitive", "[devicelist]\nPCI\\VEN_1234&DEV_0001\n", 12, 0},
        {"no list section", "[Version]\nClass=Image\n", 12, 0},
        {"empty list section", "[DeviceList]\n; nothing\n", 12, 0},
        {"no file", nullptr, 12, 0},
    };
    for (const auto& row : rows) {
        InstallTree tree(Backend::kFakeFull);
        const std::string inf = tree.File("t.inf");
        if (row.text) WriteFile(inf, row.text);
        // Both start at 7 and must end at the row's values, so the counters are cleared even when
        // nothing can be installed.
        int reboot = 7, installed = 7;
        const InstallTree::Run run = tree.Install(inf.c_str(), 0, 1, &reboot, &installed);
        EXPECT_EQ(run.result, row.result) << row.what;
        EXPECT_EQ(installed, row.installed) << row.what;
        EXPECT_EQ(reboot, 0) << row.what;
        const std::vector<std::string> lines = Lines(run.log);
        // Both message lines must be there. The blank after "not found" is part of the log text.
        const bool notFound = std::find(lines.begin(), lines.end(),
                                        "    File: " + inf + " not found ") != lines.end() &&
                              std::find(lines.begin(), lines.end(),
                                        "    or section 'DeviceList' not present.") != lines.end();
        EXPECT_EQ(notFound, row.result == 12) << row.what << "\n" << run.log;
    }
}

// 10, 11 and 13 mean the back end or one of its functions is missing; 101 and 102 mean that
// copying or updating failed. A failure decides the result only when no device was counted: BROKEN
// followed by ABSENT still gives 0 with one installed.
TEST(InstallWDMDriver, BackendProblemsGiveTheirCodes) {
    const struct {
        const char* what;
        Backend backend;
        const char* inf;  // file name in the tree
        const char* list;
        int result;
        int installed;
        // Compared as a whole line, including its indentation. The line for the code without text
        // has no leading blanks and shows the number in hexadecimal.
        std::string line;  // expected in the log
    } rows[] = {
        {"no back end", Backend::kNone, "a.inf", "PCI\\VEN_1234&DEV_0001\n", 10, 0,
         "    ERROR newdev.dll not found !!"},
        {"no update function", Backend::kFakeNoUpdate, "a.inf", "PCI\\VEN_1234&DEV_0001\n", 11, 0,
         "    ERROR: UpdateDriverForPlugAndPlayDevicesA not exported by newdev.dll"},
        {"no copy function", Backend::kFakeNoCopy, "a.inf", "PCI\\VEN_1234&DEV_0001\n", 13, 0,
         "    ERROR: SetupCopyOEMInfA not exported by setupapi.dll"},
        {"copy fails", Backend::kFakeFull, "copyfail.inf", "PCI\\VEN_1234&DEV_0001\n", 101, 0,
         "    SetupCopyOEMInf FAILURE: Permission denied"},
        {"update fails", Backend::kFakeFull, "a.inf", "PCI\\VEN_1234&DEV_BROKEN\n", 102, 0,
         "    UpdateDriverForPlugAndPlayDevices FAILURE: Input/output error"},
        {"update fails with a code without text", Backend::kFakeFull, "a.inf",
         "PCI\\VEN_1234&DEV_ODD\n", 102, 0,
         "UpdateDriverForPlugAndPlayDevices FAILURE: 0x2000BEEF"},
        {"a failure after an installed device", Backend::kFakeFull, "a.inf",
         "PCI\\VEN_1234&DEV_0001\nPCI\\VEN_1234&DEV_BROKEN\n", 0, 1,
         "    UpdateDriverForPlugAndPlayDevices FAILURE: Input/output error"},
        {"an absent device counts", Backend::kFakeFull, "a.inf",
         "PCI\\VEN_1234&DEV_BROKEN\nPCI\\VEN_1234&DEV_ABSENT\n", 0, 1,
         "    UpdateDriverForPlugAndPlayDevices error: ERROR_NO_SUCH_DEVINST"},
    };
    for (const auto& row : rows) {
        InstallTree tree(row.backend);
        const std::string inf = tree.File(row.inf);
        // Every row gets a readable INF file with a device list, so the result comes from the back
        // end and never from a missing section.
        WriteFile(inf, std::string("[DeviceList]\n") + row.list);
        int reboot = 7, installed = 7;
        const InstallTree::Run run = tree.Install(inf.c_str(), 0, 1, &reboot, &installed);
        EXPECT_EQ(run.result, row.result) << row.what;
        EXPECT_EQ(installed, row.installed) << row.what;
        // No id in these rows contains "REBOOT", so the 7 must have become 0, also where the back
        // end could not be loaded.
        EXPECT_EQ(reboot, 0) << row.what;
        const std::vector<std::string> lines = Lines(run.log);
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << row.what << "\n"
                                                                                << run.log;
        // A back end that does not load ends the processing at once.
        const bool leftProcessing =
            std::find(lines.begin(), lines.end(),
                      "--- Leaving  Win2K_ProcessInfFile (rc:" + std::to_string(row.result) +
                          ")") != lines.end();
        // Of the back ends used here only kFakeFull has both functions. With the others the
        // closing line of Win2K_ProcessInfFile must be absent.
        EXPECT_EQ(leftProcessing, row.backend == Backend::kFakeFull) << row.what;
        // Whatever happened, nothing of the back end stays loaded.
        EXPECT_FALSE(kvinsttest::IsLoaded(tree.BackendFile())) << row.what;
    }
}

// Every family other than the supported one stops before the INF file: its counters are
// not even reset.
TEST(InstallWDMDriver, UnsupportedFamilyGivesOneWithoutTouchingTheInfFile) {
    // Pairs a system version with the family expected for it. Linux 3.15.0 lands in family 0, just
    // as the WinNT 4.0 record does.
    struct Row {
        OsVersionRecord record;
        int family;
    };
    static const Row rows[] = {
        {{kPlatformWinNT, "", 4, 0, 1381, "Service Pack 6"}, 0},
        {{kPlatformWin9x, "", 4, 10, 2222, "A"}, 1},
        {{kPlatformLinux, "Linux", 3, 15, 0, "3.15.0"}, 0},
    };
    // The lambda below captures nothing, so it can reach the row only through a variable with
    // static storage.
    static const Row* current = nullptr;
    for (const Row& row : rows) {
        current = &row;
        SetOsVersionReader([](OsVersionRecord* r) {
            *r = current->record;
            return true;
        });
        kvinsttest::ScratchDir dir;
        const std::string inf = dir.File("m4k2.inf");
        // The INF file is present and has a device list, so the result 1 can only come from the
        // family.
        WriteFile(inf, kTwoBoardsInf);
        int reboot = 7, installed = 8;
        kvinsttest::StderrCapture capture(dir.File("log.txt"));
        // The library's objects linked into this program, whose version reader is set.
        const int result = InstallWDMDriver(nullptr, inf.c_str(), 0, 1, &reboot, &installed);
        const std::string log = capture.Stop();
        EXPECT_EQ(result, 1);
        // Unlike the failures with result 12, which clear both counters, this return comes before
        // the reset.
        EXPECT_EQ(reboot, 7);
        EXPECT_EQ(installed, 8);
        // The log shows the family as rc while the function itself returns 1.
        EXPECT_NE(log.find("(rc:" + std::to_string(row.family) + ")"), std::string::npos) << log;
        EXPECT_EQ(log.find("ProcessInfFile"), std::string::npos) << log;
        // With JustReportOS the same system gives its family directly. For the Win9x row that is
        // also 1, so the number alone does not tell the two cases apart.
        EXPECT_EQ(InstallWDMDriver(nullptr, nullptr, 1, 0, nullptr, nullptr), row.family);
    }
    // The reader is set for the whole program and would outlast this test, giving later ones the
    // last row's version.
    SetOsVersionReader(nullptr);
}

TEST(InstallWDMDriver, TheBackendInTheCurrentDirectoryIsNeverLoaded) {
    // A complete back end that would work if it were loaded. Its call list shows whether that
    // happened.
    InstallTree bait(Backend::kFakeFull);
    InstallTree tree(Backend::kNone);
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // Makes the bait's library directory the current one, where a search by bare file name could
    // find the back end.
    ASSERT_EQ(chdir(bait.File("lib").c_str()), 0);
    const std::string inf = tree.File("a.inf");
    WriteFile(inf, "[DeviceList]\nPCI\\VEN_1234&DEV_0001\n");
    int reboot = 0, installed = 0;
    const InstallTree::Run run = tree.Install(inf.c_str(), 0, 0, &reboot, &installed);
    // Restored right after the call, because the current directory belongs to the whole process
    // and later tests share it.
    EXPECT_EQ(chdir(saved), 0);
    // 10 means no back end was found: the tree's own library has none beside it, and the current
    // directory was not used instead.
    EXPECT_EQ(run.result, 10);
    EXPECT_TRUE(bait.BackendCalls().empty());
}

TEST(InstallWDMDriver, TheBackendBesideTheLinkTargetIsLoaded) {
    InstallTree tree(Backend::kFakeFull);
    kvinsttest::ScratchDir elsewhere;
    fs::create_directory_symlink(tree.File("lib"), elsewhere.File("linked"));
    // The library is opened through the linked directory, so its path differs from the one it was
    // built in. RTLD_LOCAL keeps its symbols from serving other libraries, as this program has an
    // InstallWDMDriver of its own.
    void* library = dlopen(elsewhere.File("linked/libkvinst.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The type is taken from the header's declaration, so the pointer follows any change of the
    // signature.
    auto install =
        reinterpret_cast<decltype(&InstallWDMDriver)>(dlsym(library, "InstallWDMDriver"));
    ASSERT_NE(install, nullptr);
    const std::string inf = tree.File("a.inf");
    WriteFile(inf, "[DeviceList]\nPCI\\VEN_1234&DEV_REBOOT\n");
    int reboot = 0, installed = 0;
    EXPECT_EQ(install(nullptr, inf.c_str(), 0, 0, &reboot, &installed), 0);
    EXPECT_EQ(installed, 1);
    // One copy and one update, written by the back end in the tree's own directory.
    EXPECT_EQ(tree.BackendCalls().size(), 2u);
    // Comes last, because the install pointer is invalid once the library is unloaded.
    dlclose(library);
}

// Every file of the scratch tree with its bytes, symbolic links as their targets.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    // The iterator does not follow links to directories by default, so a link is listed once and
    // cannot lead into a loop.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).string();
        // Links are tested first because is_regular_file follows them and would record the
        // target's bytes.
        if (entry.is_symlink()) {
            files[rel] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[rel] = ReadFile(entry.path().string());
        } else {
            // Directories get a fixed mark, so a new empty directory shows up as a change too.
            files[rel] = "<dir>";
        }
    }
    return files;
}

TEST(InstallWDMDriver, WritesOnlyToTheSysfsTreeAndTheStore) {
    InstallTree tree(Backend::kBuiltIn);
    tree.Sysfs().AddDevice(kBoard);
    // Has the same ids as the listed board but is bound to another driver, so the installation has
    // to unbind it first. kBoard has no driver and needs no unbinding.
    tree.Sysfs().AddDevice({"0000:04:00.0", 0x1FCB, 0x0003, 0x1FCB, 0x0003, 1, "other"});
    const std::string inf = tree.File("two.inf");
    WriteFile(inf, kTwoBoardsInf);
    // Made before the first snapshot, so it does not count as a change itself. As the current
    // directory it would reveal any file written to a relative path.
    fs::create_directories(tree.File("cwd"));
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(tree.File("cwd").c_str()), 0);

    // Taken after all preparations, so every difference to the second snapshot comes from the
    // installation.
    const auto before = Snapshot(tree.Path());
    int reboot = 0, installed = 0;
    const InstallTree::Run run = tree.Install(inf.c_str(), 0, 1, &reboot, &installed);
    const auto after = Snapshot(tree.Path());
    EXPECT_EQ(chdir(saved), 0);
    EXPECT_EQ(run.result, 0);

    std::vector<std::string> changed;
    for (const auto& [file, bytes] : after) {
        const auto old = before.find(file);
        // A file counts as changed when it is new or its bytes differ. One rewritten with the same
        // bytes is not noticed.
        if (old == before.end() || old->second != bytes) changed.push_back(file);
    }
    // The first loop sees only files that still exist, so deleted ones need a pass over the old
    // list.
    for (const auto& [file, bytes] : before) {
        if (!after.count(file)) changed.push_back(file + " (removed)");
    }
    // In sorted order, because the snapshots are maps ordered by path. The new store directory is
    // an entry of its own, and unbind appears only under the driver that held a board.
    const std::vector<std::string> expected = {
        "store",
        "store/oem0.inf",
        "sysfs/bus/pci/devices/0000:03:00.0/driver_override",
        "sysfs/bus/pci/devices/0000:04:00.0/driver_override",
        "sysfs/bus/pci/drivers/other/unbind",
        "sysfs/bus/pci/drivers_probe",
    };
    EXPECT_EQ(changed, expected);
    // One device line of the INF file serves both boards: each is probed once, in the order of
    // their addresses.
    EXPECT_EQ(tree.Sysfs().DriversProbe(), "0000:03:00.0\n0000:04:00.0\n");
    EXPECT_EQ(tree.Sysfs().Unbind("other"), "0000:04:00.0\n");
}

}  // namespace
