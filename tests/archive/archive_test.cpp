/*
 * Exercises KvArchive, a store of key=value lines in named sections, mostly against real files in
 * a temporary directory made for each test. Two ways of working are covered: whole-text mode,
 * where the text is held in memory until Save writes it plain or gzipped, and file mode (mode 0),
 * where each write goes straight to the file. Tests build the bytes with Stored and Gzip, run
 * lookups and writes, then compare the text, the bytes on disk, the directory's entries, or the
 * GrabberErr caught by Raised. Where a test needs a file size limit, fewer rights or a guard
 * against hanging, the body runs in a forked child that reports through its exit status.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/grabber_err.h"
#include "camera/kv_archive.h"
#include "test_util.h"

namespace {

using kvtest::ReadFile;
using kvtest::TempDir;
using kvtest::WriteFile;

constexpr int kText = KvArchive::InMemory;
constexpr int kTextGz = KvArchive::InMemory | KvArchive::Compressed;

// Builds the stored form: the text length plus 100 as eight decimal digits, CR LF, then the text.
// An empty text gives "00000100\r\n", a text of 13 bytes starts with "00000113\r\n".
std::string Stored(const std::string& text) {
    char head[16];
    std::snprintf(head, sizeof head, "%08d\r\n", static_cast<int>(text.size()) + 100);
    return head + text;
}

std::string Gzip(const std::string& bytes) {
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH can reach
    // the end of the stream; the string is then cut to the bytes really produced.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// gzread hands data that is not gzip through unchanged, so this does not prove that a file was
// compressed; the round-trip test looks at the first two bytes for that.
std::string Gunzip(const std::string& path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    std::string out;
    char buf[4096];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return out;
}

// The default "<def>" tells a key that was not found from one whose value is empty. The buffer
// holds 256 bytes, so a longer value comes back as its first 255 characters.
std::string Read(KvArchive& a, const char* section, const char* key, const char* def = "<def>") {
    char buf[256];
    a.ReadString(section, key, def, buf, sizeof buf);
    return buf;
}

// Runs `body` and gives the GrabberErr it raises (code 99 when it raises nothing).
template <typename F>
GrabberErr Raised(F body) {
    // Exceptions of other types are not caught here and reach the caller.
    try {
        body();
    } catch (const GrabberErr& e) {
        return e;
    }
    return GrabberErr(99, "", 0, "no error");
}

// Lists a directory without "." and "..". The names are sorted because readdir promises no order,
// and a directory that cannot be opened gives an empty list. Tests use it to show that no
// temporary file stays behind.
std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// googletest builds a new fixture object for each test, so every test starts with its own
// directory. Put replaces a file of the same name and returns the full path to open.
class ArchiveTest : public ::testing::Test {
protected:
    std::string Put(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        WriteFile(path, bytes);
        return path;
    }
    TempDir dir_;
};

// Whole-text mode ends a line only at CR LF. With bare LF the first line is the entire text, which
// is not equal to the header "[S]", so no section is found. File mode does accept LF, as the
// FileMode test shows.
TEST_F(ArchiveTest, LfOnlyFileIsOneLineInWholeTextMode) {
    KvArchive lf(Put("lf.txt", Stored("[S]\nk=v\n[T]\nx=1")).c_str(), kText);
    EXPECT_EQ(Read(lf, "S", "k"), "<def>");
    EXPECT_EQ(Read(lf, "T", "x"), "<def>");
    KvArchive crlf(Put("crlf.txt", Stored("[S]\r\nk=v\r\n[T]\r\nx=1")).c_str(), kText);
    EXPECT_EQ(Read(crlf, "S", "k"), "v");
    EXPECT_EQ(Read(crlf, "T", "x"), "1");
}

// One lookup and its answer; the last field names the rule and is printed when the check fails.
struct LookupCase {
    const char* section;
    const char* key;
    const char* expected;
    const char* why;
};

TEST_F(ArchiveTest, LookupRules) {
    const std::string text =
        "k=outside\r\n"
        "[Camera]\r\n"
        "REM=remark\r\n"
        "TYPE=1\r\n"
        "Type=2\r\n"
        "Key=a=b\r\n"
        "Empty=\r\n"
        "; comment\r\n"
        "[Spaced]\r\n"
        "Type = 1\r\n"
        "[Camera]\r\n"
        "Late=second header\r\n"
        "[Next]\r\n"
        "Only=here\r\n"
        " [Indented]\r\n"
        "Deep=x";
    const LookupCase cases[] = {
        {"Camera", "Type", "1", "keys compare case-insensitively, the first entry wins"},
        {"Camera", "Key", "b", "the value follows the last '='"},
        {"Camera", "type", "1", "the lookup key's case does not matter either"},
        {"Camera", "Empty", "", "an empty value is a value"},
        {"Camera", "REM", "remark", "remarks are ordinary keys"},
        {"camera", "Type", "<def>", "section names are case-sensitive for lookups"},
        {"Spaced", "Type", "<def>", "the key must be followed directly by '='"},
        {"Camera", "Late", "<def>", "of a header that occurs twice only the first counts"},
        {"Camera", "Only", "<def>", "a section ends at the next header"},
        {"", "k", "<def>", "lines before the first header belong to no section"},
        {"Next", "Deep", "x", "a line that does not begin with '[' does not end a section"},
        {"Missing", "Type", "<def>", "missing section"},
    };
    // Whole-text mode gets the stored form with its size header.
    KvArchive a(Put("a.txt", Stored(text)).c_str(), kText);
    for (const auto& c : cases) EXPECT_EQ(Read(a, c.section, c.key), c.expected) << c.why;
    // File mode gets the bare text and has to give the same answers from the same table.
    KvArchive f(Put("f.txt", text).c_str(), 0);
    for (const auto& c : cases) EXPECT_EQ(Read(f, c.section, c.key), c.expected) << c.why;
}

// The read position only speeds up lookups; every order of lookups must give what a plain
// scan from the start gives.
std::string NaiveLookup(const std::string& text, const std::string& section,
                        const std::string& key) {
    // Cuts the text at CR LF only. The last line may lack a break: its end is then the text size,
    // and adding 2 moves the position past the end, which stops the loop.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t cr = text.find("\r\n", pos);
        if (cr == std::string::npos) cr = text.size();
        lines.push_back(text.substr(pos, cr - pos));
        pos = cr + 2;
    }
    bool in = false;
    for (const auto& l : lines) {
        // Until the exact header is met, lines are skipped, and the header itself is passed over
        // too, so it does not end its own section in the check below.
        if (!in) {
            in = l == "[" + section + "]";
            continue;
        }
        // The next header ends the search for good, so a second section of the same name is not
        // looked at.
        if (!l.empty() && l[0] == '[') break;
        // The compared length includes the '=', so "K1" does not match a line "K10=..." and "Type"
        // does not match "Type = 1".
        if (strncasecmp(l.c_str(), (key + "=").c_str(), key.size() + 1) == 0) {
            // The value starts after the last '=': "Key=a=b" gives "b".
            return l.substr(l.rfind('=') + 1);
        }
    }
    return "<def>";
}

TEST_F(ArchiveTest, AnyLookupOrderGivesTheAnswersOfAFullScan) {
    std::string text;
    for (int s = 0; s < 6; ++s) {
        // Each section gets six of the eight names K0 to K7 in falling order that wraps round: for
        // s=0 they are K0, K7, K6, K5, K4, K3. Values s*10+k are unique, so an answer from a wrong
        // line shows.
        text += "[S" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 6; ++k) {
            if ((s + k) % 4 == 0) text += "REM=r\r\n";
            text +=
                "K" + std::to_string((k * 7 + s) % 8) + "=" + std::to_string(s * 10 + k) + "\r\n";
        }
    }
    // Drops the final CR LF, since the stored form ends without a break.
    text.resize(text.size() - 2);
    KvArchive a(Put("a.txt", Stored(text)).c_str(), kText);
    // The fixed seed repeats the same order of lookups on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        // S6 and K8 can be drawn but are not in the text, so misses of sections and of keys are
        // mixed in with the hits.
        const std::string s = "S" + std::to_string(rng() % 7);
        const std::string k = "K" + std::to_string(rng() % 9);
        ASSERT_EQ(Read(a, s.c_str(), k.c_str()), NaiveLookup(text, s, k)) << s << "/" << k;
    }
}

TEST_F(ArchiveTest, MissingKeyEndsTheFastPath) {
    // The miss reads past "[B]"; the next lookup in A must not take B's line there.
    KvArchive a(Put("a.txt", Stored("[A]\r\nx=1\r\n[B]\r\ny=from B")).c_str(), kText);
    // This hit leaves the read position inside section A, where the miss that follows goes on
    // reading.
    EXPECT_EQ(Read(a, "A", "x"), "1");
    EXPECT_EQ(Read(a, "A", "missing"), "<def>");
    EXPECT_EQ(Read(a, "A", "y"), "<def>");
}

// Both texts have a section SB with a key k2, but with the values "ab2" and "b2", so an answer
// taken from the other archive's text is visible.
TEST_F(ArchiveTest, TwoArchivesDoNotAnswerEachOthersLookups) {
    KvArchive a(Put("a.txt", Stored("[SA]\r\nk1=a1\r\nk2=a2\r\n[SB]\r\nk2=ab2")).c_str(), kText);
    KvArchive b(Put("b.txt", Stored("[SB]\r\nk1=b1\r\nk2=b2")).c_str(), kText);
    EXPECT_EQ(Read(a, "SA", "k1"), "a1");  // a's position now at "k2=a2"
    EXPECT_EQ(Read(b, "SB", "k1"), "b1");
    EXPECT_EQ(Read(a, "SB", "k2"), "ab2");
    EXPECT_EQ(Read(b, "SB", "k2"), "b2");
}

TEST_F(ArchiveTest, TwoThreadsOnTwoArchives) {
    // Each thread reads a key of some section and then the next key of section "Hot", whose
    // line the other archive may just have looked up. Lookups must stay each archive's own.
    auto text = [](char tag) {
        // Each value carries the archive's tag and its own place: in the text for 'a', Key7 of
        // Sec3 is "a307". A line from the other archive or from another section therefore never
        // equals the expected value.
        std::string t;
        for (int s = 0; s < 20; ++s) {
            t += "[Sec" + std::to_string(s) + "]\r\n";
            for (int k = 0; k < 10; ++k) {
                t += "Key" + std::to_string(k) + "=" + tag + std::to_string(s * 100 + k) + "\r\n";
            }
        }
        // Here the break goes before each key instead of after it, so the text ends without one.
        t += "[Hot]";
        for (int k = 0; k < 10; ++k) t += "\r\nKey" + std::to_string(k) + "=" + tag + "hot";
        return t;
    };
    const std::string pa = Put("a.txt", Stored(text('a')));
    const std::string pb = Put("b.txt", Stored(text('b')));
    // The threads only count mismatches; the total is checked once after both have joined.
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    auto worker = [&](const std::string& path, char tag, unsigned seed) {
        KvArchive arc(path.c_str(), kText);
        std::mt19937 rng(seed);
        // Each thread reports after its archive is loaded and then waits for the other, so that
        // the two lookup loops overlap instead of running one after the other.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < 20000; ++i) {
            const int s = static_cast<int>(rng() % 20);
            // Stops at 8 so that the next key, k + 1, is at most Key9, the last one in "Hot".
            const int k = static_cast<int>(rng() % 9);
            const std::string sec = "Sec" + std::to_string(s);
            const std::string key = "Key" + std::to_string(k);
            const std::string next = "Key" + std::to_string(k + 1);
            if (Read(arc, sec.c_str(), key.c_str()) != tag + std::to_string(s * 100 + k)) {
                wrong.fetch_add(1);
            }
            if (Read(arc, "Hot", next.c_str()) != tag + std::string("hot")) wrong.fetch_add(1);
        }
    };
    std::thread ta(worker, pa, 'a', 1u);
    std::thread tb(worker, pb, 'b', 2u);
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ArchiveTest, WritesInWholeTextMode) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* expected;
    };
    const char* base = "; head\r\n[Camera]\r\nType=1\r\nREM=x\r\n[Other]\r\nA=1";
    // The cases in order: a replaced line takes the key's spelling from the call, so "Type=1"
    // becomes "TYPE=7"; a new key goes to the end of its section, before the next header, and the
    // section is found whatever its case; in the last section the key goes to the end of the text;
    // an unknown section is added at the end, even for an empty value.
    const Case cases[] = {
        {"Camera", "TYPE", "7", "; head\r\n[Camera]\r\nTYPE=7\r\nREM=x\r\n[Other]\r\nA=1"},
        {"camera", "New", "v", "; head\r\n[Camera]\r\nType=1\r\nREM=x\r\nNew=v\r\n[Other]\r\nA=1"},
        {"Other", "B", "2", "; head\r\n[Camera]\r\nType=1\r\nREM=x\r\n[Other]\r\nA=1\r\nB=2"},
        {"Fresh", "K", "",
         "; head\r\n[Camera]\r\nType=1\r\nREM=x\r\n[Other]\r\nA=1\r\n[Fresh]\r\nK="},
    };
    for (const auto& c : cases) {
        // Each case starts from a new copy of the base text, so the cases do not build on each
        // other.
        auto a = KvArchive::FromText(base);
        EXPECT_EQ(a->WriteString(c.section, c.key, c.value), 1);
        EXPECT_EQ(a->Text(), c.expected) << c.section << "/" << c.key;
    }
    // A write to "camera" extends [Camera], which a lookup in "Camera" then sees.
    auto a = KvArchive::FromText(base);
    EXPECT_EQ(Read(*a, "camera", "New"), "<def>");
    a->WriteString("camera", "New", "v");
    EXPECT_EQ(Read(*a, "Camera", "New"), "v");
    // Still a miss: the write added its line under [Camera] and made no [camera] header, while
    // lookups compare section names exactly.
    EXPECT_EQ(Read(*a, "camera", "New"), "<def>");
}

// Doubles are written with six significant digits, as %g does: 12.3456789 becomes 12.3457 and
// 1.5e20 becomes 1.5e+20. The first write into an empty text makes the section header without a
// break before it.
TEST_F(ArchiveTest, WriteIntAndDoubleFormats) {
    auto a = KvArchive::FromText("");
    a->WriteDouble("N", "D", 12.3456789);
    a->WriteDouble("N", "Big", 1.5e20);
    a->WriteInt("N", "I", -42);
    EXPECT_EQ(a->Text(), "[N]\r\nD=12.3457\r\nBig=1.5e+20\r\nI=-42");
}

TEST_F(ArchiveTest, ReadIntTriesDecimalThenHex) {
    struct Case {
        const char* value;
        int def;
        int expected;
    };
    // The table fits a hex attempt made only when the decimal step leaves 0. "FF" has no decimal
    // digits, so the default stays: -1 is returned as it is, while 0 leads on to hex and gives
    // 255. "0x1F" reads as decimal 0, so hex gives 31 whatever the default. "1F" stops at decimal
    // 1 and hex is not tried.
    const Case cases[] = {
        {"FF", -1, -1}, {"FF", 0, 255}, {"0x1F", 0, 31}, {"0x1F", 7, 31}, {"1F", 0, 1},
        {"1f", 0, 1},   {"abc", 7, 7},  {"-12", 0, -12}, {" 42", 0, 42},  {"0", 5, 0},
    };
    for (const auto& c : cases) {
        auto a = KvArchive::FromText(std::string("[S]\r\nV=") + c.value);
        EXPECT_EQ(a->ReadInt("S", "V", c.def), c.expected) << c.value << " default " << c.def;
    }
    auto a = KvArchive::FromText("[S]");
    EXPECT_EQ(a->ReadInt("S", "Missing", -9), -9);
}

TEST_F(ArchiveTest, ReadDouble) {
    auto a = KvArchive::FromText("[S]\r\nD=2.25\r\nE=1e-3\r\nX=abc");
    EXPECT_EQ(a->ReadDouble("S", "D", 0), 2.25);
    EXPECT_EQ(a->ReadDouble("S", "E", 0), 0.001);
    // The key is there but holds no number, so the result is 0 and not the default 5; the default
    // counts only when the key is missing.
    EXPECT_EQ(a->ReadDouble("S", "X", 5), 0.0);
    // A missing key gives the default as printed with six decimals.
    EXPECT_EQ(a->ReadDouble("S", "Missing", 0.1234567), 0.123457);
}

TEST_F(ArchiveTest, ReadStringCutsAndTerminates) {
    auto a = KvArchive::FromText("[S]\r\nV=abcdef");
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The size counts the terminator: 4 leaves room for three characters, and the return value is
    // the number copied, not the length of the full value. A default is cut in the same way.
    EXPECT_EQ(a->ReadString("S", "V", "", buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(a->ReadString("S", "Missing", "0123456789", buf, 4), 3);
    EXPECT_STREQ(buf, "012");
    // Index 4 is the first byte beyond the size passed in, so it has to keep its filler.
    EXPECT_EQ(buf[4], 'x');
    // A size of 1 has room for the terminator only.
    EXPECT_EQ(a->ReadString("S", "V", "", buf, 1), 0);
    EXPECT_STREQ(buf, "");
    // A null buffer is accepted and gives 0, even with a size of 8.
    EXPECT_EQ(a->ReadString("S", "V", "", nullptr, 8), 0);
}

TEST_F(ArchiveTest, StoredFormHasTheSizeHeaderAndNoTrailingBreak) {
    const std::string empty = Put("empty.txt", Stored(""));
    {
        KvArchive a(empty.c_str(), kText);
        EXPECT_EQ(a.Text(), "");
        // Even an empty text is saved with its header, which then reads 100.
        a.Save();
    }
    EXPECT_EQ(ReadFile(empty), "00000100\r\n");

    const std::string path = Put("t.txt", "[A]\r\nk=v\r\n\r\n");  // no header, trailing breaks
    KvArchive a(path.c_str(), kText);
    // A file without a size header is taken whole, and line breaks at its end are dropped on
    // loading.
    EXPECT_EQ(a.Text(), "[A]\r\nk=v");
    a.WriteString("A", "n", "1");
    a.Save();
    // The text is now 3+2+3+2+3 = 13 bytes long, so the header the save adds reads 113.
    EXPECT_EQ(ReadFile(path), "00000113\r\n[A]\r\nk=v\r\nn=1");
}

TEST_F(ArchiveTest, PlainAndCompressedRoundTrip) {
    struct Case {
        int mode;
        int saveFlags;
        bool gzipOnDisk;
    };
    // Save flags of 0 keep the form the archive was opened with; other flags replace it for this
    // save, so a plain archive can be written as gzip and the other way round.
    const Case cases[] = {
        {kText, 0, false},
        {kTextGz, 0, true},
        {kText, KvArchive::InMemory | KvArchive::Compressed, true},
        {kTextGz, KvArchive::InMemory, false},
    };
    std::string text = "[General]\r\nGrabberType=7";
    for (int i = 0; i < 300; ++i) text += "\r\nK" + std::to_string(i) + "=" + std::string(40, 'v');
    for (const auto& c : cases) {
        const std::string path = Put("rt.arc", Stored(text));
        {
            KvArchive a(path.c_str(), c.mode);
            a.WriteString("Camera", "Name", "cam one");
            a.Save(nullptr, c.saveFlags);
        }
        const std::string raw = ReadFile(path);
        // Makes sure that the two bytes looked at next exist.
        ASSERT_GE(raw.size(), 2u);
        // A gzip file starts with the bytes 1f 8b, while the plain form starts with a digit of the
        // size header.
        EXPECT_EQ(raw[0] == '\x1f' && raw[1] == '\x8b', c.gzipOnDisk)
            << c.mode << "/" << c.saveFlags;
        const std::string expected = Stored(text + "\r\n[Camera]\r\nName=cam one");
        EXPECT_EQ(c.gzipOnDisk ? Gunzip(path) : raw, expected);
        // Opened as plain text even when the file is gzip: loading goes by the content of the
        // file, not by the mode.
        KvArchive b(path.c_str(), kText);
        EXPECT_EQ(Read(b, "Camera", "Name"), "cam one");
        EXPECT_EQ(b.ReadInt("General", "GrabberType", 0), 7);
        EXPECT_EQ(b.Text(), text + "\r\n[Camera]\r\nName=cam one");
    }
}

TEST_F(ArchiveTest, SaveOnDestroyAndSaveUnderAnotherName) {
    const std::string path = Put("a.txt", Stored("[A]\r\nk=1"));
    const std::string copy = dir_.File("copy.txt");
    {
        // The third argument, 1, makes the destructor save under the archive's own name.
        KvArchive a(path.c_str(), kText, 1);
        a.WriteString("A", "k", "2");
        // Saving under another name does not rename the archive: the original keeps its old
        // content until the block ends, and the destructor then writes to the original path and
        // not to the copy.
        a.Save(copy.c_str(), 0);
        EXPECT_EQ(ReadFile(copy), Stored("[A]\r\nk=2"));
        EXPECT_EQ(ReadFile(path), Stored("[A]\r\nk=1"));
    }
    EXPECT_EQ(ReadFile(path), Stored("[A]\r\nk=2"));
}

// Without a header there is no stored length to go by. The last key is found only if all of the
// more than 400000 bytes were read, both from the plain file and from the gzip one.
TEST_F(ArchiveTest, TextWithoutHeaderIsReadWhole) {
    std::string text = "[First]\r\nA=1";
    while (text.size() < 400000) text += "\r\nFill=" + std::string(60, 'f');
    text += "\r\n[Last]\r\nZ=end";
    KvArchive a(Put("big.txt", text).c_str(), kText);
    EXPECT_EQ(a.Text().size(), text.size());
    EXPECT_EQ(Read(a, "Last", "Z"), "end");
    KvArchive gz(Put("big.gz", Gzip(text)).c_str(), kText);
    EXPECT_EQ(Read(gz, "Last", "Z"), "end");
}

TEST_F(ArchiveTest, LoadFailuresGiveTheirCodes) {
    const std::string full = Gzip(Stored("[A]\r\n" + std::string(5000, 'x') + "\r\nk=v"));
    // Without the size header there is no length to miss bytes against, so a cut in this stream
    // has to be noticed from the gzip data itself.
    const std::string fullNoHeader = Gzip("[A]\r\n" + std::string(5000, 'x') + "\r\nk=v");
    std::string corrupt = full;
    // Changes two bytes in the middle of the compressed data, leaving the gzip header at the front
    // as it was.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x33;
    struct Case {
        const char* name;
        std::string bytes;  // empty name: file absent
        int code;
        const char* message;
    };
    // The header counts 100 more than the text, so zero and negative numbers cannot be valid, and
    // "00099999" announces 99899 bytes where only a few follow. A file that cannot be opened gives
    // code 2, one whose content does not fit gives code 3.
    const Case cases[] = {
        {"missing", "", 2, "Can't open file"},
        {"zero header", "00000000\r\n[A]\r\nk=v", 3, "Invalid filesize"},
        {"negative header", "-0000050\r\n[A]\r\nk=v", 3, "Invalid filesize"},
        {"header beyond the data", "00099999\r\n[A]\r\nk=v", 3, "Invalid filesize"},
        {"truncated gzip", full.substr(0, full.size() / 2), 3, "Invalid filesize"},
        {"truncated gzip without header", fullNoHeader.substr(0, fullNoHeader.size() / 2), 3,
         "Invalid filesize"},
        {"corrupt gzip", corrupt, 3, "Invalid filesize"},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.File("bad.arc");
        // Removes the file of the previous case; the case named "missing" then writes none.
        std::remove(path.c_str());
        if (std::string(c.name) != "missing") WriteFile(path, c.bytes);
        const GrabberErr e = Raised([&] { KvArchive a(path.c_str(), kText); });
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_STREQ(e.message, c.message) << c.name;
        // The error carries the source file's base name without its directories.
        EXPECT_STREQ(e.file, "kv_archive.cpp") << c.name;
    }
}

// A gzip member with every optional header field, the way another tool may write one.
std::string ImageWithAllHeaderFields(const std::string& bytes) {
    const std::string plain = Gzip(bytes);
    // The header Gzip produces has no optional fields and is exactly 10 bytes long, so the rest is
    // the compressed data and the 8-byte trailer.
    std::string raw = plain.substr(10);  // deflate data and trailer
    // The fourth byte holds the flags: 4 for an extra field, 8 for a name, 16 for a comment and 2
    // for a header checksum, 30 together. The fields have to follow in just this order, extra,
    // name, comment, checksum.
    std::string head = {'\x1f', '\x8b', 8, 4 | 8 | 16 | 2, 0, 0, 0, 0, 0, 3};
    // The length 6 is stored low byte first and covers the two letters, the inner length 2 (also
    // two bytes) and the two data bytes added next.
    head += std::string{6, 0, 'O', 'L', 2, 0};  // extra field: 6 bytes
    head += std::string("\x01\x02", 2);
    // Name and comment end at a zero byte, which has to be appended by hand because a string built
    // from a literal stops before it.
    head += std::string("name.txt") + '\0';
    head += std::string("a remark") + '\0';
    head += std::string("\xAB\xCD", 2);  // header checksum, skipped
    return head + raw;
}

TEST_F(ArchiveTest, BuiltInImageStandsInForAMissingFile) {
    const std::string text = "[General]\r\nGrabberType=7\r\n[Cam]\r\nName=built-in";
    // Three kinds of image: stored form, stored form behind a header with all optional fields, and
    // bare text without a size header.
    const std::string images[] = {Gzip(Stored(text)), ImageWithAllHeaderFields(Stored(text)),
                                  Gzip(text)};
    const std::string missing = dir_.File("missing.cam");
    for (const auto& image : images) {
        // The image comes in through the last two arguments; the 0 and -1 before them leave saving
        // on destruction and the trace log off.
        KvArchive a(missing.c_str(), kText, 0, -1, image.data(), static_cast<int>(image.size()));
        EXPECT_EQ(Read(a, "Cam", "Name"), "built-in");
        EXPECT_EQ(a.Text(), text);
    }
    // The file, when there, wins.
    const std::string path = Put("present.cam", Stored("[Cam]\r\nName=file"));
    KvArchive a(path.c_str(), kText, 0, -1, images[0].data(), static_cast<int>(images[0].size()));
    EXPECT_EQ(Read(a, "Cam", "Name"), "file");
}

TEST_F(ArchiveTest, BrokenBuiltInImage) {
    const std::string good = Gzip(Stored("[A]\r\nk=v"));
    std::string badMagic = good;
    badMagic[1] = 'x';
    std::string badFlags = good;
    // 32 is not one of the flag bits the gzip format defines, so such a header is refused.
    badFlags[3] = 32;
    std::string badCrc = good;
    // The trailer is the last 8 bytes, four of checksum and then four of length. The byte at size
    // - 6 is therefore the third byte of the checksum.
    badCrc[badCrc.size() - 6] ^= 1;
    // Only the 10 header bytes are kept, with the flag for an extra field set and a length of
    // 0x7fff, so the field would reach 32767 bytes on, far past the end of the image.
    std::string shortExtra = good.substr(0, 10);
    shortExtra[3] = 4;
    shortExtra += std::string{'\xff', '\x7f'};
    struct Case {
        const char* name;
        std::string image;
        int code;
    };
    // A header that cannot be used gives code 2, as if there were no image and no file; data that
    // fails while being unpacked gives code 3. Cutting 12 bytes removes the 8-byte trailer and the
    // last 4 bytes of compressed data.
    const Case cases[] = {
        {"bad magic", badMagic, 2},
        {"flag byte 32", badFlags, 2},
        {"extra field beyond the image", shortExtra, 2},
        {"truncated data", good.substr(0, good.size() - 12), 3},
        {"crc mismatch", badCrc, 3},
    };
    const std::string missing = dir_.File("missing.cam");
    for (const auto& c : cases) {
        const GrabberErr e = Raised([&] {
            KvArchive a(missing.c_str(), kText, 0, -1, c.image.data(),
                        static_cast<int>(c.image.size()));
        });
        EXPECT_EQ(e.code, c.code) << c.name;
    }
    // Cut to whole words, an image may lose part of its trailer; that is accepted.
    const std::string cut = good.substr(0, good.size() - 3);
    KvArchive a(missing.c_str(), kText, 0, -1, cut.data(), static_cast<int>(cut.size()));
    EXPECT_EQ(Read(a, "A", "k"), "v");
}

TEST_F(ArchiveTest, FromMemoryAndFromText) {
    const std::string text = "[A]\r\nk=v";
    const std::string forms[] = {Stored(text), text, Gzip(Stored(text)), Gzip(text)};
    for (const auto& bytes : forms) {
        // The four forms, with or without size header and plain or gzip, give the same text. The
        // label is only what FileName returns.
        auto a = KvArchive::FromMemory(bytes.data(), bytes.size(), "label");
        EXPECT_EQ(a->Text(), text);
        EXPECT_STREQ(a->FileName(), "label");
    }
    // These ten bytes are a size header alone, and its 0 is below the 100 that an empty text has.
    EXPECT_EQ(Raised([] { KvArchive::FromMemory("00000000\r\n", 10); }).code, 3);
    // A bare text is taken as it is, even when it starts like a size header.
    auto t = KvArchive::FromText("00000042\r\n[A]\r\nk=v\r\n");
    // The first line stays as text, but the break at the end is dropped as it is when a file is
    // loaded.
    EXPECT_EQ(t->Text(), "00000042\r\n[A]\r\nk=v");
    EXPECT_EQ(Read(*t, "A", "k"), "v");
    EXPECT_EQ(t->IsOpen(), 1);
}

TEST_F(ArchiveTest, FileMode) {
    // Mixes LF and CR LF on purpose: file mode reads both, and a write gives every line CR LF.
    const std::string path = Put("ctx.dat", "; Context File\n[Camera]\r\nName=a=b\r\nType=1\n");
    KvArchive a(path.c_str(), 0);
    EXPECT_EQ(a.IsOpen(), 1);
    EXPECT_EQ(Read(a, "Camera", "Name"), "b");
    EXPECT_EQ(a.ReadInt("Camera", "type", 0), 1);
    // Goes to disk at once, without Save. The key is found whatever its case and its line is
    // replaced with the new spelling, so "Type=1" becomes "type=2".
    a.WriteString("Camera", "type", "2");
    a.WriteInt("Window", "Width", 640);
    // Unlike the stored form, the file gets no size header here, and its last line ends with a
    // break.
    EXPECT_EQ(ReadFile(path),
              "; Context File\r\n[Camera]\r\nName=a=b\r\ntype=2\r\n[Window]\r\nWidth=640\r\n");
    EXPECT_EQ(a.ReadInt("Window", "Width", 0), 640);
    EXPECT_EQ(a.Save(), 0);  // nothing to store in file mode
    EXPECT_EQ(ReadFile(path),
              "; Context File\r\n[Camera]\r\nName=a=b\r\ntype=2\r\n[Window]\r\nWidth=640\r\n");
    // The writes leave nothing else in the directory.
    EXPECT_EQ(DirEntries(dir_.Path()), std::vector<std::string>{"ctx.dat"});

    // In file mode opening a file that is not there raises nothing; IsOpen tells, and the first
    // lookup or write raises the error.
    KvArchive gone(dir_.File("gone.dat").c_str(), 0);
    EXPECT_EQ(gone.IsOpen(), 0);
    GrabberErr e = Raised([&] { Read(gone, "A", "k"); });
    EXPECT_EQ(e.code, 2);
    EXPECT_STREQ(e.message, "Can't open file");
    e = Raised([&] { gone.WriteString("A", "k", "v"); });
    EXPECT_EQ(e.code, 2);
    // Lookups and writes fail with the same code and are told apart by the message only.
    EXPECT_STREQ(e.message, "Can't open input file");
    // The failed write has not created the file.
    EXPECT_FALSE(kvtest::FileExists(dir_.File("gone.dat")));
}

TEST_F(ArchiveTest, FileModeWriteKeepsLongLinesAndRefusesCompressedFiles) {
    // The line is 608 characters long and has to survive a write to another key of the same
    // section unchanged.
    const std::string longLine = "Formula=" + std::string(600, 'x');
    const std::string path = Put("long.dat", "[A]\r\n" + longLine + "\r\nk=1\r\n");
    KvArchive a(path.c_str(), 0);
    a.WriteString("A", "k", "2");
    EXPECT_EQ(ReadFile(path), "[A]\r\n" + longLine + "\r\nk=2\r\n");
    EXPECT_EQ(Read(a, "A", "Formula"), std::string(255, 'x'));  // cut by the caller's buffer

    const std::string gz = Gzip(Stored("[A]\r\nk=1"));
    const std::string gzPath = Put("c.arc", gz);
    KvArchive c(gzPath.c_str(), 0);
    // The compressed file cannot be edited line by line, so the write raises code 2 and the bytes
    // on disk stay as they were.
    const GrabberErr e = Raised([&] { c.WriteString("A", "k", "2"); });
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(ReadFile(gzPath), gz);
}

TEST_F(ArchiveTest, ReplacedFileKeepsItsPermissions) {
    const std::string path = Put("perm.txt", Stored("[A]\r\nk=1"));
    // A saved file must not fall back to default permissions. All three ways of writing it follow
    // in turn: compressed save, plain save and file-mode write.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
        KvArchive a(path.c_str(), kTextGz);
        a.WriteString("A", "k", "2");
        a.Save();
    }
    KvArchive f(path.c_str(), kText);
    // The flags are given explicitly here, so the file, now gzip, is written plain again and the
    // file-mode write that follows can work on it.
    f.Save(nullptr, KvArchive::InMemory);
    KvArchive m(path.c_str(), 0);
    m.WriteString("A", "k", "3");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions with the set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Runs `body` in a child whose files may not grow beyond `limit` bytes (a full disk as far
// as the archive can tell) and gives the code of the GrabberErr it raised.
template <typename F>
int ChildCodeWithFileLimit(rlim_t limit, F body) {
    // The limit applies to the whole process, and the hard limit is lowered as well, so it is set
    // in a child and ends with it.
    const pid_t pid = fork();
    if (pid == 0) {
        // Writing beyond the limit would kill the process with SIGXFSZ; when that signal is
        // ignored, the write fails with an error that the archive can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
        try {
            body();
        } catch (const GrabberErr& e) {
            // Codes from 0 to 99 are passed on as the exit status. The other values are 100 when
            // the limit could not be set, 101 for a code out of that range and 102 for another
            // exception.
            _exit(e.code >= 0 && e.code < 100 ? e.code : 101);
        } catch (...) {
            _exit(102);
        }
        // Reached when nothing was raised. _exit leaves without running exit handlers or flushing
        // output buffers copied from the parent.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which is no GrabberErr code the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ArchiveTest, FailingWriteLeavesTheOriginalIntact) {
    std::string original = "[A]\r\nk=1";
    // Makes a text of about 25 KB, several times the limit of 4096 bytes used below, so a plain
    // rewrite cannot fit.
    for (int i = 0; i < 2000; ++i) original += "\r\nv" + std::to_string(i) + "=value";
    const std::string stored = Stored(original);
    // Random letters, so that the compressed form outgrows the limit as well.
    std::mt19937 rng(3);
    std::string noise(20000, ' ');
    for (char& ch : noise) ch = static_cast<char>('a' + rng() % 26);
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {
        {"plain save", kText},
        {"compressed save", kTextGz},
        {"file-mode write", 0},
    };
    for (const auto& c : cases) {
        const std::string path = Put("keep.arc", stored);
        // File mode already fails inside WriteString, the two whole-text modes in Save; both have
        // to give code 2.
        const int code = ChildCodeWithFileLimit(4096, [&] {
            KvArchive a(path.c_str(), c.mode);
            a.WriteString("A", "k", noise.c_str());
            a.Save();
        });
        EXPECT_EQ(code, 2) << c.name;
        EXPECT_EQ(ReadFile(path), stored) << c.name;
        // The half-written temporary file has to be gone as well, not just the original intact.
        EXPECT_EQ(DirEntries(dir_.Path()), std::vector<std::string>{"keep.arc"}) << c.name;
    }
}

TEST_F(ArchiveTest, WriteIntoAnUnwritableDirectoryFails) {
    // Under /tmp rather than the runtime directory, which only its group may enter: the
    // unprivileged child must reach the file and meet only the directory's own refusal.
    const TempDir top("/tmp");
    // Lets the child pass through the outer directory after it has given up its rights.
    ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);
    const std::string sub = top.File("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/a.arc";
    WriteFile(path, Stored("[A]\r\nk=1"));
    // Without write permission on the directory no file can be created in it, while the file
    // inside can still be read.
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    // In a child, without the rights that ignore directory permissions: 22 when Save and a
    // file-mode write both fail with code 2 and their messages.
    const pid_t pid = fork();
    if (pid == 0) {
        // Root ignores directory permissions, so the child changes to the ids 65534. The group
        // goes first, because after setuid the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // If the directory can still be written to, the test would prove nothing; 101 makes the
        // parent skip it.
        if (access(sub.c_str(), W_OK) == 0) _exit(101);
        try {
            KvArchive a(path.c_str(), kText);
            a.WriteString("A", "k", "2");
            const GrabberErr save = Raised([&] { a.Save(); });
            KvArchive f(path.c_str(), 0);
            const GrabberErr write = Raised([&] { f.WriteString("A", "k", "2"); });
            const bool saveOk = save.code == 2 && std::strcmp(save.message, "Can't open file") == 0;
            const bool writeOk =
                write.code == 2 && std::strcmp(write.message, "Can't open output file") == 0;
            // The status says which half failed: 22 means both were refused as expected, 20 only
            // the save, 2 only the file-mode write.
            _exit((saveOk ? 20 : 0) + (writeOk ? 2 : 0));
        } catch (...) {
            _exit(3);  // never back into the test runner from the child
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Gives the write permission back so that the directory can be emptied when the test ends.
    chmod(sub.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100 || WEXITSTATUS(status) == 101) {
        GTEST_SKIP() << "no unprivileged user to try the write as";
    }
    EXPECT_EQ(WEXITSTATUS(status), 22);
    EXPECT_EQ(ReadFile(path), Stored("[A]\r\nk=1"));
    EXPECT_EQ(DirEntries(sub), std::vector<std::string>{"a.arc"});
}

TEST_F(ArchiveTest, SavesThroughSymbolicLinksReplaceTheirTarget) {
    // The links lie in the test's directory and the target in a subdirectory of its own, so that
    // entries left beside the target are easy to see.
    const std::string sub = dir_.File("real");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string target = sub + "/ctx.dat";
    const struct {
        const char* what;
        const char* link;
        std::string points;  // what the link holds
        std::string hop;     // a second link the first one goes through, or ""
        bool targetExists;
    } kCases[] = {
        {"absolute link", "abs.dat", target, "", true},
        {"relative link", "rel.dat", "real/ctx.dat", "", true},
        {"chain of links", "chain.dat", dir_.File("abs2.dat"), "abs2.dat", true},
        {"link to a file not there yet", "dangling.dat", "real/ctx.dat", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the target; the last one leaves it out, so its link points to
        // nothing.
        std::remove(target.c_str());
        if (c.targetExists) WriteFile(target, Stored("[A]\r\nk=1"));
        const std::string link = dir_.File(c.link);
        if (!c.hop.empty()) {
            // For the chain, chain.dat points to abs2.dat, which in turn points to the target.
            ASSERT_EQ(symlink(target.c_str(), dir_.File(c.hop).c_str()), 0);
        }
        ASSERT_EQ(symlink(c.points.c_str(), link.c_str()), 0);
        for (const int mode : {kText, kTextGz, 0}) {
            std::unique_ptr<KvArchive> a;
            // A file-mode write edits an existing file, so mode 0 is left out when the case starts
            // without a target.
            if (mode == 0 && c.targetExists) {
                a = std::make_unique<KvArchive>(link.c_str(), 0);  // file-mode write
                a->WriteString("A", "k", "2");
            } else if (mode != 0) {
                // The text comes from memory and the link is only the name to save under, so this
                // works for a target that does not exist yet.
                a = KvArchive::FromText("[A]\r\nk=2", link.c_str(), mode);
                a->Save();
            } else {
                continue;
            }
            struct stat st;
            // lstat describes the link itself, whereas stat would follow it and show a regular
            // file in either case.
            ASSERT_EQ(lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
            // Reads through the target's real path, so a new file put in the link's place would
            // not be mistaken for it.
            KvArchive back(target.c_str(), kText);
            EXPECT_EQ(back.Text(), "[A]\r\nk=2") << mode;
            // Puts the old value back, so that the next mode cannot pass on the result of this
            // one.
            WriteFile(target, Stored("[A]\r\nk=1"));
        }
        EXPECT_EQ(DirEntries(sub), std::vector<std::string>{"ctx.dat"})
            << "a temporary file stayed";
    }
    // Two links that point to each other never lead to a file, so the save has to give up with an
    // error instead of following them forever.
    EXPECT_EQ(symlink("loop2.dat", dir_.File("loop1.dat").c_str()), 0);
    EXPECT_EQ(symlink("loop1.dat", dir_.File("loop2.dat").c_str()), 0);
    EXPECT_EQ(
        Raised([&] { KvArchive::FromText("x", dir_.File("loop1.dat").c_str())->Save(); }).code, 2);
}

TEST_F(ArchiveTest, AFileTheUserMayNotWriteIsNotReplaced) {
    const std::string path = dir_.File("ro.dat");
    const std::string before = Stored("[A]\r\nk=1");
    WriteFile(path, before);
    // Replacing a file by renaming another over it needs rights on the directory only, so the
    // file's own read-only permission has no effect unless it is checked.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The directory lets anyone make files: only the file's own rights may stop the save.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        if (access(dir_.Path().c_str(), W_OK | X_OK) != 0) _exit(101);
        int refused = 0;
        for (const int mode : {kText, kTextGz}) {
            const GrabberErr e =
                Raised([&] { KvArchive::FromText("[A]\r\nk=2", path.c_str(), mode)->Save(); });
            // Adds 1 for each refusal with the right code and message. Two saves and the file-mode
            // write below make 3, which the child returns as its exit status.
            refused += e.code == 2 && std::strcmp(e.message, "Can't open file") == 0;
        }
        KvArchive f(path.c_str(), 0);
        refused += Raised([&] { f.WriteString("A", "k", "2"); }).code == 2;
        _exit(refused);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    chmod(dir_.Path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100 || WEXITSTATUS(status) == 101)
        GTEST_SKIP() << "no unprivileged user to try the write as";
    EXPECT_EQ(WEXITSTATUS(status), 3) << "saves refused";
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(DirEntries(dir_.Path()), std::vector<std::string>{"ro.dat"});
    // Something that is no regular file is not replaced by one either.
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // The fifo may be written to by its owner, so the refusal comes from its type and not from its
    // permissions.
    EXPECT_EQ(Raised([&] { KvArchive::FromText("x", fifo.c_str())->Save(); }).code, 2);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ArchiveTest, BaseNamesUpToTheFileSystemLimitAreSaved) {
    // 255 bytes is the usual limit for a file name on Linux. Close to it, a temporary name made by
    // adding to the base name would be too long, although the final name is still allowed.
    for (const size_t length : {size_t{200}, size_t{247}, size_t{248}, size_t{250}, size_t{255}}) {
        const std::string path = dir_.File(std::string(length, 'n'));
        KvArchive::FromText("[A]\r\nk=1", path.c_str())->Save();
        EXPECT_EQ(ReadFile(path), Stored("[A]\r\nk=1")) << length;
        EXPECT_EQ(DirEntries(dir_.Path()), std::vector<std::string>{std::string(length, 'n')})
            << length;
        // Removed so that the next round's directory listing holds a single name again.
        std::remove(path.c_str());
    }
}

// Gzip of `size` zero bytes, made in pieces: a small file that inflates to a lot.
std::string GzipZeros(size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One block of 1 MB is fed again and again, so the full size is never held in memory.
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[65536];
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(zeros.size(), size - done);
        done += n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(n);
        // Only the last piece may finish the stream. For 2.5 MB the pieces are 1, 1 and 0.5 MB,
        // and the third goes in with Z_FINISH.
        const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means that zlib may hold more output, so deflate is called
        // again until it leaves some room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Runs `body` in a child that a hang cannot keep; gives the GrabberErr code it raised
// (99: none, 100: killed or crashed).
template <typename F>
int ChildCode(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // After 60 seconds the alarm signal ends the child, which the parent then sees as 100.
        alarm(60);
        try {
            body();
        } catch (const GrabberErr& e) {
            // Codes from 0 to 98 are passed on and others become 98; 97 stands for another
            // exception. These values differ from those of ChildCodeWithFileLimit.
            _exit(e.code >= 0 && e.code < 99 ? e.code : 98);
        } catch (...) {
            _exit(97);
        }
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(ArchiveTest, WhatIsReadIsCappedAndTheRestRefused) {
    const size_t cap = KvArchive::kMaxTextBytes;
    // Zero bytes compress extremely well, so a small file unpacks to twice the cap.
    const std::string bomb = Put("bomb.dat", GzipZeros(cap * 2));
    const std::string storedBomb = Put("stored-bomb.dat", Gzip(Stored(std::string(cap + 1, 'x'))));
    // The header announces 99999899 bytes of text, although the file holds only a few.
    const std::string hugeHeader = Put("header.dat", "99999999\r\n[A]\r\nk=v");
    // A device is no file at all and is not opened (2 "Can't open file"); what a file
    // holds beyond the cap is refused by its size (3 "Invalid filesize").
    const struct {
        const char* what;
        std::string path;
        int mode;
        int code;
    } kCases[] = {
        {"a device without end", "/dev/zero", kText, 2},
        {"a compressed bomb without header", bomb, kText, 3},
        {"a stored text one byte too long", storedBomb, kText, 3},
        {"a header beyond the cap", hugeHeader, kText, 3},
        {"file-mode lookup of a device without end", "/dev/zero", 0, 2},
    };
    for (const auto& c : kCases) {
        // Each case runs in a child, so reading without end or running out of memory shows as a
        // wrong code and does not stop the test program.
        EXPECT_EQ(ChildCode([&] {
                      KvArchive a(c.path.c_str(), c.mode);
                      char buf[16];
                      // Needed for file mode, where the constructor raises nothing and the file is
                      // first read by the lookup.
                      a.ReadString("A", "k", "", buf, sizeof buf);
                  }),
                  c.code)
            << c.what;
    }
    // Exactly at the cap the text is taken.
    const std::string full = Put("full.dat", Gzip(Stored(std::string(cap, 'x'))));
    KvArchive a(full.c_str(), kText);
    // The cap applies to the text alone; the ten bytes of the size header come on top.
    EXPECT_EQ(a.Text().size(), cap);
    auto tooLong = KvArchive::FromText(std::string(cap, 'x'), dir_.File("long.dat").c_str());
    // The text was exactly at the cap, and this line takes it beyond. Save then refuses, so it
    // does not write a file that loading would reject.
    tooLong->WriteString("A", "k", "v");
    EXPECT_EQ(Raised([&] { tooLong->Save(); }).code, 2);
}

TEST_F(ArchiveTest, SaveIntoAMissingDirectoryFails) {
    auto a = KvArchive::FromText("[A]\r\nk=1");
    const std::string path = dir_.File("no/such/dir.arc");
    const GrabberErr e = Raised([&] { a->Save(path.c_str(), 0); });
    EXPECT_EQ(e.code, 2);
    EXPECT_STREQ(e.message, "Can't open file");
    EXPECT_EQ(Raised([] { KvArchive::FromText("x")->Save(); }).code, 2);  // no name at all
}

// Changes the working directory for a scope, because the trace file is made under a relative name.
// As a local of the test it is destroyed before the fixture, so the process has left the temporary
// directory by the time that is removed.
class CurrentDir {
public:
    explicit CurrentDir(const std::string& dir) : old_(getcwd(buf_, sizeof buf_)) {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~CurrentDir() {
        if (old_) {
            EXPECT_EQ(chdir(old_), 0);
        }
    }

private:
    char buf_[4096];
    // Points into this object's own buf_, or is null when getcwd failed; the destructor then
    // changes nothing.
    const char* old_;
};

std::vector<std::string> TraceTexts(const std::string& path) {
    // Information lines: "<freq> Time <t> Process <pid> (<tid>): <text>"; error lines
    // "<t> Process <pid> (<tid>): <text>   [file(line)]". Keep what follows "): ".
    std::vector<std::string> texts;
    for (const auto& line : kvtest::SplitLines(ReadFile(path))) {
        const size_t p = line.find("): ");
        // Skips the three characters of the separator; a line without it is kept whole.
        texts.push_back(p == std::string::npos ? line : line.substr(p + 3));
    }
    return texts;
}

TEST_F(ArchiveTest, TraceLog) {
    CurrentDir cd(dir_.Path());
    WriteFile("plain.txt", "[A]\r\nk=1");
    {
        // The fourth argument is the trace level. At 4 the note about the absent size header is
        // included.
        KvArchive a("plain.txt", kText, 0, 4);
        EXPECT_EQ(TraceTexts("kv_arch.trc"),
                  (std::vector<std::string>{"ARCHIVE Class", "", "No size stored"}));
    }
    {
        KvArchive a("plain.txt", kText, 0, 3);  // "No size stored" is level 4
        // Only this archive's lines are there: each archive that traces starts the file anew
        // instead of adding to it.
        EXPECT_EQ(TraceTexts("kv_arch.trc"), (std::vector<std::string>{"ARCHIVE Class", ""}));
    }
    EXPECT_EQ(Raised([] { KvArchive a("nothing.txt", kText, 0, 0); }).code, 2);
    auto texts = TraceTexts("kv_arch.trc");
    ASSERT_EQ(texts.size(), 3u);
    // rfind with position 0 tests whether the text starts with the prefix. The source line number
    // after the bracket is left out, so the test does not depend on it.
    EXPECT_EQ(texts[2].rfind("File not found: nothing.txt   [kv_archive.cpp(", 0), 0u) << texts[2];

    // Opening this archive empties the trace file again, so the failed save's message is once more
    // the third line.
    KvArchive a("plain.txt", kText, 0, 0);
    EXPECT_EQ(Raised([&] { a.Save("missing/x.arc", 0); }).code, 2);
    texts = TraceTexts("kv_arch.trc");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2].rfind("Can't open file: missing/x.arc   [kv_archive.cpp(", 0), 0u)
        << texts[2];

    // Without a level no trace file is made.
    std::remove("kv_arch.trc");
    KvArchive quiet("plain.txt", kText);
    EXPECT_FALSE(kvtest::FileExists("kv_arch.trc"));
}

TEST_F(ArchiveTest, NumbersUseTheCLocaleWhateverTheApplicationSet) {
    // Build a decimal-comma locale of our own, since the machine may have none installed;
    // kept in the build tree, as building it takes seconds.
#ifdef KV_TEST_BINARY_DIR
    const std::string locDir = std::string(KV_TEST_BINARY_DIR) + "/tests/locales";
#else
    const std::string locDir = dir_.File("locales");
#endif
    mkdir(locDir.c_str(), 0755);
    const std::string locale = locDir + "/de_DE.UTF-8";
    // The locale is built only if its directory is not there yet, so later runs reuse it.
    const std::string cmd =
        "test -d " + locale + " || localedef -i de_DE -f UTF-8 " + locale + " >/dev/null 2>&1";
    const char* oldLocPath = std::getenv("LOCPATH");
    // Copied, because the pointer from getenv may no longer be valid after setenv changes the
    // variable.
    const std::string saved = oldLocPath ? oldLocPath : "";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "cannot build a decimal-comma locale";
    // glibc looks for locales in the directory LOCPATH names, so it has to be set before setlocale
    // is called.
    setenv("LOCPATH", locDir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "decimal-comma locale unusable";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the application's locale is in force

    // The archive calls run while the comma is in force: reading "2.25" with it would stop at 2,
    // and writing 1.5 would give "1,5". The missing key takes the default through text as well, so
    // it is checked too.
    auto a = KvArchive::FromText("[S]\r\nD=2.25");
    a->WriteDouble("S", "W", 1.5);
    const double d = a->ReadDouble("S", "D", 0);
    const double missing = a->ReadDouble("S", "Missing", 0.75);

    // The results are kept in variables and compared after the C locale and LOCPATH are back, so a
    // failed check does not leave them changed for other tests.
    std::setlocale(LC_ALL, "C");
    if (oldLocPath) {
        setenv("LOCPATH", saved.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
    EXPECT_EQ(a->Text(), "[S]\r\nD=2.25\r\nW=1.5");
    EXPECT_EQ(d, 2.25);
    EXPECT_EQ(missing, 0.75);
}

TEST_F(ArchiveTest, LookupAfterWriteStartsAfresh) {
    auto a = KvArchive::FromText("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3");
    EXPECT_EQ(Read(*a, "A", "x"), "1");
    // The longer value moves every later line, so a read position kept from the lookup before
    // would point into the wrong place. The three lookups that follow cover a later key, the
    // changed key and another section.
    a->WriteString("A", "x", "a much longer value than before");
    EXPECT_EQ(Read(*a, "A", "y"), "2");
    EXPECT_EQ(Read(*a, "A", "x"), "a much longer value than before");
    EXPECT_EQ(Read(*a, "B", "z"), "3");
}

}  // namespace
