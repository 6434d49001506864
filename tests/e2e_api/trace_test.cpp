// Trace log levels, checked in child processes that load the library with a settings
// file of their own (the level is read once, when the library loads).
#include "kvvix716.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

bool IsChild() { return std::getenv("KV_TRACE_CHILD") != nullptr; }

// Scenario the children run: a few exported calls, one of them failing.
TEST(TraceChild, Scenario) {
    if (!IsChild()) GTEST_SKIP() << "runs only as a child";
    kv_GetErrorCode();
    kv_Acquire(0, 0);   // fails with -13 (an error line at level 0 or more)
    kv_TestAcq(16);     // fails with -1
    kv_GetSWRevision(nullptr, nullptr);
}

struct LevelCase {
    const char* settings;  // body of the [Trace] section
    bool fileExpected;
    int infoLines;         // information lines naming an export
    bool acquireTraced;
    int errorLines;
};

TEST(TraceLevels, LinesPerLevel) {
    const LevelCase cases[] = {
        {"", false, 0, false, 0},
        {"Level=\"1\"\n", false, 0, false, 0},  // a string value counts as absent
        {"Level=0\n", true, 0, false, 2},
        {"Level=1\n", true, 3, false, 2},
        {"Level=10\n", true, 4, true, 2},
    };
    for (const auto& c : cases) {
        kvtest::TempDir dir;
        kvtest::WriteFile(dir.File("settings.ini"),
                          std::string("[Software\\Korvel\\kvvix716\\Trace]\n") + c.settings);
        ASSERT_EQ(kvtest::RunSelf("TraceChild.*", {"KV_TRACE_CHILD=1",
                                                     "KVVIX716_SETTINGS=" + dir.File("settings.ini")},
                                  dir.Path()),
                  0)
            << c.settings;
        const std::string log = dir.File("LogFile.txt");
        ASSERT_EQ(kvtest::FileExists(log), c.fileExpected) << c.settings;
        if (!c.fileExpected) continue;
        int info = 0, errors = 0;
        bool acquire = false, header = false;
        const std::regex errorLine(R"(.*   \[[a-z_]+\.cpp\(\d+\)\]$)");
        for (const auto& l : kvtest::SplitLines(kvtest::ReadFile(log))) {
            if (l.find("): Grabber Log File") != std::string::npos) header = true;
            if (l.find("): kv_") != std::string::npos) ++info;
            if (l.find("): kv_Acquire") != std::string::npos) acquire = true;
            if (l.find("): Error ") != std::string::npos) {
                ++errors;
                EXPECT_TRUE(std::regex_match(l, errorLine)) << l;
            }
        }
        EXPECT_TRUE(header) << c.settings;
        EXPECT_EQ(info, c.infoLines) << c.settings;
        EXPECT_EQ(acquire, c.acquireTraced) << c.settings;
        EXPECT_EQ(errors, c.errorLines) << c.settings;
    }
}

}  // namespace
