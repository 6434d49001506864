/*
 * Saves a board's requested settings to context files, loads them back and compares text, values
 * and error codes. WriteSetupFile stores the Requested() block and the camera name as sections of
 * key=value lines, gzip-packed or plain. InitContext reads such a file into Requested() and
 * Selected(), and ApplySettings then carries them on to the fake hardware, Current() and
 * Applied(). The helpers unpack a stored file and split it up, so that the tests can look at its
 * text as well as at the block read from it. The last tests count buffer registrations while
 * channel records are copied, loaded and applied.
 */
#include "camera/context_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../camera/camera_test_support.h"
#include "camera/board_settings.h"
#include "camera/kv_archive.h"
#include "platform/settings.h"
#include "test_util.h"

namespace {

using camtest::ErrorCode;
using camtest::FakeHardware;
using camtest::Text;

const char* const kCamera = "Orvane OC-1024-8 Trg.";

// The setting counts at the time of writing, not when the board is made: the fixture builds its
// board with 1 in place, and a test that sets 0 afterwards gets plain text from that same board.
void SetWriteCompressed(int value) {
    kvtest::WriteFile(camtest::SettingsFile(),
                      std::string("[") + kSettingsBaseKey2 +
                          "\\ContextFile]\nWriteCompressed=" + std::to_string(value) + "\n");
}

// A gzip stream begins with the bytes 1F 8B. The casts matter where char is signed, because 0x8B
// would then be a negative number and never equal the constant.
bool IsGzip(const std::string& bytes) {
    return bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
           static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::string Gunzip(const std::string& bytes) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper and nothing else,
    // so a raw or zlib stream fails here instead of being unpacked.
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        // The whole input is handed over at once and inflate runs until it returns something other
        // than Z_OK. A stream cut short ends in Z_BUF_ERROR when no progress is possible, which
        // leaves the loop and fails the Z_STREAM_END check below.
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is the number of bytes produced
        // in this round.
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// The text of a stored archive, after checking its size header.
std::string StoredText(const std::string& path) {
    std::string bytes = kvtest::ReadFile(path);
    if (IsGzip(bytes)) bytes = Gunzip(bytes);
    EXPECT_GE(bytes.size(), 10u);
    const std::string text = bytes.substr(10);
    char header[16];
    // The header is eight digits and CR LF, ten bytes in all, and its number is the text length
    // plus 100: a text of 250 bytes is stored behind "00000350\r\n".
    std::snprintf(header, sizeof header, "%08d\r\n", static_cast<int>(text.size() + 100));
    EXPECT_EQ(bytes.substr(0, 10), header);
    return text;
}

// Splits at CR LF and nothing else, so a lone line feed stays inside its line. A text that ends in
// CR LF yields a last empty line, and an empty text yields one empty line: "a\r\n" gives "a" and
// "".
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // The comparison includes pos == size, which is where pos stands after a closing CR LF; that
    // round adds the empty last line.
    while (pos <= text.size()) {
        const size_t end = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return lines;
}

// Keys of each section, in file order.
std::map<std::string, std::vector<std::string>> Sections(const std::string& text) {
    std::map<std::string, std::vector<std::string>> sections;
    std::string current;
    for (const std::string& line : CrLfLines(text)) {
        if (!line.empty() && line[0] == '[') {
            // Drops the first and last character, the two brackets, so "[Context]" becomes
            // "Context".
            current = line.substr(1, line.size() - 2);
            EXPECT_EQ(sections.count(current), 0u) << "section twice: " << current;
            // Indexing creates the entry, so a section without keys is counted too, and a second
            // header of the same name is caught by the check above.
            sections[current];
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            // Keys ahead of the first header would land under the empty name. Lines without an
            // equals sign, such as the leading remark, add nothing.
            sections[current].push_back(line.substr(0, eq));
        }
    }
    return sections;
}

// Compares what a context file carries, and leaves out sectionNumber, loaded and the attached
// buffers. Floating-point fields are compared exactly, so the text must hold enough digits to give
// back the same value, 2.2 included. EXPECT is used throughout, so one run lists all differing
// fields.
void ExpectSameBlock(const SettingsBlock& a, const SettingsBlock& b) {
    EXPECT_EQ(a.StartX, b.StartX);
    EXPECT_EQ(a.StartY, b.StartY);
    EXPECT_EQ(a.SizeX, b.SizeX);
    EXPECT_EQ(a.SizeY, b.SizeY);
    EXPECT_EQ(a.CameraPort, b.CameraPort);
    EXPECT_EQ(a.SyncPort, b.SyncPort);
    EXPECT_EQ(a.SyncLevel, b.SyncLevel);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.MuxInput[i], b.MuxInput[i]) << i;
        EXPECT_EQ(a.AdcRefBot[i], b.AdcRefBot[i]) << i;
        EXPECT_EQ(a.AdcRefTop[i], b.AdcRefTop[i]) << i;
        EXPECT_EQ(a.InvertExternalTrigger[i], b.InvertExternalTrigger[i]) << i;
    }
    EXPECT_EQ(a.Offset, b.Offset);
    EXPECT_EQ(a.Gain, b.Gain);
    EXPECT_EQ(a.Saturation, b.Saturation);
    EXPECT_EQ(a.Hue, b.Hue);
    EXPECT_EQ(a.GammaCorr, b.GammaCorr);
    EXPECT_EQ(a.SyncGenEnable, b.SyncGenEnable);
    EXPECT_EQ(a.SyncGenVideoNorm, b.SyncGenVideoNorm);
    EXPECT_EQ(a.SyncGenInterlace, b.SyncGenInterlace);
    EXPECT_EQ(a.SyncGenOutputs, b.SyncGenOutputs);
    EXPECT_EQ(a.ExternalTrigger, b.ExternalTrigger);
    EXPECT_EQ(a.PixelClock, b.PixelClock);
    EXPECT_EQ(a.ExposureTime, b.ExposureTime);
    EXPECT_EQ(a.CycleTime, b.CycleTime);
    for (int i = 0; i < SettingsBlock::kScriptParameters; ++i)
        EXPECT_EQ(a.ScrPara[i], b.ScrPara[i]) << i;
    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const ChannelRecord& x = a.channels[ch];
        const ChannelRecord& y = b.channels[ch];
        EXPECT_EQ(x.BufferId, y.BufferId);
        EXPECT_EQ(x.MaxSize, y.MaxSize);
        EXPECT_EQ(x.format, y.format);
        EXPECT_EQ(x.ZoomX, y.ZoomX);
        EXPECT_EQ(x.ZoomY, y.ZoomY);
    }
}

