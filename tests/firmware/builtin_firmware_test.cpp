// The container built into the library, and the choice between a file and the built-in
// copy.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "hw/bitstream_format.h"
#include "hw/builtin_images.h"
#include "hw/firmware_container.h"
#include "hw/firmware_source.h"
#include "hw/firmware_writer.h"
#include "raised_code.h"
#include "test_util.h"

namespace {
using kvtest::RaisedCode;

// Pins down what the container compiled into the library holds and how a container file takes its
// place. The first tests read the built-in copy: its entries, its dependency text, its equality
// with the built file and its refusal of damage. The later ones share a fixture with a temporary
// directory, put a container there or leave it out, and open it by path, which shows when the file
// is used, when the built-in copy is, and when an error is raised instead.
TEST(BuiltinFirmware, HoldsTheFourBitstreamsThenTheTable) {
    const FirmwareContainer c = BuiltinFirmwareContainer();
    EXPECT_FALSE(c.IsRaw());
    EXPECT_TRUE(c.ChecksumValid());
    const auto problems = CheckFirmwareContainer(c);
    // The message is evaluated only when the check fails, so problems[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(problems.empty()) << problems[0].text;
    // 66 blocks of 10240 bytes. Each bitstream takes a 512-byte header and 166980 bytes rounded up
    // to 167424, so four take 671744; the last 4096 bytes are left for the table and the end of
    // the archive.
    EXPECT_EQ(c.InflatedSize(), 675840u);
    struct Expected {
        const char* name;
        const char* design;
        uint8_t version[3];
    } expected[] = {
        {"m4k2.0.1.3.bin", "m4k2", {0, 1, 3}},
        {"m4k2_so.0.1.6.bin", "m4k2_so", {0, 1, 6}},
        {"m4k2_cl.0.1.4.bin", "m4k2_cl", {0, 1, 4}},
        {"m4k2_cl.1.3.1.bin", "m4k2_cl", {1, 3, 1}},
    };
    ASSERT_EQ(c.Entries().size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        const FirmwareEntry& e = c.Entries()[i];
        EXPECT_EQ(e.name, expected[i].name);
        // Stops the test on a wrong size, because the next check reads eight bytes without looking
        // at the length.
        ASSERT_EQ(e.size, 166980u) << e.name;
        const auto data = c.EntryData(e);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66}));
        SyntheticBitstreamInfo info;
        ASSERT_TRUE(ParseSyntheticBitstream(data.data(), data.size(), &info)) << e.name;
        EXPECT_EQ(info.design, expected[i].design);
        for (int k = 0; k < 3; ++k) {
            // The version inside the bitstream and the one in the entry name must agree: rules are
            // judged by the name, while the board gets the contents.
            EXPECT_EQ(info.version[k], expected[i].version[k]) << e.name;
            EXPECT_EQ(e.version[k], expected[i].version[k]) << e.name;
        }
    }
    const FirmwareEntry& depend = c.RequireDependEntry();
    EXPECT_EQ(&depend, &c.Entries()[4]);
    // Dated in the past, so that a "depend.bin" made later wins.
    EXPECT_LT(depend.mtime, static_cast<uint32_t>(std::time(nullptr)));
}

// Compares whole runs of rows with their CR LF ends, so the order of keys within a run counts too.
// A change to the table's source needs the same change here.
TEST(BuiltinFirmware, TableCarriesTheBoardRules) {
    const FirmwareContainer c = BuiltinFirmwareContainer();
    const std::string text = c.DependText(c.RequireDependEntry());
    for (const char* rows : {
             "[m4k2.bin]\r\nREM=M4K2 base design, boards without memory module\r\nRev=>m4k2\r\n"
             "SO_DIMM=+N *.*\r\n",
             "[m4k2_so.bin]\r\nREM=M4K2 base design, boards with memory module\r\n"
             "Rev=>m4k2\r\nSO_DIMM=+Y *.*\r\n",
             "Rev=>m4k2_cl:>m4k2_800\r\nSO_DIMM=+Y *.*\r\n",
             "[m4k2]\r\nRev=+0.1.0-1.*.*\r\nDll=+kvvix716.dll 0.0-2.*\r\nGrabber=>M4K2A\r\n"
             "Core=+2.0-3.*\r\n",
             "[m4k2_cl]\r\nRev=+0.0.0-1.*.*\r\nDll=+kvvix716.dll 0.0-2.*\r\n"
             "Grabber=>M4K2_CL_A\r\nCore=+2.0-3.*\r\n",
             "[m4k2_800]\r\nRev=+1.1.0-1.*.*\r\nDll=+kvvix716.dll 0.0-2.*\r\n"
             "Grabber=>ROLM_800\r\nCore=+2.0-3.*\r\n",
             "[M4K2A]\r\nGrabber=+?-M4K2-*100* 0.0.0-*.*.*, +K-M4K2-*110* 0.0.0-*.*.*\r\n",
             "[M4K2_CL_A]\r\nGrabber=+?-M4K2-*200* 0.0.0-*.*.*\r\n",
             "[ROLM_800]\r\nGrabber=+?-ROLM-*800* 0.0.0-*.*.*\r\n",
         }) {
        EXPECT_NE(text.find(rows), std::string::npos) << rows;
    }
    // KvArchive reads lines of at most 255 characters, and rule values into 80 bytes.
    for (std::string line : kvtest::SplitLines(text)) {
        // The CR belongs to the line end and must not count against the limits.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 255u) << line;
        for (const char* key : {"Rev=", "Dll=", "Grabber=", "Core=", "SO_DIMM=", "CamSpeed="}) {
            if (line.starts_with(key)) {
                // 79 characters and a closing zero fill the 80 bytes. With "Rev=" the line may
                // therefore be 83 characters long; a REM line has only the 255 limit.
                EXPECT_LE(line.size() - std::strlen(key), 79u) << line;
            }
        }
    }
    EXPECT_NE(text.back(), '\n');
}

