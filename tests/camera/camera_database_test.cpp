/*
 * Checks how camera descriptions are read from a text database, looked up, and evaluated. The
 * first group works on the shipped database, as the built file, as the compressed copy in the
 * library and as source text, and runs every camera's formulas with its start values. The later
 * groups build small databases in memory to pin down one reading rule at a time: skipped names,
 * defaults, cut texts, refused divisors. Loading fills the record list, and the find calls then
 * copy records out of it, with FindNext depending on an earlier FindFirst.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <set>
#include <string>

#include "camera/camera_archive.h"
#include "camera/camera_record.h"
#include "camera/formula.h"
#include "camera/kv_archive.h"
#include "camera_test_support.h"
#include "test_util.h"

namespace {

using camtest::DatabaseFromText;
using camtest::ErrorCode;
using camtest::Text;

// Unpacks a gzip image with zlib and returns its content. Errors are reported as test failures,
// and whatever was unpacked up to then is still returned.
std::string Gunzip(const unsigned char* data, size_t size) {
    z_stream z{};
    // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer
    // instead of its own format.
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    std::string out;
    char buf[16384];
    int rc;
    do {
        // The output buffer is offered afresh on each pass, and only the part that inflate filled
        // is appended. The loop ends at the end of the stream or at an error; truncated input
        // finally makes no progress and returns a code other than Z_OK, so the check after the
        // loop fails.
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// Names in list order, so comparing two results also compares the order of the cameras.
std::vector<std::string> Names(const CameraArchive& db) {
    std::vector<std::string> names;
    for (const auto& r : db.Records()) names.push_back(r.name);
    return names;
}

// --- the shipped database ------------------------------------------------------------

TEST(ShippedDatabase, LoadsFromTheFileTheBuildMakes) {
    auto db = camtest::ShippedDatabase();
    EXPECT_EQ(db->GrabberType(), 7);
    EXPECT_EQ(db->Version(), 0x10000u);
    EXPECT_GE(db->Loaded(), 24);
    // CameraCount is the number the text declares and Loaded the number of records kept. They are
    // equal only if no entry of the shipped list has an empty name.
    EXPECT_EQ(db->Loaded(), db->CameraCount());

    // The default simulated board has a free-running 8-bit camera of 1024 x 1024 pixels
    // and Camera Link firmware: the first camera offered is the one that fits it.
    const CameraRecord& first = db->Records().front();
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(first.firmware, "m4k2_cl");
    EXPECT_EQ(first.PixelSize, 8);
    EXPECT_EQ(first.SizeX, 1024);
    EXPECT_EQ(first.LinesPerFrame, 1024);
    EXPECT_FALSE(first.fLineScan);
    EXPECT_EQ(first.fEnExpose, 0) << "free running: the board generates no exposure";
}

TEST(ShippedDatabase, BuiltInCopyIsTheStoredFileCompressed) {
    const unsigned char* image = BuiltinCameraDatabase();
    const int size = BuiltinCameraDatabaseSize();
    // A gzip file has at least a 10-byte header and an 8-byte trailer, so anything up to 18 bytes
    // holds no data.
    ASSERT_GT(size, 18);
    // The two bytes that mark a gzip file.
    EXPECT_EQ(image[0], 0x1F);
    EXPECT_EQ(image[1], 0x8B);
    const std::string stored = kvtest::ReadFile(camtest::BuiltDatabasePath());
    EXPECT_EQ(Gunzip(image, size), stored);
    // Size header: text length + 100, eight digits, CR LF; no line break at the end.
    char header[16];
    // The header itself takes 10 characters and is not counted in the text length. A stored file
    // of 5000 bytes has 4990 bytes of text and so begins with 00005090.
    std::snprintf(header, sizeof header, "%08d\r\n", static_cast<int>(stored.size() - 10 + 100));
    EXPECT_EQ(stored.substr(0, 10), header);
    EXPECT_NE(stored.back(), '\n');
}

TEST(ShippedDatabase, BuiltInCopyStandsInForAMissingFile) {
    kvtest::TempDir dir;
    // The temporary directory is empty, so the named file does not exist and the archive has to
    // use the image passed along.
    CameraArchive builtin(dir.File("kvvix716.cam").c_str(), -1, BuiltinCameraDatabase(),
                          BuiltinCameraDatabaseSize());
    builtin.Load();
    auto file = camtest::ShippedDatabase();
    ASSERT_EQ(Names(builtin), Names(*file));
    for (size_t i = 0; i < file->Records().size(); ++i) {
        const CameraRecord& a = builtin.Records()[i];
        const CameraRecord& b = file->Records()[i];
        EXPECT_EQ(a.formulas, b.formulas) << a.name;
        EXPECT_EQ(a.PixelClock, b.PixelClock) << a.name;
        EXPECT_EQ(a.UserDesc, b.UserDesc) << a.name;
    }
    // The source text (no size header) reads the same.
    CameraArchive source(camtest::SourceDatabasePath().c_str(), -1, nullptr, 0);
    source.Load();
    EXPECT_EQ(Names(source), Names(*file));
}

TEST(ShippedDatabase, BoardOpensTheFileBesideTheLibraryElseTheBuiltInCopy) {
    kvtest::TempDir dir;
    const std::string directory = dir.Path() + "/";
    // The directory is passed with its trailing slash. It contains no database yet, so the number
    // of cameras must match the shipped one.
    auto builtin = OpenBoardCameraDatabase(directory, -1);
    EXPECT_EQ(builtin->Loaded(), camtest::ShippedDatabase()->Loaded());

    kvtest::WriteFile(dir.File("kvvix716.cam"),
                      Text({"[General]", "GrabberType=7", "[Cameras]", "Count=1",
                            "CameraName0=Own Camera", "[Own Camera]", "PixelSize=12"}));
    auto own = OpenBoardCameraDatabase(directory, -1);
    // The built-in copy has at least 24 cameras; finding exactly one shows that the file replaces
    // it and is not merged with it.
    ASSERT_EQ(own->Loaded(), 1);
    EXPECT_EQ(own->Records()[0].name, "Own Camera");
    EXPECT_EQ(own->Records()[0].PixelSize, 12);
}

TEST(ShippedDatabase, ADatabaseOfAnotherGrabberTypeIsRefused) {
    kvtest::TempDir dir;
    kvtest::WriteFile(dir.File("kvvix716.cam"), Text({"[General]", "GrabberType=4", "[Cameras]",
                                                      "Count=1", "CameraName0=A"}));
    EXPECT_EQ(ErrorCode([&] { OpenBoardCameraDatabase(dir.Path() + "/", -1); }), -98);
    // Without the key the type is 4 as well.
    kvtest::WriteFile(dir.File("kvvix716.cam"), Text({"[Cameras]", "Count=0"}));
    // An empty camera list would be harmless by itself; the missing GrabberType is what gets this
    // text refused.
    EXPECT_EQ(ErrorCode([&] { OpenBoardCameraDatabase(dir.Path() + "/", -1); }), -98);
}

TEST(ShippedDatabase, NoFileAndNoImageCannotOpen) {
    kvtest::TempDir dir;
    // The constructor raises the error, before any call of Load.
    EXPECT_EQ(ErrorCode([&] { CameraArchive db(dir.File("none.cam").c_str(), -1, nullptr, 0); }),
              2);
}

// Every camera is usable: its firmware is one of ours, its values are ones the board can
// divide by, its script parameters start within their limits, and every formula of it
// evaluates with those start values the way the timing manager calls it.
TEST(ShippedDatabase, EveryCameraIsConsistentAndItsFormulasEvaluate) {
    auto db = camtest::ShippedDatabase();
    // The complete set of firmware names. Each camera must use one of them, and at the end the set
    // of names seen must equal it, so a design that no camera uses also fails the test.
    const std::set<std::string> firmwares = {"m4k2", "m4k2_so", "m4k2_cl"};
    std::set<std::string> seenFirmware;
    std::set<int> pixelSizes;
    int lineCameras = 0, triggered = 0, twoTap = 0, names = 0;
    for (const CameraRecord& c : db->Records()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firmwares.count(c.firmware), 1u);
        seenFirmware.insert(c.firmware);
        pixelSizes.insert(c.PixelSize);
        EXPECT_EQ(ErrorCode([&] { CheckCameraDivisors(c); }), camtest::kNoError);
        EXPECT_LE(c.MinPixelClock, c.PixelClock);
        EXPECT_GE(c.MaxPixelClock, c.PixelClock);
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(c.UserMin[i], c.UserVar[i]);
            EXPECT_GE(c.UserMax[i], c.UserVar[i]);
            EXPECT_FALSE(c.UserDesc[i].empty());
        }
        // A fatal check ends the whole test here, so the cameras after a failing one are not
        // examined in that run.
        ASSERT_TRUE(c.HasFormula(kRealExposureCalc));
        // The variables as the formulas see them: v2 is the pixel clock in MHz, v3 the exposure of
        // 1000 us, and v5 to v7 the three script parameters. v0 and v1 start at 0 and are filled
        // in during the loop.
        double v[10] = {0,
                        0,
                        c.PixelClock,
                        1000,
                        0,
                        double(c.UserVar[0]),
                        double(c.UserVar[1]),
                        double(c.UserVar[2]),
                        0,
                        0};
        // Slots are evaluated in rising order and the two constants are put back into v[0] and
        // v[1]. Formulas in later slots can therefore use v0 and v1; one evaluated before its
        // constant would see 0.
        for (int slot = 0; slot < kFormulaCount; ++slot) {
            if (!c.HasFormula(slot)) continue;
            double value = 0;
            ASSERT_EQ(EvaluateFormula(c.formulas[slot].c_str(), v, 10, &value), kFormulaOk)
                << FormulaKey(slot) << "=" << c.formulas[slot];
            EXPECT_TRUE(std::isfinite(value)) << FormulaKey(slot);
            // Negative results are refused along with infinite ones; 0 is allowed.
            EXPECT_GE(value, 0.0) << FormulaKey(slot);
            if (slot == kConst0Calc) v[0] = value;
            if (slot == kConst1Calc) v[1] = value;
        }
        lineCameras += c.fLineScan;
        // Counted as triggered when the board generates at least one of the two signals.
        triggered += c.fEnExpose != 0 || c.fEnPrin != 0;
        int group = -1;
        double fraction = 0;
        // Channel 1 exists only for cameras that deliver a line in parts. In the shipped database
        // it belongs to group 0 and starts at half the line, which has to go together with XDiv 2.
        if (c.ChannelGroup(1, &group, &fraction)) {
            ++twoTap;
            EXPECT_EQ(group, 0);
            EXPECT_EQ(fraction, 0.5);
            EXPECT_EQ(c.XDiv, 2);
        }
        // Adds 1 for an exact match, upper and lower case included; the sum must be exactly 1 so
        // that the default camera is unambiguous.
        names += c.name == "Test1";
    }
    EXPECT_EQ(seenFirmware, firmwares);
    for (int bits : {8, 10, 12, 16, 24}) EXPECT_EQ(pixelSizes.count(bits), 1u) << bits;
    EXPECT_GE(lineCameras, 3);
    EXPECT_GE(triggered, 6);
    EXPECT_GE(twoTap, 3);
    EXPECT_EQ(names, 1) << "a context without [Camera] selects Test1";
}

// The documented 10-bit triggered camera at 28.375 MHz, 1000 us exposure and its start
// values (1024, 1024, 8).
TEST(ShippedDatabase, WorkedExampleCameraGivesItsDocumentedTiming) {
    auto db = camtest::ShippedDatabase();
    CameraRecord c;
    // The name is given in lower case on purpose, as the look-up ignores case.
    ASSERT_EQ(db->FindByName("quilmar qa-1024-10 trg.", c), 0);
    EXPECT_EQ(c.type, 2);
    EXPECT_EQ(c.firmware, "m4k2_cl");
    EXPECT_EQ(c.PixelSize, 10);
    EXPECT_EQ(c.SigStd, 3);
    EXPECT_EQ(c.CCxSel, 169);
    // The limits come from the camera's own entry. Limits derived as 99 % and 101 % of the clock
    // would be 28.09125 and 28.65875, which these exact comparisons would reject.
    EXPECT_EQ(c.MinPixelClock, 28.0912);
    EXPECT_EQ(c.MaxPixelClock, 28.6588);
    // The leading blank stays in the stored text, and the evaluation further down copes with it.
    EXPECT_EQ(c.formulas[kRealExposureCalc], " v3");
    EXPECT_EQ(c.fEnPrin, 1);
    EXPECT_FALSE(c.fPrinActiveHigh);
    double v[10] = {0, 0, 28.375, 1000, 0, 1024, 1024, 8, 0, 0};
    // The constants must be computed first because their results are inputs to the formulas after
    // them. The first gives the exposure in pixel clocks: 28.375 MHz * 1000 us = 28375.
    ASSERT_EQ(EvaluateFormula(c.formulas[kConst0Calc].c_str(), v, 10, &v[0]), kFormulaOk);
    ASSERT_EQ(EvaluateFormula(c.formulas[kConst1Calc].c_str(), v, 10, &v[1]), kFormulaOk);
    EXPECT_EQ(v[0], 28375.0);
    EXPECT_EQ(v[1], (1024.0 + 8) * 1024 + 8 + 42 + 10);
    // 1032 * 1024 = 1056768, and the 60 added clocks make 1056828.
    double prinStart = -1, prinStop = -1, exposure = -1;
    ASSERT_TRUE(c.HasFormula(kPrinStartCalc)) << "\"0 ; remark\" is a formula, only \"0\" is none";
    ASSERT_EQ(EvaluateFormula(c.formulas[kPrinStartCalc].c_str(), v, 10, &prinStart), kFormulaOk);
    ASSERT_EQ(EvaluateFormula(c.formulas[kPrinStopCalc].c_str(), v, 10, &prinStop), kFormulaOk);
    ASSERT_EQ(EvaluateFormula(c.formulas[kRealExposureCalc].c_str(), v, 10, &exposure), kFormulaOk);
    EXPECT_EQ(prinStart, 0.0);
    // The pulse stops after exactly the exposure time in clocks, the same 28375 as the first
    // constant.
    EXPECT_EQ(prinStop, 28375.0);
    EXPECT_EQ(exposure, 1000.0);
}

// --- reading rules, on small databases ------------------------------------------------

TEST(CameraRecordReading, EmptyNamesAreSkippedAndIndexesCountTheOthers) {
    auto db = DatabaseFromText(Text({"[General]", "GrabberType=7", "[Cameras]", "Count=3",
                                     "CameraName0=First", "CameraName1=", "CameraName2=Third",
                                     "[First]", "PixelSize=8", "[Third]", "PixelSize=10"}));
    ASSERT_EQ(db->Loaded(), 2);
    // The declared count stays 3 although only two records were kept.
    EXPECT_EQ(db->CameraCount(), 3);
    EXPECT_EQ(db->Records()[0].name, "First");
    EXPECT_EQ(db->Records()[0].index, 0);
    EXPECT_EQ(db->Records()[1].name, "Third");
    // The index is the position among the records kept, not the number in the key: CameraName2
    // becomes index 1.
    EXPECT_EQ(db->Records()[1].index, 1);
    EXPECT_EQ(db->Records()[1].PixelSize, 10);
}

TEST(CameraRecordReading, ACountBeyondTheLimitIsRefusedBeforeAnyNameIsRead) {
    // The first value above the limit of 4096, and the largest 32-bit signed integer.
    for (const char* count : {"4097", "2147483647"}) {
        const std::string text =
            Text({"[General]", "GrabberType=7", "[Cameras]", std::string("Count=") + count,
                  "CameraName0=First", "[First]", "PixelSize=8"});
        // Built directly so that the call of Load, which raises the error, sits inside the try
        // block.
        auto db = std::make_unique<CameraArchive>(KvArchive::FromText(text, "test.cam"), -1);
        try {
            db->Load();
            ADD_FAILURE() << count << " accepted";
        } catch (const GrabberErr& e) {
            EXPECT_EQ(e.code, -44) << count;
            // The message must quote the offending count, so that a user can find it in the file.
            EXPECT_NE(std::string(e.message).find(count), std::string::npos) << e.message;
        }
    }
    // At the limit the names are read; missing ones are empty and skipped.
    auto db = DatabaseFromText(Text({"[General]", "GrabberType=7", "[Cameras]", "Count=4096",
                                     "CameraName4095=Last", "[Last]", "PixelSize=12"}));
    ASSERT_EQ(db->Loaded(), 1);
    EXPECT_EQ(db->Records()[0].PixelSize, 12);
}

TEST(CameraRecordReading, ANameListedAgainGivesTheSameRecordWithItsOwnIndex) {
    auto db =
        DatabaseFromText(Text({"[General]", "GrabberType=7", "[Cameras]", "Count=3",
                               "CameraName0=Cam", "CameraName1=Other", "CameraName2=Cam", "[Cam]",
                               "PixelSize=10", "IntervalCalc=v4 1 +", "[Other]", "PixelSize=8"}));
    ASSERT_EQ(db->Loaded(), 3);
    // Both entries read the same section in full, formulas included, and differ only in their
    // index.
    for (int i : {0, 2}) {
        EXPECT_EQ(db->Records()[i].name, "Cam");
        EXPECT_EQ(db->Records()[i].index, i);
        EXPECT_EQ(db->Records()[i].PixelSize, 10);
        EXPECT_EQ(db->Records()[i].formulas[kIntervalCalc], "v4 1 +");
    }
    EXPECT_EQ(db->Records()[1].PixelSize, 8);
}

TEST(CameraRecordReading, SpecialValues) {
    // Four cameras, each for one group of rules: limits given as 0, limits missing, only one limit
    // given, and the handling of formulas, user registers and channel pitches.
    auto db = DatabaseFromText(Text({
        "[Cameras]",
        "Count=4",
        "CameraName0=A",
        "CameraName1=B",
        "CameraName2=C",
        "CameraName3=D",
        "[A]",
        "DataModes=1",
        "PixelClock=40",
        "MinPixelClock=0",
        "MaxPixelClock=0",
        "[B]",
        "DataModes=0x01010101",
        "PixelClock=40",
        "[C]",
        "DataModes=0x05050505",
        "PixelClock=28.375",
        "MinPixelClock=20",
        "[D]",
        "TYPE=3",
        "Const0Calc=0",
        "Const1Calc=",
        "ExposeStopCalc=v0 ; stop",
        "URegName1=Gain",
        "URegNr1=0x3E0",
        "URegHBit1=7",
        "URegLBit1=0",
        "URegName2=",
        "URegName3=Lost",
        "CannelPitch0_1=0.5",
        "CannelPitch1_0=0.25",
    }));
    ASSERT_EQ(db->Loaded(), 4);
    const CameraRecord& a = db->Records()[0];
    EXPECT_EQ(a.DataModes, -1) << "1 counts as not set";
    // A limit of 0 counts as missing and is derived from the clock: 40 * 0.99 = 39.6 and 40 * 1.01
    // = 40.4.
    EXPECT_DOUBLE_EQ(a.MinPixelClock, 39.6);
    EXPECT_DOUBLE_EQ(a.MaxPixelClock, 40.4);
    const CameraRecord& b = db->Records()[1];
    EXPECT_EQ(b.DataModes, 0x01010101);
    EXPECT_DOUBLE_EQ(b.MinPixelClock, 39.6) << "missing: 99 % of the clock";
    EXPECT_DOUBLE_EQ(b.MaxPixelClock, 40.4);
    const CameraRecord& c = db->Records()[2];
    EXPECT_EQ(c.DataModes, 0x05050505);
    // The limits are completed one by one: the given minimum of 20 is kept while the missing
    // maximum becomes 28.375 * 1.01.
    EXPECT_EQ(c.MinPixelClock, 20.0);
    EXPECT_NEAR(c.MaxPixelClock, 28.375 * 1.01, 1e-6);

    const CameraRecord& d = db->Records()[3];
    EXPECT_EQ(d.type, 3) << "keys are found without regard to case";
    EXPECT_FALSE(d.HasFormula(kConst0Calc)) << "\"0\" is no formula";
    EXPECT_FALSE(d.HasFormula(kConst1Calc)) << "empty is no formula";
    // The text after the semicolon is stored with the formula rather than cut off when reading.
    EXPECT_EQ(d.formulas[kExposeStopCalc], "v0 ; stop");
    // The keys count from 1 and the array from 0, so URegName1 is entry 0. The number may be
    // written in hexadecimal, and the missing start value becomes -1.
    EXPECT_EQ(d.userRegisters[0].name, "Gain");
    EXPECT_EQ(d.userRegisters[0].number, 0x3E0);
    EXPECT_EQ(d.userRegisters[0].highBit, 7);
    EXPECT_EQ(d.userRegisters[0].lowBit, 0);
    EXPECT_EQ(d.userRegisters[0].defaultValue, -1);
    EXPECT_TRUE(d.userRegisters[1].name.empty()) << "reading stops at the first empty name";
    EXPECT_TRUE(d.userRegisters[2].name.empty());
    int group = -1;
    double fraction = -1;
    // Channels are numbered through the pitches that are set, not by fixed places per group. Pitch
    // 0_0 is preset to 0 and is channel 0, 0_1 is channel 1, and 1_0 follows as channel 2 in group
    // 1. No fourth pitch is set, so channel 3 does not exist.
    ASSERT_TRUE(d.ChannelGroup(1, &group, &fraction));
    EXPECT_EQ(group, 0);
    EXPECT_EQ(fraction, 0.5);
    ASSERT_TRUE(d.ChannelGroup(2, &group, &fraction));
    EXPECT_EQ(group, 1);
    EXPECT_EQ(fraction, 0.25);
    EXPECT_FALSE(d.ChannelGroup(3, &group, &fraction));
}

TEST(CameraRecordReading, AMissingSectionGivesTheDefaults) {
    // The list names a camera that has no section. It is still loaded, and each value takes its
    // default.
    auto db = DatabaseFromText(Text({"[Cameras]", "Count=1", "CameraName0=Nowhere"}));
    ASSERT_EQ(db->Loaded(), 1);
    const CameraRecord& r = db->Records()[0];
    const CameraRecord d;
    EXPECT_EQ(r.name, "Nowhere");
    EXPECT_EQ(r.firmware, "m4k2");
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.XDiv, 1);
    EXPECT_EQ(r.PixMultipl, 1);
    EXPECT_EQ(r.LineMultipl, 1);
    EXPECT_EQ(r.DataModes, -1);
    EXPECT_EQ(r.DataModes600, -1);
    EXPECT_EQ(r.SortModes600, -1);
    EXPECT_EQ(r.BayerStartWith, -1);
    EXPECT_EQ(r.AlignX, 4);
    EXPECT_EQ(r.AlignY, 1);
    EXPECT_EQ(r.PixelClock, 10.0);
    // The limits follow from the default clock of 10: 99 % and 101 % of it.
    EXPECT_DOUBLE_EQ(r.MinPixelClock, 9.9);
    EXPECT_DOUBLE_EQ(r.MaxPixelClock, 10.1);
    EXPECT_EQ(r.CCxSel, 170);
    for (const auto& f : r.formulas) EXPECT_TRUE(f.empty());
    for (const auto& u : r.userRegisters) {
        EXPECT_TRUE(u.name.empty());
        EXPECT_EQ(u.number, -1);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(r.channelPitch[i][j], i == 0 && j == 0 ? 0.0 : CameraRecord::kNoPitch);
    // Compared with a default-constructed record, so the reader's defaults and those of the type
    // cannot drift apart.
    EXPECT_EQ(r.UserVar, d.UserVar);
    EXPECT_EQ(r.UserDesc, d.UserDesc);
}

TEST(CameraRecordReading, TextsAreCutToTheirFields) {
    const std::string longName(300, 'n');
    // The camera name is shortened to 250 characters here, before the text is built, and must
    // survive whole. The firmware name keeps 79 of its 100 characters and the description 31 of
    // its 40.
    auto db = DatabaseFromText(
        Text({"[Cameras]", "Count=1", "CameraName0=" + longName.substr(0, 250),
              "[" + longName.substr(0, 250) + "]", "Firmware=" + std::string(100, 'f'),
              "UserDesc1=" + std::string(40, 'd')}));
    ASSERT_EQ(db->Loaded(), 1);
    EXPECT_EQ(db->Records()[0].name.size(), 250u);
    EXPECT_EQ(db->Records()[0].firmware, std::string(79, 'f'));
    EXPECT_EQ(db->Records()[0].UserDesc[0], std::string(31, 'd'));
}

// Divisors of 0 and, from HugeP on, values the settings multiply by that would overflow.
TEST(CameraRecordReading, DivisorsOfZeroAreRefused) {
    // Loading accepts all twelve cameras; the refusal comes from CheckCameraDivisors. Cameras 0 to
    // 9 each carry one bad value, and the last two must pass. Camera C sets its own minimum clock,
    // and Fastest has a clock of 4294.967 MHz, which is 4294967000 Hz and just below 2^32 =
    // 4294967296.
    auto db = DatabaseFromText(Text({"[Cameras]",
                                     "Count=12",
                                     "CameraName0=X",
                                     "CameraName1=L",
                                     "CameraName2=P",
                                     "CameraName3=C",
                                     "CameraName4=Inf",
                                     "CameraName5=Negative",
                                     "CameraName6=HugeP",
                                     "CameraName7=HugeX",
                                     "CameraName8=LongLine",
                                     "CameraName9=FarStart",
                                     "CameraName10=Fine",
                                     "CameraName11=Fastest",
                                     "[X]",
                                     "XDiv=0",
                                     "[L]",
                                     "LineMultipl=0",
                                     "[P]",
                                     "PixMultipl=0",
                                     "[C]",
                                     "PixelClock=0",
                                     "MinPixelClock=1",
                                     "[Inf]",
                                     "PixelClock=inf",
                                     "[Negative]",
                                     "XDiv=-1",
                                     "[HugeP]",
                                     "PixMultipl=2147483647",
                                     "[HugeX]",
                                     "XDiv=65",
                                     "[LongLine]",
                                     "LineLength=2147483647",
                                     "[FarStart]",
                                     "StartY=65536",
                                     "[Fine]",
                                     "XDiv=2",
                                     "[Fastest]",
                                     "PixelClock=4294.967"}));
    ASSERT_EQ(db->Loaded(), 12);
    // The first ten have to be refused with the same code, whatever the kind of bad value: zero,
    // negative, infinite or too large.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ErrorCode([&] { CheckCameraDivisors(db->Records()[i]); }), -24)
            << db->Records()[i].name;
    for (int i = 10; i < 12; ++i)
        EXPECT_EQ(ErrorCode([&] { CheckCameraDivisors(db->Records()[i]); }), camtest::kNoError)
            << db->Records()[i].name;
}

// --- finding cameras -------------------------------------------------------------------

TEST(CameraFinding, CursorIndexAndName) {
    auto db = DatabaseFromText(Text({"[Cameras]", "Count=3", "CameraName0=Alpha Cam",
                                     "CameraName1=Beta", "CameraName2=alpha cam"}));
    CameraRecord r;
    // The cursor has no position until FindFirst has been called, so FindNext finds nothing.
    EXPECT_EQ(db->FindNext(r), -1) << "before FindFirst";
    ASSERT_EQ(db->FindFirst(r), 0);
    EXPECT_EQ(r.name, "Alpha Cam");
    ASSERT_EQ(db->FindNext(r), 0);
    EXPECT_EQ(r.name, "Beta");
    ASSERT_EQ(db->FindNext(r), 0);
    EXPECT_EQ(r.index, 2);
    // At the end of the list the cursor stays there: repeated calls keep returning -1 and do not
    // wrap round. FindFirst below starts over.
    EXPECT_EQ(db->FindNext(r), -1);
    EXPECT_EQ(db->FindNext(r), -1);
    ASSERT_EQ(db->FindFirst(r), 0);
    EXPECT_EQ(r.index, 0);

    ASSERT_EQ(db->FindByIndex(1, r), 0);
    EXPECT_EQ(r.name, "Beta");
    // Valid indexes run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(db->FindByIndex(3, r), -1);
    EXPECT_EQ(db->FindByIndex(-1, r), -1);

    ASSERT_EQ(db->FindByName("ALPHA CAM", r), 0);
    EXPECT_EQ(r.index, 0) << "the first of two names that differ only in case";
    EXPECT_EQ(db->FindByName("Alpha", r), -1) << "whole names only";
    EXPECT_EQ(db->FindByName(nullptr, r), -1);

    // With an empty list FindFirst fails as well, and a FindNext after that failed call still
    // returns -1.
    auto empty = DatabaseFromText(Text({"[Cameras]", "Count=0"}));
    EXPECT_EQ(empty->FindFirst(r), -1);
    EXPECT_EQ(empty->FindNext(r), -1);
}

TEST(CameraFinding, LoadingAgainReplacesTheList) {
    auto db = DatabaseFromText(Text({"[Cameras]", "Count=2", "CameraName0=A", "CameraName1=B"}));
    // A second load on an archive that already has its records. Appending would give four records,
    // and the index of the second must again be 1.
    db->Load();
    EXPECT_EQ(db->Loaded(), 2);
    EXPECT_EQ(db->Records()[1].index, 1);
}

}  // namespace