// Gives every field a context file holds a value of its own, none of them a default.
void FillBlock(SettingsBlock& b) {
    b.StartX = 12;
    b.StartY = 34;
    b.SizeX = 1000;
    b.SizeY = 700;
    b.CameraPort = 3;
    b.SyncPort = 6;
    b.SyncLevel = 77;
    for (int i = 0; i < 4; ++i) {
        b.MuxInput[i] = 10 + i;
        b.AdcRefBot[i] = 0.125 * (i + 1);
        b.AdcRefTop[i] = 1.5 + i;
        // Gives 1, 2, 0, 4. Entry 2 stays zero because an inversion that was never set is not
        // written to the file, and its absence has to read back as 0.
        b.InvertExternalTrigger[i] = i == 2 ? 0 : i + 1;
    }
    b.Offset = -2.5;
    b.Gain = 3.25;
    b.Saturation = 0.0625;
    b.Hue = 12.75;
    b.GammaCorr = 2.2;
    b.SyncGenEnable = 1;
    b.SyncGenVideoNorm = 2;
    b.SyncGenInterlace = 3;
    b.SyncGenOutputs = 4;
    b.ExternalTrigger = 0x0202;
    b.PixelClock = 40000000;
    b.ExposureTime = 3000000000u;  // above the signed range: travels as its bit pattern
    b.CycleTime = 40000;
    // Runs from -100 for ScrPara0 down to -105 for ScrPara5, so swapped parameters or a lost sign
    // would show.
    for (int i = 0; i < SettingsBlock::kScriptParameters; ++i) b.ScrPara[i] = -100 - i;
    for (int ch = 0; ch < SettingsBlock::kContextChannels; ++ch) {
        ChannelRecord& r = b.channels[ch];
        // No registration goes with the buffer here. The round trip needs a buffer on the writing
        // side to show that loading does not bring one back.
        r.Attach(camtest::FakeBuffer(ch), nullptr);
        r.BufferId = 20 + ch;
        r.MaxSize = 1 << (20 + ch);
        // The values follow the order of the format keys in the file, SizeX to AcqFormat. Channel
        // index 1 has a StaticPitch of 0, which must survive as 0 rather than be replaced by a
        // default, and index 3 is the one with a nonzero AcqFormat.
        r.format = MemoryFormat{800 + ch,   600 + ch, ch == 1 ? 0 : 1024, 2 + ch, 16, 12,
                                0x4000100C, 8 * ch,   ch == 3 ? 16 : 0};
        r.ZoomX = 0.5 * (ch + 1);
        r.ZoomY = 2.0 + ch;
    }
}

class ContextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests start with compression on; one that needs plain files calls SetWriteCompressed(0)
        // before it writes.
        SetWriteCompressed(1);
        board = MakeBoard(camtest::ShippedDatabase());
    }
    std::unique_ptr<BoardSettings> MakeBoard(std::unique_ptr<CameraArchive> db) {
        auto b = std::make_unique<BoardSettings>(std::move(db), &hw, 0x1FCB);
        return b;
    }
    // Declared ahead of board, which is given its address: members are destroyed in reverse order,
    // so the board goes first.
    FakeHardware hw;
    std::unique_ptr<BoardSettings> board;
    kvtest::TempDir dir;
};