TEST(BuiltinFirmware, EmbeddedBytesAreTheBuiltContainer) {
    const std::string file = kvtest::ReadFile(KV_TEST_BINARY_DIR "/data/firmware/m4k2.frw");
    // Without this an empty file and an empty image would compare as equal.
    ASSERT_FALSE(file.empty());
    const auto image = BuiltinFirmwareImage();
    EXPECT_EQ(std::string(image.begin(), image.end()), file);
}

// A container left there could be taken instead of the built-in copy, as
// FileBesideWinsOverTheBuiltinCopy shows for m4k2.frw.
TEST(BuiltinFirmware, BuildTreeHasNoContainerBesideTheLibrary) {
    const std::filesystem::path dir = std::filesystem::path(KV_LIBRARY_PATH).parent_path();
    EXPECT_FALSE(std::filesystem::exists(dir / "m4k2.frw")) << dir;
    EXPECT_FALSE(std::filesystem::exists(dir / "depend.bin")) << dir;
}

TEST(BuiltinFirmware, StridedDamageOfTheBuiltinImageIsRefused) {
    const auto image = BuiltinFirmwareImage();
    const std::vector<uint8_t> good(image.begin(), image.end());
    const std::vector<uint8_t> original = BuiltinFirmwareContainer().Data();
    // An odd step lands on changing positions within words and blocks, and keeps the run short on
    // a large image.
    for (size_t at = 0; at < good.size(); at += 997) {
        auto flipped = good;
        flipped[at] ^= 0xA5;
        std::vector<uint8_t> data;
        const int code = RaisedCode([&] {
            const FirmwareContainer c = FirmwareContainer::FromImage(flipped);
            // Damage to the header can make the image decode as raw, which is no error by itself;
            // asking for a checksum closes that way.
            c.RequireValidChecksum();
            data = c.Data();
        });
        if (at >= 4 && at <= 9) {
            EXPECT_EQ(code, 1) << at;
        } else {
            EXPECT_EQ(code, -102) << at;
        }
        // An accepted image must still give the archive unchanged, otherwise damage would reach
        // the caller unnoticed.
        if (code == 1) {
            EXPECT_EQ(data, original) << at;
        }
        // Keeps the first `at` bytes: the first round tries an empty image, and each round loses
        // at least the last byte.
        const std::vector<uint8_t> cut(good.begin(), good.begin() + at);
        EXPECT_EQ(RaisedCode([&] { FirmwareContainer::FromImage(cut).RequireValidChecksum(); }),
                  -102)
            << "cut at " << at;
    }
}

class FirmwareSource : public ::testing::Test {
protected:
    // A new fixture object is made for each test, so no test finds a file written by another.
    kvtest::TempDir dir_;
};

TEST_F(FirmwareSource, MissingFileFallsBackToTheBuiltinCopy) {
    const FirmwareContainer c = OpenFirmwareContainer(dir_.File("m4k2.frw"));
    EXPECT_EQ(c.ChecksumText(), BuiltinFirmwareContainer().ChecksumText());
    EXPECT_EQ(c.Entries().size(), 5u);
}

TEST_F(FirmwareSource, FileBesideWinsOverTheBuiltinCopy) {
    // Two entries instead of five make the file easy to tell from the built-in copy. Their time is
    // 5 seconds after the epoch, and the file still wins: its age plays no part.
    const auto image =
        FwWriteContainer({{"m4k2_cl.2.0.0.bin", {1, 2, 3, 4}, 5},
                          {"depend", FwMakeDependEntry("[m4k2_cl.bin]\nRev=+2.*\n", 5), 5}},
                         5);
    kvtest::WriteFile(dir_.File("m4k2.frw"), std::string(image.begin(), image.end()));
    const FirmwareContainer c = OpenFirmwareContainer(dir_.File("m4k2.frw"));
    EXPECT_TRUE(c.ChecksumValid());
    ASSERT_EQ(c.Entries().size(), 2u);
    EXPECT_EQ(c.Entries()[0].name, "m4k2_cl.2.0.0.bin");
}

TEST_F(FirmwareSource, DamagedFileIsRefusedNotReplaced) {
    auto image = FwWriteContainer({{"m4k2.0.1.3.bin", std::vector<uint8_t>(4000, 7), 5}}, 5);
    // Ten bytes are more than the 8-byte trailer, so the end of the compressed data is lost as
    // well.
    image.resize(image.size() - 10);
    kvtest::WriteFile(dir_.File("m4k2.frw"), std::string(image.begin(), image.end()));
    EXPECT_EQ(RaisedCode([&] { OpenFirmwareContainer(dir_.File("m4k2.frw")); }), -102);
    // An empty path is an error of its own, with no fallback, unlike a path where no file exists.
    EXPECT_EQ(RaisedCode([&] { OpenFirmwareContainer(""); }), -126);
}

TEST_F(FirmwareSource, CopyOfTheInstalledFileReadsLikeTheBuiltinCopy) {
    std::filesystem::copy_file(KV_TEST_BINARY_DIR "/data/firmware/m4k2.frw", dir_.File("m4k2.frw"));
    // FromFile has no fallback, so the match cannot come from the built-in copy standing in for
    // the file.
    const FirmwareContainer file = FirmwareContainer::FromFile(dir_.File("m4k2.frw"));
    EXPECT_EQ(file.Data(), BuiltinFirmwareContainer().Data());
}

}  // namespace
