// Trace log levels, checked in child processes that load the library with a settings
// file of their own (the level is read once, when the library loads).
#include "kvvix716.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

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

// The README's settings example as printed: a comment after the value, lines of comment
// below it. Lines that cannot be used are named in the log, each once.
TEST(TraceLevels, CommentAfterValueCountsAndUnusableLinesAreWarnedOnce) {
    kvtest::TempDir dir;
    const std::string settings = dir.File("settings.ini");
    kvtest::WriteFile(settings,
                      "Stray=1\n"
                      "[Software\\Korvel\\kvvix716\\Trace]\n"
                      "Level=0                ; trace log \"LogFile.txt\": 0 errors,\n"
                      "                       ; 1 every exported call\n"
                      "Garbage line\n"
                      "[Software\\Korvel\\kvvix716\\Broken\n");
    ASSERT_EQ(kvtest::RunSelf("TraceChild.*", {"KV_TRACE_CHILD=1", "KVVIX716_SETTINGS=" + settings},
                              dir.Path()),
              0);
    const std::string log = dir.File("LogFile.txt");
    ASSERT_TRUE(kvtest::FileExists(log)) << "Level=0 with a comment behind it switches nothing on";
    std::vector<std::string> warnings;
    int errors = 0;
    for (const auto& l : kvtest::SplitLines(kvtest::ReadFile(log))) {
        if (l.find("): Error ") != std::string::npos) ++errors;
        const size_t at = l.find("): settings file ");
        if (at != std::string::npos) warnings.push_back(l.substr(at + 3));
    }
    EXPECT_EQ(errors, 2);
    const std::string head = "settings file " + settings + ", line ";
    ASSERT_EQ(warnings.size(), 3u) << kvtest::ReadFile(log);
    EXPECT_EQ(warnings[0], head + "6, key \"[Software\\Korvel\\kvvix716\\Broken\": a section header "
                                  "needs its closing ']'; lines below it count for the section above");
    EXPECT_EQ(warnings[1], head + "1, key \"Stray\": stands before any [section]; ignored");
    EXPECT_EQ(warnings[2], head + "5, key \"Garbage line\": not a key=value line; ignored");
}

}  // namespace