TEST_F(ContextFiles, ANewFileIsCompressedAndHasTheContextLayout) {
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    const std::string path = dir.File("new.dat");
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    EXPECT_TRUE(IsGzip(kvtest::ReadFile(path)));
    const std::string text = StoredText(path);
    // rfind with position 0 tries that position alone, which makes it a test of how the text
    // begins.
    EXPECT_EQ(
        text.rfind("; Context File\r\n[General]\r\nDll=kvvix516\r\nVersion=1\r\nSubVersion=0\r\n"
                   "[Context]\r\n",
                   0),
        0u)
        << text.substr(0, 200);
    // The last line has no line end, so the text stops right after the camera name.
    EXPECT_NE(text.back(), '\n');
    const std::string tail = std::string("[Camera]\r\nCameraName=") + kCamera;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    auto sections = Sections(text);
    // The vectors are compared whole, so the order of the keys in the file is checked along with
    // their names. No InvertExternalTrigger key is in the list, because none has been set.
    EXPECT_EQ(sections["Context"], (std::vector<std::string>{"CameraPort",
                                                             "SyncPort",
                                                             "MuxInput0",
                                                             "MuxInput1",
                                                             "MuxInput2",
                                                             "MuxInput3",
                                                             "SyncLevel",
                                                             "AdcRefBot0",
                                                             "AdcRefBot1",
                                                             "AdcRefBot2",
                                                             "AdcRefBot3",
                                                             "AdcRefTop0",
                                                             "AdcRefTop1",
                                                             "AdcRefTop2",
                                                             "AdcRefTop3",
                                                             "StartX",
                                                             "StartY",
                                                             "SizeX",
                                                             "SizeY",
                                                             "ScrPara0",
                                                             "ScrPara1",
                                                             "ScrPara2",
                                                             "ScrPara3",
                                                             "ScrPara4",
                                                             "ScrPara5",
                                                             "SyncGenEnable",
                                                             "SyncGenVideoNorm",
                                                             "SyncGenInterlace",
                                                             "SyncGenOutputs",
                                                             "ExternalTrigger",
                                                             "PixelClock",
                                                             "ExposureTime",
                                                             "CycleTime"}));
    // The list holds the key names letter for letter as stored; the Saturation field goes under
    // the key Satuartion.
    EXPECT_EQ(sections["VideoPara"],
              (std::vector<std::string>{"Offset", "Gain", "Satuartion", "Hue", "GammaCorr"}));
    for (const char* ch : {"Channel1_", "Channel2_", "Channel3_", "Channel4_"})
        EXPECT_EQ(sections[ch], (std::vector<std::string>{
                                    "BufferId", "MaxSize", "SizeX", "SizeY", "StaticPitch",
                                    "FrameCount", "MemPixelSize", "PixelSize", "PackingMode",
                                    "StartPos", "AcqFormat", "ZoomX", "ZoomY"}))
            << ch;
    // General, Context, VideoPara, the four channels and Camera. The subscripts above could add a
    // missing section to the map as an empty one, but its key list would then have failed the
    // comparison.
    EXPECT_EQ(sections.size(), 8u);
    const auto lines = CrLfLines(text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "BufferId=-1"), lines.end())
        << "a channel without buffer writes -1";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PixelClock=40000000"), lines.end());
}

TEST_F(ContextFiles, WriteCompressedZeroStoresPlainText) {
    SetWriteCompressed(0);
    const std::string path = dir.File("plain.dat");
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    const std::string bytes = kvtest::ReadFile(path);
    EXPECT_FALSE(IsGzip(bytes));
    EXPECT_EQ(StoredText(path).rfind("; Context File\r\n", 0), 0u);
}

TEST_F(ContextFiles, AMissingFileIsMadeOnlyWhenAsked) {
    const std::string path = dir.File("missing.dat");
    // With 0 as second argument a missing file is an error and none is created. An empty or null
    // path, in contrast, counts as nothing to do and returns 0 even with 1.
    EXPECT_EQ(ErrorCode([&] { board->WriteSetupFile(path.c_str(), 0); }), -15);
    EXPECT_FALSE(kvtest::FileExists(path));
    EXPECT_EQ(board->WriteSetupFile("", 1), 0);
    EXPECT_EQ(board->WriteSetupFile(nullptr, 1), 0);
    // Permission to create covers the file, not its directories: the parent no/such does not
    // exist, so the write ends in -15.
    EXPECT_EQ(ErrorCode([&] { board->WriteSetupFile(dir.File("no/such/dir.dat").c_str(), 1); }),
              -15);
}

