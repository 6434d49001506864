// kvgrab's board commands: the camera list and context files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "open_support.h"
#include "test_util.h"

namespace {

std::string Tool() { return std::string(KV_TEST_BINARY_DIR) + "/tools/kvgrab"; }

// Exit status of kvgrab with `args`; its standard output and error go to *output.
int RunKvgrab(const std::string& args, std::string* output) {
    FILE* p = popen((Tool() + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) *output += buf;
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Kvgrab : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kvtest::FileExists(Tool())) GTEST_SKIP() << "kvgrab is not built";
    }
};

TEST_F(Kvgrab, CamerasListsTheSupportedCamerasInDatabaseOrder) {
    std::string out;
    ASSERT_EQ(RunKvgrab("cameras 0", &out), 0) << out;
    std::vector<std::string> lines = kvtest::SplitLines(out);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // heading
    size_t line = 0;
    for (const auto& c : opentest::ShippedCameras()) {
        const bool supported = c.firmware == "m4k2_cl" && c.dataModes600 == -1 &&
                               c.sortModes600 == -1 && c.bayerStartWith == -1 &&
                               c.minPixelClock <= 66.0;
        if (!supported) {
            EXPECT_EQ(out.find(c.name), std::string::npos) << c.name;
            continue;
        }
        ASSERT_LT(line, lines.size()) << c.name;
        EXPECT_NE(lines[line].find(c.name), std::string::npos) << lines[line];
        ++line;
    }
    EXPECT_EQ(line, lines.size()) << out;
}

TEST_F(Kvgrab, AContextSavedWithACameraShowsIt) {
    kvtest::TempDir dir;
    const std::string file = dir.File("board.dat");
    std::string out;
    ASSERT_EQ(RunKvgrab("context save 0 " + file + " \"Tessaly TX-640-12\"", &out), 0) << out;
    ASSERT_TRUE(kvtest::FileExists(file));
    out.clear();
    ASSERT_EQ(RunKvgrab("context show 0 " + file, &out), 0) << out;
    EXPECT_NE(out.find("camera           Tessaly TX-640-12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("channel 0        format 0, 12 of 16 bits, 1 frames"), std::string::npos)
        << out;
}

TEST_F(Kvgrab, BoardCommandsThatFail) {
    struct Row {
        const char* args;
        int status;
        const char* text;
    } rows[] = {
        {"cameras", 2, "usage: kvgrab cameras"},
        {"cameras 16", 2, "usage: kvgrab cameras"},
        {"cameras 9", 1, "kv_OpenHW failed (error -1)"},
        {"context load 0 x.dat", 2, "usage: kvgrab context"},
        {"context show 0 /nonexistent/x.dat", 1, "kv_InitContext failed (error 2)"},
        {"context save 0 /tmp/x.dat \"No Such Camera\"", 1, "kv_SelectCamera failed (error -48)"},
    };
    for (const Row& r : rows) {
        std::string out;
        EXPECT_EQ(RunKvgrab(r.args, &out), r.status) << r.args << "\n" << out;
        EXPECT_NE(out.find(r.text), std::string::npos) << r.args << "\n" << out;
    }
}

}  // namespace
