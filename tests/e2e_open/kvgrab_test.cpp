// kvgrab's board commands: the camera list, context files, snap and grab.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include "kvvix716.h"
#include "open_support.h"
#include "test_util.h"

namespace {

// Runs the kvgrab tool as a separate process and checks its exit status, its printed text and the
// files it leaves behind. The tests go through RunKvgrab, which hands a command line to the shell
// and appends what the tool prints to the caller's string, so a test that runs the tool twice on
// one string clears it in between. The fixture skips the tests when the tool is absent. One test
// also holds board 0 in this process, to see the tool turned away until the board is closed.
std::string Tool() { return std::string(KV_TEST_BINARY_DIR) + "/tools/kvgrab"; }

// Exit status of kvgrab with `args`; its standard output and error go to *output.
int RunKvgrab(const std::string& args, std::string* output) {
    // The shell splits `args`, so callers quote names with spaces themselves. popen reads standard
    // output only, hence the 2>&1.
    FILE* p = popen((Tool() + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) *output += buf;
    // Reached only after end of file, so the tool is not cut off by a closed pipe while still
    // printing.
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
    // Erasing from an empty vector would be undefined, hence the assertion before it.
    lines.erase(lines.begin());  // heading
    size_t line = 0;
    for (const auto& c : opentest::ShippedCameras()) {
        // -1 is what ShippedCamera holds when the database gives no value. A minimum clock of
        // exactly 66.0 still counts as supported.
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

TEST_F(Kvgrab, SnapSavesTheCamerasPatternAsPgm) {
    kvtest::TempDir dir;
    const std::string file = dir.File("frame.pgm");
    std::string out;
    ASSERT_EQ(RunKvgrab("snap 0 -o " + file, &out), 0) << out;
    EXPECT_NE(out.find("frames acquired: 1"), std::string::npos) << out;
    const std::string image = kvtest::ReadFile(file);
    // Without a context: the first camera's whole frame, 1024 x 1024 of 8 bits.
    const std::string header = "P5\n1024 1024\n255\n";
    // 17 header bytes plus 1048576 pixels; the exact size also keeps the pixel reads below in
    // bounds.
    ASSERT_EQ(image.size(), header.size() + 1024u * 1024u);
    ASSERT_EQ(image.compare(0, header.size(), header), 0);
    // Lowest byte first: 5, 1, 0, 0 gives frame 261. The last byte is widened before its shift,
    // which could overflow an int.
    const auto* px = reinterpret_cast<const uint8_t*>(image.data() + header.size());
    // The simulated camera's ramp x + y + frame, the frame number in the first four pixels.
    const uint32_t frame = px[0] | px[1] << 8 | px[2] << 16 | uint32_t{px[3]} << 24;
    long bad = 0;
    // Row 0 starts at x = 4, behind the frame number. The sum wraps at 256: x 200, y 100, frame 5
    // gives 305, stored as 49.
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = y == 0 ? 4 : 0; x < 1024; ++x)
            bad += px[y * 1024 + x] != static_cast<uint8_t>(x + y + frame);
    EXPECT_EQ(bad, 0);
}

// The image replaces an old one whole, with the old one's mode and nothing left beside it;
// what is no regular file is refused and stays.
TEST_F(Kvgrab, SnapReplacesAnImageAndRefusesAFifo) {
    kvtest::TempDir dir;
    const std::string file = dir.File("frame.pgm");
    kvtest::WriteFile(file, "old");
    // Under the common umask 022 a newly created file would not get 0640, so a lost mode shows.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    std::string out;
    ASSERT_EQ(RunKvgrab("snap 0 -o " + file, &out), 0) << out;
    EXPECT_EQ(kvtest::ReadFile(file).compare(0, 3, "P5\n"), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string fifo = dir.File("fifo.pgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    out.clear();
    // A plain open of a FIFO for writing waits for a reader, and RunKvgrab has no time limit.
    EXPECT_EQ(RunKvgrab("snap 0 -o " + fifo, &out), 1) << out;
    EXPECT_NE(out.find("kvgrab snap: cannot write " + fifo), std::string::npos) << out;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    DIR* d = opendir(dir.Path().c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (const dirent* e = readdir(d))
        entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(d);
    EXPECT_EQ(entries, 2);  // the image and the FIFO, no temporary file
}

TEST_F(Kvgrab, GrabCountsFramesUntilTheLimit) {
    std::string out;
    ASSERT_EQ(RunKvgrab("grab 0 -n 20", &out), 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) frames in [0-9.]+ s, (\d+) missed)")))
        << out;
    // The count may run past the limit, so 20 is only the lower bound.
    EXPECT_GE(std::stoi(m[1]), 20) << out;
}

// Status 2 goes with arguments kvgrab turns down, 1 with a library call that failed.
TEST_F(Kvgrab, BoardCommandsThatFail) {
    struct Row {
        const char* args;
        int status;
        const char* text;
    } rows[] = {
        {"cameras", 2, "kvgrab cameras: needs one board number"},
        {"cameras 16", 2, "kvgrab cameras: board number 0..15 expected, not '16'"},
        {"cameras 9", 1, "kv_OpenHW failed (error -1)"},
        {"context load 0 x.dat", 2, "kvgrab context: save or show expected, not 'load'"},
        {"context show 0 /nonexistent/x.dat", 1, "kv_InitContext failed (error 2)"},
        {"context save 0 /tmp/x.dat \"No Such Camera\"", 1, "kv_SelectCamera failed (error -48)"},
    };
    for (const Row& r : rows) {
        std::string out;
        EXPECT_EQ(RunKvgrab(r.args, &out), r.status) << r.args << "\n" << out;
        EXPECT_NE(out.find(r.text), std::string::npos) << r.args << "\n" << out;
    }
}

TEST_F(Kvgrab, ABoardOpenElsewhereIsNamed) {
    const int board = kv_OpenHW(0, 0);
    ASSERT_GE(board, 0) << kv_GetErrorCode();
    std::string out;
    EXPECT_EQ(RunKvgrab("cameras 0", &out), 1) << out;
    EXPECT_NE(out.find("kv_OpenHW failed (error 1)"), std::string::npos) << out;
    EXPECT_NE(out.find("kvgrab: board 0 is open in another program\n"), std::string::npos) << out;
    // The board must be released here, or the second run would fail like the first.
    EXPECT_EQ(kv_CloseHW(board), 0);
    out.clear();
    EXPECT_EQ(RunKvgrab("cameras 0", &out), 0) << out;
}

}  // namespace