TEST_F(ContextFiles, WritingTwiceLeavesOneOfEachKey) {
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    const std::string path = dir.File("twice.dat");
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    const std::string first = StoredText(path);
    board->Requested().ExposureTime = 4321;
    // The first file has no key for this entry, so the second write has to insert one, while
    // ExposureTime is changed in place.
    board->Requested().InvertExternalTrigger[1] = 1;
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    const std::string second = StoredText(path);
    std::map<std::string, int> seen;
    std::string section;
    for (const std::string& line : CrLfLines(second)) {
        if (!line.empty() && line[0] == '[') section = line;
        const size_t eq = line.find('=');
        // Keys are counted together with their section, as in "[Context]SizeX", because SizeX also
        // occurs in each channel. Lines without an equals sign count as they stand, which covers
        // the section headers and the opening remark.
        ++seen[eq == std::string::npos ? line : section + line.substr(0, eq)];
    }
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(seen["; Context File"], 1);
    EXPECT_NE(second.find("ExposureTime=4321\r\n"), std::string::npos);
    // Only the new key made the text longer (4321 has as many digits as 1000).
    EXPECT_EQ(second.size(), first.size() + std::string("InvertExternalTrigger1=1\r\n").size());
}

TEST_F(ContextFiles, TriggerInversionIsWrittenWhenSetAndClearedWhenWrittenBefore) {
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    const std::string path = dir.File("invert.dat");
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    // A zero inversion leaves no key in a new file.
    EXPECT_EQ(StoredText(path).find("InvertExternalTrigger"), std::string::npos);

    board->Requested().InvertExternalTrigger[1] = 1;
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    EXPECT_NE(StoredText(path).find("InvertExternalTrigger1=1\r\n"), std::string::npos);

    // Saving the cleared inversion over that file must not leave the old value behind.
    board->Requested().InvertExternalTrigger[1] = 0;
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    const std::string text = StoredText(path);
    EXPECT_NE(text.find("InvertExternalTrigger1=0\r\n"), std::string::npos);
    // Entry 0 was never set, so it still has no key. The explicit 0 is written just for the entry
    // whose key the file already held.
    EXPECT_EQ(text.find("InvertExternalTrigger0"), std::string::npos);
    auto other = MakeBoard(camtest::ShippedDatabase());
    // Starts at 5 so that the 0 found afterwards must come from loading and not from the board's
    // initial state.
    other->Requested().InvertExternalTrigger[1] = 5;
    ASSERT_EQ(other->InitContext(path.c_str()), 0);
    EXPECT_EQ(other->Requested().InvertExternalTrigger[1], 0);
}

TEST_F(ContextFiles, RoundTripReproducesEveryField) {
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    FillBlock(board->Requested());
    const std::string path = dir.File("round.dat");
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);

    // A second board with its own defaults reads the file, so agreement with the first one can
    // come from the file alone.
    auto other = MakeBoard(camtest::ShippedDatabase());
    ASSERT_EQ(other->InitContext(path.c_str()), 0);
    ExpectSameBlock(other->Requested(), board->Requested());
    EXPECT_EQ(other->Requested().loaded, 1);
    EXPECT_EQ(other->Requested().channels[0].Buffer(), nullptr) << "buffers are not looked up";
    EXPECT_EQ(other->Selected().name, kCamera);
    EXPECT_EQ(other->Selected().fEnExpose, 1) << "the whole record of the camera";
    // InitContext changes the requested block and the selected camera; Current() and Applied()
    // wait for ApplySettings.
    EXPECT_TRUE(other->Current().name.empty()) << "nothing is applied yet";

    // Applying a loaded context changes the camera even when the name is the same.
    hw.calls.clear();
    ASSERT_EQ(board->InitContext(path.c_str()), 0);
    ASSERT_EQ(board->ApplySettings(), 0);
    EXPECT_EQ(hw.calls.front(), "LoadCamera");
    // Loading sets the loaded mark to 1 in the requested block, and the applied block no longer
    // carries it.
    EXPECT_EQ(board->Applied().loaded, 0);
}

TEST_F(ContextFiles, NumberedSectionsShareOneFile) {
    auto archive = KvArchive::FromText("; Context File");
    SettingsBlock zero;
    SettingsBlock three;
    // The number becomes the suffix of the section names: 3 gives Context3 and Channel1_3, while 0
    // adds nothing. FillBlock leaves it alone, so it may be set first.
    three.sectionNumber = 3;
    FillBlock(three);
    zero.SizeX = 111;
    WriteContext(zero, *archive);
    WriteContext(three, *archive);
    const auto sections = Sections(std::string(archive->Text()));
    for (const char* s : {"General", "Context", "VideoPara", "Channel1_", "Channel4_", "Context3",
                          "VideoPara3", "Channel1_3", "Channel4_3"})
        EXPECT_EQ(sections.count(s), 1u) << s;
    EXPECT_EQ(ContextSection(three), "Context3");
    // Channel indexes start at 0 and section names at 1, so index 1 is Channel2_.
    EXPECT_EQ(ChannelSection(zero, 1), "Channel2_");

    SettingsBlock readThree;
    readThree.sectionNumber = 3;
    ReadContext(readThree, *archive);
    // Called as well because ExpectSameBlock also compares ScrPara.
    ReadScriptParameters(readThree, *archive);
    ExpectSameBlock(readThree, three);
    SettingsBlock readZero;
    ReadContext(readZero, *archive);
    // Block three went into the archive last. Reading 111 shows that it left the sections without
    // a number untouched.
    EXPECT_EQ(readZero.SizeX, 111);
}

