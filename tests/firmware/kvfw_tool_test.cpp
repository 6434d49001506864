// The kvfw program: create, list, verify and extract, as the build and users run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/bitstream_format.h"
#include "hw/firmware_container.h"
#include "test_util.h"

namespace {

// Every test gets its own fixture object, so the inputs and containers one test writes are not
// seen by the next.
class KvfwTool : public ::testing::Test {
protected:
    void SetUp() override {
        const auto a = MakeSyntheticBitstream("m4k2", 0, 1, 3);
        // The tool takes entry names from file names, so the version has to stand in the name:
        // m4k2.0.1.3.bin becomes m4k2.bin at 0.1.3 in the listing.
        kvtest::WriteFile(dir_.File("m4k2.0.1.3.bin"), std::string(a.begin(), a.end()));
        // Three plain bytes, not a bitstream: entries without a design must also pack, list with
        // "-" and extract unchanged.
        kvtest::WriteFile(dir_.File("x.2.0.bin"), "abc");
        kvtest::WriteFile(dir_.File("depend.txt"), "[m4k2.bin]\nRev=+0.1.3\n");
    }

    // Runs kvfw with the arguments; gives its exit status, output in out_ and err_.
    int Kvfw(const std::string& args) {
        // The shell splits this line, so arguments may not contain spaces or shell characters.
        // Both output files are overwritten by each run and lie in dir_, where
        // FailedCreateLeavesNoFile counts them.
        const std::string cmd = std::string(KV_TEST_BINARY_DIR "/tools/kvfw ") + args + " >" +
                                dir_.File("out.txt") + " 2>" + dir_.File("err.txt");
        const int status = std::system(cmd.c_str());
        out_ = kvtest::ReadFile(dir_.File("out.txt"));
        err_ = kvtest::ReadFile(dir_.File("err.txt"));
        // std::system gives a wait status, not an exit code. A tool killed by a signal yields -1,
        // which no test expects, so a crash cannot pass for a refusal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The fixed default date makes two calls comparable byte for byte. A failed run is reported
    // with EXPECT, because ASSERT cannot be used in a function that returns a value; the path
    // comes back either way.
    std::string Create(const std::string& name, const std::string& mtime = "1700000000") {
        const std::string out = dir_.File(name);
        EXPECT_EQ(
            Kvfw("create " + out + " --mtime " + mtime + " --depend " + dir_.File("depend.txt") +
                 " " + dir_.File("m4k2.0.1.3.bin") + " " + dir_.File("x.2.0.bin")),
            0)
            << err_;
        return out;
    }

    kvtest::TempDir dir_;
    std::string out_, err_;
};

TEST_F(KvfwTool, CreateWritesEntriesInOrderWithTheTableLast) {
    const FirmwareContainer c = FirmwareContainer::FromFile(Create("a.frw"));
    EXPECT_TRUE(c.ChecksumValid());
    ASSERT_EQ(c.Entries().size(), 3u);
    EXPECT_EQ(c.Entries()[0].name, "m4k2.0.1.3.bin");
    EXPECT_EQ(c.Entries()[1].name, "x.2.0.bin");
    EXPECT_EQ(c.Entries()[2].name, "depend");
    // The table entry is dated by --mtime; that date later decides between this table and a
    // depend.bin.
    EXPECT_EQ(c.Entries()[2].mtime, 1700000000u);
    // The table is stored with CR LF between lines and without the final line break of depend.txt.
    EXPECT_EQ(c.DependText(c.Entries()[2]), "[m4k2.bin]\r\nRev=+0.1.3");
    // Same inputs and date: same bytes, so the build is reproducible.
    EXPECT_EQ(kvtest::ReadFile(Create("b.frw")), kvtest::ReadFile(dir_.File("a.frw")));
    // One second of difference in --mtime must show in the bytes; otherwise the equality above
    // would also hold for a tool that ignores the date.
    EXPECT_NE(kvtest::ReadFile(Create("c.frw", "1700000001")),
              kvtest::ReadFile(dir_.File("a.frw")));
}

TEST_F(KvfwTool, ListAndVerify) {
    const std::string file = Create("a.frw");
    ASSERT_EQ(Kvfw("list " + file), 0) << err_;
    const auto lines = kvtest::SplitLines(out_);
    // One summary line and one line for each of the three entries.
    ASSERT_EQ(lines.size(), 4u) << out_;
    EXPECT_NE(lines[0].find("3 entries"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("INVALID"), std::string::npos) << lines[0];
    // 1700000000 is 2023-11-14 22:13:20 in UTC, so the tool must not print local time. 166980
    // bytes are the 41,745 words of a synthetic bitstream.
    EXPECT_EQ(lines[1],
              "  m4k2.0.1.3.bin           m4k2.bin         0.1.3      166980  2023-11-14 22:13:20  "
              "m4k2");
    EXPECT_EQ(
        lines[2],
        "  x.2.0.bin                x.bin            2.0             3  2023-11-14 22:13:20  -");
    EXPECT_EQ(Kvfw("verify " + file), 0) << err_;
    EXPECT_NE(out_.find(": OK, 3 entries"), std::string::npos) << out_;
}

TEST_F(KvfwTool, VerifyRefusesDamageAndMissingTable) {
    const std::string file = Create("a.frw");
    std::string bytes = kvtest::ReadFile(file);
    // XOR with a nonzero value changes the byte whatever it was, so the file is certain to differ.
    bytes[bytes.size() / 2] ^= 0x55;
    kvtest::WriteFile(dir_.File("bad.frw"), bytes);
    EXPECT_EQ(Kvfw("verify " + dir_.File("bad.frw")), 1);
    EXPECT_NE(err_.find("bad.frw"), std::string::npos) << err_;

    // Packing without --depend is allowed; only verify objects to the absent table.
    ASSERT_EQ(Kvfw("create " + dir_.File("nodep.frw") + " " + dir_.File("x.2.0.bin")), 0) << err_;
    EXPECT_EQ(Kvfw("verify " + dir_.File("nodep.frw")), 1);
    EXPECT_NE(err_.find("no \"depend\" entry"), std::string::npos) << err_;
}

TEST_F(KvfwTool, VerifySaysOkOnlyForWhatTheLibraryTakes) {
    auto bitstream = MakeSyntheticBitstream("m4k2", 0, 1, 3);
    bitstream[kBitstreamBodyOffset + 7] ^= 1;  // damaged before packing: the checksum fits
    kvtest::WriteFile(dir_.File("m4k2.0.1.3.bin"), std::string(bitstream.begin(), bitstream.end()));
    // Create runs first, as part of the argument, so out_ and err_ hold what verify printed.
    EXPECT_EQ(Kvfw("verify " + Create("damaged.frw")), 1);
    EXPECT_NE(err_.find("m4k2.0.1.3.bin: the FPGA refuses it"), std::string::npos) << err_;
    EXPECT_EQ(out_.find("OK"), std::string::npos) << out_;

    // Called again by hand to put the undamaged inputs back; the next refusal can then come only
    // from the table.
    SetUp();
    kvtest::WriteFile(dir_.File("depend.txt"), "; no rules at all\n");
    EXPECT_EQ(Kvfw("verify " + Create("empty-table.frw")), 1);
    EXPECT_NE(err_.find("no usable rules"), std::string::npos) << err_;
    EXPECT_NE(err_.find("(the library gives -101)"), std::string::npos) << err_;
}

TEST_F(KvfwTool, FailedCreateLeavesNoFile) {
    const std::string file = Create("a.frw");
    // Kept to show that a create that fails on a missing input does not even touch the container
    // already at that path.
    const std::string before = kvtest::ReadFile(file);
    EXPECT_EQ(Kvfw("create " + file + " " + dir_.File("missing.bin")), 1);
    EXPECT_EQ(kvtest::ReadFile(file), before);
    // A date that is not a number is a usage error with status 2; a missing input above gives 1.
    EXPECT_EQ(Kvfw("create " + dir_.File("new.frw") + " --mtime soon " + dir_.File("x.2.0.bin")),
              2);
    EXPECT_FALSE(kvtest::FileExists(dir_.File("new.frw")));
    size_t files = 0;
    // Looks for leftovers of both failed runs, including any temporary file beside the target.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 6u);  // three inputs, a.frw, out.txt, err.txt
}

TEST_F(KvfwTool, ANewContainerKeepsTheModeOfTheOneItReplaces) {
    const std::string file = Create("a.frw");
    // 0604 is a mode that usual umasks do not produce, so finding it afterwards means it was
    // carried over.
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    const std::string before = kvtest::ReadFile(file);
    Create("a.frw", "1700000001");
    // Without this check the mode test would pass even if the second create had written nothing.
    EXPECT_NE(kvtest::ReadFile(file), before);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(KvfwTool, ExtractGivesTheEntryBytes) {
    const std::string file = Create("a.frw");
    ASSERT_EQ(Kvfw("extract " + file + " x.2.0.bin " + dir_.File("x.out")), 0) << err_;
    EXPECT_EQ(kvtest::ReadFile(dir_.File("x.out")), "abc");
    // An unknown entry name must fail before the output file is created.
    EXPECT_EQ(Kvfw("extract " + file + " nothing " + dir_.File("n.out")), 1);
    EXPECT_FALSE(kvtest::FileExists(dir_.File("n.out")));
}

}  // namespace
