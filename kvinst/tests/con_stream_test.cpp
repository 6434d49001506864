// The log stream discards until the console is opened, then writes to standard error.
#include "con_stream.h"

#include <gtest/gtest.h>

#include <locale>

#include "kvinst_fixture.h"

namespace {

TEST(ConStream, ClosedDiscardsOpenWritesToStandardError) {
    kvinsttest::ScratchDir dir;
    ConStream con;
    kvinsttest::StderrCapture capture(dir.File("log.txt"));
    con << "before" << std::endl;
    con.OpenConsole();
    con.OpenConsole();  // a second open changes nothing
    con << "during " << 12345 << std::endl;
    con.CloseConsole();
    con << "after" << std::endl;
    con.CloseConsole();  // nor does a second close
    EXPECT_FALSE(con.IsOpen());
    EXPECT_TRUE(con.good());
    EXPECT_EQ(capture.Stop(), "during 12345\n");
}

// A program that set a locale with digit grouping still gets plain numbers in the log.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(ConStream, NumbersIgnoreTheProgramsLocale) {
    const std::locale saved =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    kvinsttest::ScratchDir dir;
    {
        ConStream con;
        kvinsttest::StderrCapture capture(dir.File("log.txt"));
        con.OpenConsole();
        con << 1234567 << std::endl;
        con.CloseConsole();
        EXPECT_EQ(capture.Stop(), "1234567\n");
    }
    std::locale::global(saved);
}

}  // namespace