TEST_F(ContextFiles, MissingKeysTakeTheReadingDefaults) {
    const std::string path = dir.File("sparse.dat");
    // The file has no [Context] and no [VideoPara] section at all, and Channel2_ holds two keys,
    // so nearly every value checked below is a reading default.
    kvtest::WriteFile(
        path, Text({"[General]", "Dll=kvvix516", "Version=1", "[Channel2_]", "SyncGenEnable=10",
                    "StaticPitch=0", "[Camera]", std::string("CameraName=") + kCamera}));
    ASSERT_EQ(board->InitContext(path.c_str()), 0);
    const SettingsBlock& r = board->Requested();
    EXPECT_EQ(r.SyncPort, 0);
    // The defaults differ from input to input (2, 1, 0, 3), so they cannot be replaced by one
    // common value.
    EXPECT_EQ(r.MuxInput[0], 2);
    EXPECT_EQ(r.MuxInput[1], 1);
    EXPECT_EQ(r.MuxInput[2], 0);
    EXPECT_EQ(r.MuxInput[3], 3);
    EXPECT_EQ(r.SyncLevel, 125);
    EXPECT_EQ(r.AdcRefTop[3], 0.7);
    EXPECT_EQ(r.SizeX, 640);
    EXPECT_EQ(r.SizeY, 480);
    EXPECT_EQ(r.PixelClock, 0u);
    EXPECT_EQ(r.ExposureTime, 0u);
    EXPECT_EQ(r.Saturation, 1.0);
    const ChannelRecord& c0 = r.channels[0];
    EXPECT_EQ(c0.BufferId, -1);
    // The default height of a channel is 400 lines, although the default window in [Context] is
    // 480 high.
    EXPECT_EQ(c0.format, (MemoryFormat{640, 400, 640, 1, 8, 8, 0, 0, 0}));
    EXPECT_EQ(r.channels[1].format.StaticPitch, 0) << "0 stays 0";
    // The section has no PixelSize key, so the 10 stored as SyncGenEnable is used in its place.
    // Channel 0 has neither key and gets 8.
    EXPECT_EQ(r.channels[1].format.PixelSize, 10) << "older files kept it under SyncGenEnable";
}

TEST_F(ContextFiles, ContextsOfAnotherVersionAreRefused) {
    // Dll and Version must both be present and match. SubVersion is not a reason to refuse, as the
    // last case loads with 7.
    const struct {
        const char* what;
        std::vector<std::string> general;
        int code;
    } kCases[] = {
        {"version 2", {"[General]", "Dll=kvvix516", "Version=2"}, -16},
        {"another library", {"[General]", "Dll=kvvix716", "Version=1"}, -16},
        {"no version", {"[General]", "Dll=kvvix516"}, -16},
        {"no [General]", {}, -16},
        {"version 1", {"[General]", "Dll=kvvix516", "Version=1", "SubVersion=7"}, 0},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> lines = c.general;
        lines.push_back("[Camera]");
        lines.push_back(std::string("CameraName=") + kCamera);
        const std::string path = dir.File("version.dat");
        kvtest::WriteFile(path, Text(lines));
        // ErrorCode returns kNoError when nothing is thrown, so the table's 0 is translated before
        // comparing. The same text is then given straight to ReadContext, whose -18 reaches
        // callers of InitContext as -16.
        EXPECT_EQ(ErrorCode([&] { board->InitContext(path.c_str()); }),
                  c.code == 0 ? camtest::kNoError : c.code)
            << c.what;
        auto archive = KvArchive::FromText(Text(lines));
        SettingsBlock block;
        EXPECT_EQ(ErrorCode([&] { ReadContext(block, *archive); }),
                  c.code == 0 ? camtest::kNoError : -18)
            << c.what << ": the reader itself says -18";
    }
}

