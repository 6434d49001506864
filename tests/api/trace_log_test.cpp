/*
 * Writes through TraceLog objects into a new temporary directory and reads the file back line by
 * line, to check the layout of both line kinds, the level limit, the opening modes and writes from
 * several threads. The file is read while its log object still exists, so a line has to be in the
 * file once the call that wrote it returns.
 */
#include "base/trace_log.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace {

TEST(TraceLog, InformationLineFormat) {
    kvtest::TempDir dir;
    // The level is an upper limit: with 1, the message of level 1 is written and the one of level
    // 2 dropped.
    TraceLog log(dir.File("log.txt").c_str(), 1);
    log.Trace(1, "kv_OpenHW");
    log.Trace(2, "not written");
    const auto lines = kvtest::SplitLines(kvtest::ReadFile(dir.File("log.txt")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(1000000000\.0 Time \d+\.\d{7} Process \d+ \(\d+\): kv_OpenHW)")))
        << lines[0];
}

TEST(TraceLog, ErrorLineFormat) {
    kvtest::TempDir dir;
    TraceLog log(dir.File("log.txt").c_str(), 0);
    log.TraceError(0, "C:\\src\\interface.cpp", 212, "Error -13: ");
    log.TraceError(0, "src/api/x.cpp", 7, "first ", "second");
    log.TraceError(1, "src/api/x.cpp", 7, "above level");
    const auto lines = kvtest::SplitLines(kvtest::ReadFile(dir.File("log.txt")));
    ASSERT_EQ(lines.size(), 2u);
    // The text's own trailing space plus the three before the bracket make four, and the path is
    // cut to its base name for either kind of slash.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\d+\.\d{7} Process \d+ \(\d+\): Error -13:    \[interface\.cpp\(212\)\])")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.*\): first second   \[x\.cpp\(7\)\])")))
        << lines[1];
}

TEST(TraceLog, OffLogWritesNoFile) {
    kvtest::TempDir dir;
    TraceLog log(dir.File("log.txt").c_str(), -1);
    log.Trace(0, "x");
    log.TraceError(0, "f.cpp", 1, "y");
    EXPECT_FALSE(kvtest::FileExists(dir.File("log.txt")));
}

TEST(TraceLog, TruncatingLogEmptiesOldFileAppendingKeepsIt) {
    kvtest::TempDir dir;
    kvtest::WriteFile(dir.File("a.trc"), "old line\n");
    kvtest::WriteFile(dir.File("b.txt"), "old line\n");
    // Opening alone decides the old content: true as third argument empties the file, false keeps
    // it.
    TraceLog a(dir.File("a.trc").c_str(), 4, true);
    TraceLog b(dir.File("b.txt").c_str(), 4, false);
    EXPECT_EQ(kvtest::ReadFile(dir.File("a.trc")), "");
    EXPECT_EQ(kvtest::ReadFile(dir.File("b.txt")), "old line\n");
}

TEST(TraceLog, LinesOfManyThreadsNeverTear) {
    kvtest::TempDir dir;
    TraceLog log(dir.File("log.txt").c_str(), 1);
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) log.Trace(1, payload.c_str());
        });
    }
    for (auto& t : threads) t.join();
    const auto lines = kvtest::SplitLines(kvtest::ReadFile(dir.File("log.txt")));
    ASSERT_EQ(lines.size(), 800u);
    // Only the line's end is compared, since the time in front varies.
    for (const auto& l : lines) ASSERT_EQ(l.substr(l.size() - payload.size()), payload);
}

}  // namespace
