// INF files read as initialisation files.
#include "ini_file.h"

#include <gtest/gtest.h>

#include "kvinst_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// The sample mixes a byte order mark, both kinds of line end, padded section names, comments,
// quotes and a section that appears twice in different case.
TEST(IniFile, SectionsLinesAndValues) {
    kvinsttest::ScratchDir dir;
    kvinsttest::WriteFile(dir.File("a.inf"),
                          "\xEF\xBB\xBF; leading comment\r\n"
                          "ignored = before any section\r\n"
                          "[ Version ]\r\n"
                          "Class = Image ; trailing comment\r\n"
                          "\r\n"
                          "[Linux]\n"
                          "Driver = \"kv_0003\"\n"
                          "Text = \"a;b\"\n"
                          "[VERSION]\n"
                          "  DriverVer=1.0  \n"
                          "[Empty]\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(dir.File("a.inf")));
    // [VERSION] joins the earlier section, which keeps its first spelling and place. The empty
    // section is still listed.
    EXPECT_EQ(ini.SectionNames(), (Strings{"Version", "Linux", "Empty"}));
    // Lines of both parts come in file order, without trailing comments and outer blanks. The line
    // before the first section belongs to none.
    EXPECT_EQ(ini.SectionLines("version"), (Strings{"Class = Image", "DriverVer=1.0"}));
    EXPECT_EQ(ini.SectionLines("Empty"), Strings{});
    // An empty and a missing section look the same here; only SectionNames tells them apart.
    EXPECT_EQ(ini.SectionLines("Missing"), Strings{});
    EXPECT_EQ(ini.Value("linux", "driver"), "kv_0003");
    // A semicolon inside quotes starts no comment, and the quotes are removed from the value.
    EXPECT_EQ(ini.Value("Linux", "Text"), "a;b");
    EXPECT_EQ(ini.Value("Linux", "Missing"), "");
}

TEST(IniFile, MissingFileAndBinaryJunk) {
    kvinsttest::ScratchDir dir;
    IniFile ini;
    EXPECT_FALSE(ini.Load(dir.File("none.inf")));
    EXPECT_TRUE(ini.SectionNames().empty());
    // The length is given because the bytes include nulls, at which a plain C string would end. 12
    // counts every byte up to the last line end.
    kvinsttest::WriteFile(dir.File("junk.inf"), std::string("\0\xff\n[\0]\n[x\n]\n", 12));
    ASSERT_TRUE(ini.Load(dir.File("junk.inf")));
    // A null byte is a valid section name, and "[x" opens a section without its closing bracket.
    // The "]" on the following line is then an ordinary line of x.
    EXPECT_EQ(ini.SectionNames(), (Strings{std::string("\0", 1), "x"}));
    EXPECT_EQ(ini.SectionLines("x"), Strings{"]"});
}

// The settings file takes '#' lines as comments; an INF file keeps them as lines.
TEST(IniFile, HashLinesAreNoComments) {
    kvinsttest::ScratchDir dir;
    kvinsttest::WriteFile(dir.File("h.inf"), "[Strings]\n#Key = 1\nName = x\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(dir.File("h.inf")));
    EXPECT_EQ(ini.SectionLines("Strings"), (Strings{"#Key = 1", "Name = x"}));
    // The '#' stays part of the key, so the value is found only under "#Key".
    EXPECT_EQ(ini.Value("Strings", "#Key"), "1");
}

}  // namespace