TEST_F(ContextFiles, NoCameraSectionSelectsTest1) {
    const std::string path = dir.File("nocamera.dat");
    kvtest::WriteFile(path, Text({"[General]", "Dll=kvvix516", "Version=1"}));
    ASSERT_EQ(board->InitContext(path.c_str()), 0);
    EXPECT_EQ(board->Selected().name, "Test1");
    ASSERT_EQ(board->ApplySettings(), 0);
    EXPECT_EQ(board->Current().name, "Test1");

    // Test1 is looked up in the board's own database. This one knows just the camera Other, so the
    // fallback fails with -48 like any unknown name.
    auto without = MakeBoard(camtest::DatabaseFromText(
        Text({"[General]", "GrabberType=7", "[Cameras]", "Count=1", "CameraName0=Other"})));
    EXPECT_EQ(ErrorCode([&] { without->InitContext(path.c_str()); }), -48);
}

TEST_F(ContextFiles, AFailedLoadKeepsThePreviousSettings) {
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    FillBlock(board->Requested());
    const std::string good = dir.File("good.dat");
    ASSERT_EQ(board->WriteSetupFile(good.c_str(), 1), 0);
    auto fresh = MakeBoard(camtest::ShippedDatabase());
    ASSERT_EQ(fresh->InitContext(good.c_str()), 0);
    // A copy of the block, not a reference, since the loads below are aimed at the live one.
    const SettingsBlock before = fresh->Requested();
    const std::string camera = fresh->Selected().name;

    const std::string goodText = StoredText(good);
    // Every bad file differs from the loaded one in its window too, so that reading it into
    // the live settings would show.
    auto replaced = [&](const std::string& from, const std::string& to) {
        // With two empty strings the first replacement finds position 0 and changes nothing, so
        // replaced("", "") differs from the good text in SizeX alone.
        std::string t = goodText;
        t.replace(t.find(from), from.size(), to);
        t.replace(t.find("SizeX=1000"), 10, "SizeX=5");
        return t;
    };
    // The cases fail at different points: the version check, the camera lookup, opening the file
    // and its size header. The requested block and the selected camera must be unchanged after
    // each of them.
    const struct {
        const char* what;
        std::string text;  // empty: no file at all
        int code;
    } kCases[] = {
        {"version 2", replaced("Version=1", "Version=2"), -16},
        {"unknown camera", replaced(std::string("CameraName=") + kCamera, "CameraName=Nobody"),
         -48},
        {"missing file", "", 2},
        {"zero size header", "00000000\r\n" + replaced("", ""), 3},
    };
    for (const auto& c : kCases) {
        const std::string path = dir.File("bad.dat");
        // Removes what the previous case left, as the missing file case writes nothing and would
        // otherwise load that.
        std::remove(path.c_str());
        if (!c.text.empty()) kvtest::WriteFile(path, c.text);
        EXPECT_EQ(ErrorCode([&] { fresh->InitContext(path.c_str()); }), c.code) << c.what;
        ExpectSameBlock(fresh->Requested(), before);
        EXPECT_EQ(fresh->Selected().name, camera) << c.what;
    }
    // An empty name loads nothing and is no error, so the earlier settings stay here too.
    EXPECT_EQ(fresh->InitContext(""), 0);
    ExpectSameBlock(fresh->Requested(), before);
}

TEST_F(ContextFiles, NumbersThatDoNotFitTheirFieldAreRefusedNeverWrapped) {
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    FillBlock(board->Requested());
    const std::string good = dir.File("good.dat");
    ASSERT_EQ(board->WriteSetupFile(good.c_str(), 1), 0);
    auto fresh = MakeBoard(camtest::ShippedDatabase());
    ASSERT_EQ(fresh->InitContext(good.c_str()), 0);
    const SettingsBlock before = fresh->Requested();
    const std::string goodText = StoredText(good);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = goodText;
        const size_t at = t.find(from);
        // Guards the table: if the text to replace were not in the file, the case would run on an
        // unchanged file and prove nothing.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    // Several values would turn into harmless ones if cut to 32 bits: 4294967297 is 2^32 + 1 and
    // would pass as version 1. Others stand on either side of a limit: BufferId is taken at
    // 1073741823, which is 2^30 - 1, and refused at 2^30, and below -1, the value for no buffer.
    // PixelClock is taken at 2^32 - 1 and refused at 2^32. The hexadecimal FrameCount and the
    // twenty-digit ScrPara0 must be refused as well.
    const struct {
        const char* from;
        const char* to;
        const char* named;  // in the message; empty: the file is taken
    } kCases[] = {
        {"SizeX=1000", "SizeX=4294967616", "[Context] SizeX=4294967616"},  // was 320
        {"BufferId=20", "BufferId=2147483647", "[Channel1_] BufferId"},
        {"BufferId=21", "BufferId=-2", "[Channel2_] BufferId"},
        {"BufferId=22", "BufferId=1073741824", "[Channel3_] BufferId"},
        {"BufferId=23", "BufferId=1073741823", ""},
        {"SizeY=600", "SizeY=-2147483649", "[Channel1_] SizeY"},
        {"FrameCount=2", "FrameCount=0x1FFFFFFFF", "[Channel1_] FrameCount"},
        {"PixelClock=40000000", "PixelClock=4294967296", "[Context] PixelClock"},
        {"PixelClock=40000000", "PixelClock=4294967295", ""},
        {"ScrPara0=-100", "ScrPara0=99999999999999999999", "[Context] ScrPara0"},
        {"Version=1", "Version=4294967297", "[General] Version"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.to);
        const std::string path = dir.File("big.dat");
        kvtest::WriteFile(path, replaced(c.from, c.to));
        if (!*c.named) {
            EXPECT_EQ(fresh->InitContext(path.c_str()), 0);
            // An accepted case has changed the requested block. Loading the good file again
            // restores it, so that the next refused case can be compared with before.
            ASSERT_EQ(fresh->InitContext(good.c_str()), 0);
            continue;
        }
        try {
            fresh->InitContext(path.c_str());
            // Reached when InitContext returns normally, which for these cases is the failure.
            ADD_FAILURE() << "accepted";
        } catch (const GrabberErr& e) {
            EXPECT_EQ(e.code, -16);
            // The message has to name the section and key, since SizeX, for one, occurs in several
            // sections.
            EXPECT_NE(std::string(e.message).find(c.named), std::string::npos) << e.message;
        }
        ExpectSameBlock(fresh->Requested(), before);
    }
    // Unsigned values come back whichever of their two forms the file holds.
    kvtest::WriteFile(dir.File("u.dat"),
                      replaced("ExposureTime=-1294967296", "ExposureTime=3000000000"));
    // 3000000000 - 2^32 is -1294967296, the signed form that the writer stored. Both texts stand
    // for the same 32 bits and give the same ExposureTime.
    ASSERT_EQ(fresh->InitContext(dir.File("u.dat").c_str()), 0);
    EXPECT_EQ(fresh->Requested().ExposureTime, 3000000000u);
}

