// The family rule and the log of CheckWindowsVersion, for records of every system row.
#include "os_version.h"

#include <gtest/gtest.h>

#include <string>

#include "con_stream.h"
#include "kvinst_fixture.h"

namespace {

// Rows sit on both sides of each version limit: Win9x goes from 1 to 2 between 4.89 and 4.90,
// WinNT from 0 to 2 between 4.99 and 5.0, Linux from 0 to 2 between 3.15 and 3.16. The FreeBSD row
// has the Linux platform id, so its 0 shows that the name counts too.
TEST(OsFamily, TableOfSystems) {
    const struct {
        OsVersionRecord record;
        int family;
    } rows[] = {
        {{kPlatformWin32s, "", 3, 10, 0, ""}, 0},
        {{kPlatformWin9x, "", 4, 0, 950, ""}, 1},
        {{kPlatformWin9x, "", 4, 10, 2222, "A"}, 1},
        {{kPlatformWin9x, "", 4, 89, 0, ""}, 1},
        {{kPlatformWin9x, "", 4, 90, 3000, ""}, 2},
        {{kPlatformWin9x, "", 5, 0, 0, ""}, 2},
        {{kPlatformWinNT, "", 4, 0, 1381, "Service Pack 6"}, 0},
        {{kPlatformWinNT, "", 4, 99, 0, ""}, 0},
        {{kPlatformWinNT, "", 5, 0, 2195, ""}, 2},
        {{kPlatformWinNT, "", 10, 0, 19045, ""}, 2},
        {{3, "", 10, 0, 0, ""}, 0},
        {{kPlatformLinux, "Linux", 2, 6, 32, ""}, 0},
        {{kPlatformLinux, "Linux", 3, 15, 9, ""}, 0},
        {{kPlatformLinux, "Linux", 3, 16, 0, ""}, 2},
        {{kPlatformLinux, "Linux", 6, 1, 0, ""}, 2},
        {{kPlatformLinux, "FreeBSD", 14, 0, 0, ""}, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(OsFamily(row.record), row.family)
            << row.record.platformId << " " << row.record.platformName << " " << row.record.major
            << "." << row.record.minor;
    }
}

TEST(OsFamily, RunningKernelIsReadFromUname) {
    OsVersionRecord r;
    ASSERT_TRUE(ReadRunningOsVersion(&r));
    EXPECT_EQ(r.platformId, kPlatformLinux);
    EXPECT_EQ(r.platformName, "Linux");
    EXPECT_GE(r.major, 3u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: for
    // 6.1 the text must start with "6.1".
    EXPECT_EQ(r.text.rfind(std::to_string(r.major) + "." + std::to_string(r.minor), 0), 0u)
        << r.text;
}

TEST(CheckWindowsVersion, LogsTheSystemAndTheResult) {
    static OsVersionRecord record;
    // The lambda needs no capture because `record` is static; each turn of the loop fills it
    // before the check runs.
    SetOsVersionReader([](OsVersionRecord* r) {
        *r = record;
        return true;
    });
    const struct {
        OsVersionRecord record;
        const char* line;
        int family;
    } rows[] = {
        {{kPlatformWinNT, "", 4, 0, 1381, "Service Pack 6"},
         "    Running under WinNT 4.0 Build 1381 (Service Pack 6)",
         0},
        {{kPlatformWin9x, "", 4, 90, 3000, " "}, "    Running under Win9x 4.90 Build 3000 ( )", 2},
        {{kPlatformWin32s, "", 1, 30, 0, ""}, "    Running under Win32s 1.30 Build 0 ()", 0},
        {{kPlatformLinux, "Linux", 6, 1, 0, "6.1.0-18-amd64 #1 SMP"},
         "    Running under Linux 6.1 Build 0 (6.1.0-18-amd64 #1 SMP)",
         2},
    };
    kvinsttest::ScratchDir dir;
    for (const auto& row : rows) {
        record = row.record;
        // The capture begins before the console opens and is stopped after it closes, so whatever
        // these calls write to standard error takes part in the comparison, blank lines included.
        kvinsttest::StderrCapture capture(dir.File("log.txt"));
        Con().OpenConsole();
        const int family = CheckWindowsVersion();
        Con().CloseConsole();
        const std::vector<std::string> expected = {
            "", "--- Entering CheckWindowsVersion", row.line, "",
            "--- Leaving  CheckWindowsVersion (rc:" + std::to_string(row.family) + ")"};
        EXPECT_EQ(family, row.family);
        EXPECT_EQ(kvinsttest::Lines(capture.Stop()), expected);
    }
    // Otherwise later tests in the same process would still be given the last row's record. The
    // loop uses EXPECT checks, which don't return, so a failed row still gets here.
    SetOsVersionReader(nullptr);
}

}  // namespace