TEST_F(ContextFiles, SavingThroughALinkUpdatesItsTarget) {
    const std::string target = dir.File("real.dat");
    ASSERT_EQ(board->WriteSetupFile(target.c_str(), 1), 0);
    const std::string link = dir.File("link.dat");
    // The relative target is resolved from the directory of the link, where real.dat lies.
    ASSERT_EQ(symlink("real.dat", link.c_str()), 0);
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    board->Requested().ExposureTime = 4321;
    // 0 is enough, because the path leads through the link to a file that exists.
    ASSERT_EQ(board->WriteSetupFile(link.c_str(), 0), 0);
    struct stat st;
    // lstat looks at the link itself. Had saving put a new file in its place, this would report a
    // regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(StoredText(target).find("ExposureTime=4321"), std::string::npos);
}

TEST_F(ContextFiles, AnExistingFileThatCannotBeReadIsNotReplaced) {
    const std::string zeroHeader = dir.File("zero.dat");
    const std::string content = "00000000\r\n; Context File\r\n[General]\r\nDll=kvvix516";
    kvtest::WriteFile(zeroHeader, content);
    // The 1 allows a missing file to be made, not an unreadable one to be overwritten. The content
    // is compared afterwards, since an error code alone would not show that the file survived.
    EXPECT_EQ(ErrorCode([&] { board->WriteSetupFile(zeroHeader.c_str(), 1); }), -15);
    EXPECT_EQ(kvtest::ReadFile(zeroHeader), content);

    // A compressed file cut short.
    const std::string good = dir.File("cut.dat");
    ASSERT_EQ(board->WriteSetupFile(good.c_str(), 1), 0);
    std::string bytes = kvtest::ReadFile(good);
    // Half of the file still begins with the gzip bytes, so it is recognised as compressed and
    // fails while being unpacked.
    bytes.resize(bytes.size() / 2);
    kvtest::WriteFile(good, bytes);
    EXPECT_EQ(ErrorCode([&] { board->WriteSetupFile(good.c_str(), 1); }), -15);
    EXPECT_EQ(kvtest::ReadFile(good), bytes);

    // Something in the way that is no file at all.
    const std::string directory = dir.File("adir.dat");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_EQ(ErrorCode([&] { board->WriteSetupFile(directory.c_str(), 1); }), -15);
    struct stat st;
    ASSERT_EQ(stat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ContextFiles, AnExistingPlainFileKeepsItsOwnLines) {
    const std::string path = dir.File("own.dat");
    // The file has no [General] section, which InitContext would refuse, but saving over it works
    // and merges the board's values into what is there.
    kvtest::WriteFile(path, Text({"; written by hand", "[Context]", "; my remark", "SizeX=1",
                                  "[Extra]", "Mine=yes"}));
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 0), 0);
    const std::string text = StoredText(path);
    // SizeX is replaced where it stands, below the remark, with the board's 640. The opening ";
    // Context File" line belongs to new files and is not added here.
    EXPECT_EQ(text.rfind("; written by hand\r\n[Context]\r\n; my remark\r\nSizeX=640\r\n", 0), 0u)
        << text.substr(0, 120);
    EXPECT_NE(text.find("[Extra]\r\nMine=yes\r\n"), std::string::npos);
    EXPECT_EQ(text.find("; Context File"), std::string::npos);
}

// --- buffer registrations of channel records -------------------------------------------

TEST(ChannelLinks, CopiesNeverShareOrDuplicateARegistration) {
    camtest::LinkRegistry registry;
    FrameBuffer* buffer = camtest::FakeBuffer(0);
    SettingsBlock a;
    // The registration is made for this very record, so it has to go to Attach on the same one.
    a.channels[0].Attach(buffer, registry.Register(a.channels[0]));
    ASSERT_EQ(registry.Live(), 1);

    // The copy holds the same buffer through a registration for its own slot, which raises the
    // count from 1 to 2.
    SettingsBlock b = a;
    EXPECT_EQ(b.channels[0].Buffer(), buffer);
    EXPECT_EQ(registry.Live(), 2);
    EXPECT_EQ(registry.Registrations(a.channels[0].BufferSlot()), 1);
    EXPECT_EQ(registry.Registrations(b.channels[0].BufferSlot()), 1);

    b = a;  // same buffer already: its own registration stays
    EXPECT_EQ(registry.Live(), 2);
    a = b;
    EXPECT_EQ(registry.Live(), 2);

    // The buffer going away clears every record that holds it.
    registry.DestroyBuffer(buffer);
    EXPECT_EQ(a.channels[0].Buffer(), nullptr);
    EXPECT_EQ(b.channels[0].Buffer(), nullptr);

    FrameBuffer* second = camtest::FakeBuffer(1);
    // Destroying the buffer cleared the pointers but left both registrations counted. The new one
    // takes the place of a's old one and b's is still there, so the count stays 2 until b is
    // assigned.
    a.channels[0].Attach(second, registry.Register(a.channels[0]));
    EXPECT_EQ(registry.Live(), 2) << "attaching drops the old registration";
    b = a;
    EXPECT_EQ(b.channels[0].Buffer(), second);
    EXPECT_EQ(registry.Live(), 2) << "b's old registration went with its old buffer";
    a.channels[0].Detach();
    EXPECT_EQ(registry.Live(), 1);
    {
        SettingsBlock c = b;
        // b's registration and that of the copy c; the latter ends with the enclosing scope.
        EXPECT_EQ(registry.Live(), 2);
    }
    EXPECT_EQ(registry.Live(), 1) << "a destroyed copy unregisters";
}

TEST_F(ContextFiles, LoadingAndApplyingKeepOneRegistrationPerRecord) {
    // A local, and so gone before the fixture destroys board. That is why both records are
    // detached at the end of the test.
    camtest::LinkRegistry registry;
    FrameBuffer* buffer = camtest::FakeBuffer(0);
    ASSERT_EQ(board->SelectCamera(kCamera), 0);
    ChannelRecord& requested = board->Requested().channels[0];
    requested.Attach(buffer, registry.Register(requested));
    ASSERT_EQ(board->ApplySettings(), 0);
    // Applying copies the requested block to the applied one, and the copy registers its own slot:
    // one registration in each block.
    EXPECT_EQ(registry.Live(), 2);
    EXPECT_EQ(registry.Registrations(board->Requested().channels[0].BufferSlot()), 1);
    EXPECT_EQ(registry.Registrations(board->Applied().channels[0].BufferSlot()), 1);

    const std::string path = dir.File("links.dat");
    ASSERT_EQ(board->WriteSetupFile(path.c_str(), 1), 0);
    // The file holds no usable buffer pointer, so the record keeps the one it had, and its
    // registration is neither lost nor doubled.
    ASSERT_EQ(board->InitContext(path.c_str()), 0);
    EXPECT_EQ(board->Requested().channels[0].Buffer(), buffer) << "loading keeps the buffer";
    EXPECT_EQ(registry.Live(), 2);

    // Makes ApplySettings fail with -46. The failing path handles the same blocks and must leave
    // one registration for each, as before.
    hw.applyTimingFailures = {-46, 0};
    EXPECT_EQ(ErrorCode([&] { board->ApplySettings(); }), -46);
    EXPECT_EQ(registry.Live(), 2);
    EXPECT_EQ(registry.Registrations(board->Requested().channels[0].BufferSlot()), 1);
    // Both blocks must still be reachable from the registry after the failure, or one of the
    // pointers would remain set.
    registry.DestroyBuffer(buffer);
    EXPECT_EQ(board->Requested().channels[0].Buffer(), nullptr);
    EXPECT_EQ(board->Applied().channels[0].Buffer(), nullptr);
    // The registrations go before the registry does.
    board->Requested().channels[0].Detach();
    board->Applied().channels[0].Detach();
    EXPECT_EQ(registry.Live(), 0);
}

}  // namespace
