// Firmware containers through the writer and the reader: round trip, names and versions,
// checksum, and refusal of damaged or forged images.
#include "hw/firmware_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/grabber_err.h"
#include "hw/bitstream_format.h"
#include "hw/firmware_writer.h"

namespace {

// Builds containers with the firmware writer, damages or forges them in memory, and checks what
// the reader makes of them. A container has three layers: an archive of entries, a compressed
// member around it with its own CRC-32 and size, and a checksum text in that member's comment.
// Most tests start from the same sample entries, break one layer while keeping the outer ones
// right, and ask Verdict for the result, so a refusal can be traced to the layer meant. The last
// test checks the contents as well: the rules and the bitstreams they choose.
constexpr uint32_t kTime = 1700000000;

// Gives the same bytes on every run. The product alone would repeat every 256 bytes; the shifted
// index breaks that. With seed 1, byte 1 is 8 and byte 32 is 225 ^ 1 = 224.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t((i * 7 + seed) ^ (i >> 5));
    return v;
}

// Has bare LF line ends and blank lines at the end, so that tests can see the writer turn the
// first into CR LF and drop the second.
const char kTable[] = "[a.bin]\nRev=>a\n\n[a]\nCore=+2.0-3.*\n\n";

// The sizes cover the padding cases: 1000 bytes are padded to 1024, 512 fill a block exactly, 3
// need most of a block and 0 take none. Two entries share the base name a.bin, and each has its
// own time so that a mix-up shows. Tests rely on this order, above all on "depend" being last and
// on the first entry's size.
std::vector<FwWriterEntry> SampleEntries() {
    return {
        {"a.0.1.3.bin", Pattern(1000, 1), kTime},
        {"b.2.0.bin", Pattern(512, 2), kTime + 1},
        {"a.1.3.1.bin", Pattern(3, 3), kTime + 2},
        {"empty.bin", {}, kTime + 3},
        {"depend", FwMakeDependEntry(kTable, kTime), kTime + 4},
    };
}

// The top byte is widened before the shift, since a value of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// The inverse of Le32; the caller provides four writable bytes.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Offsets inside a member written by FwWrapMember without a file name.
struct MemberLayout {
    // As the header states it, not measured from the data.
    size_t compressedLength;
    size_t dataOffset;
    // Eight bytes begin here: the CRC-32, then at +4 the inflated size.
    size_t trailer;
};
// Needs an undamaged member, since the stored length and the end of the comment are taken as
// found. Tests therefore work out the layout before they edit.
MemberLayout Layout(const std::vector<uint8_t>& m) {
    MemberLayout l;
    // The fixed header takes 10 bytes, the length of the extra field 2, and the subfield's name
    // and length 4; its value is at 16 and ends at 20.
    l.compressedLength = Le32(m.data() + 16);
    size_t pos = 20;
    // This flag announces a comment that ends with a zero byte, and the data starts behind it.
    // With the usual 8 checksum digits that is 20 + 8 + 1 = 29.
    if (m[3] & 0x10)
        pos = static_cast<size_t>(
                  static_cast<const uint8_t*>(std::memchr(m.data() + pos, 0, m.size() - pos)) -
                  m.data()) +
              1;
    l.dataOffset = pos;
    l.trailer = pos + l.compressedLength;
    return l;
}

// 1: accepted with a valid checksum; otherwise the code it was refused with.
int Verdict(const std::vector<uint8_t>& image, std::vector<uint8_t>* data = nullptr) {
    // Both steps are needed: FromImage refuses a broken structure but lets a missing or wrong
    // checksum pass, and RequireValidChecksum refuses that.
    try {
        const FirmwareContainer c = FirmwareContainer::FromImage(image);
        c.RequireValidChecksum();
        // Written only on acceptance; after a refusal the caller's vector is as it was.
        if (data) *data = c.Data();
        return 1;
    } catch (const GrabberErr& e) {
        // Checked here so that every refusal in these tests must carry the same origin and an
        // empty message, whatever its code.
        EXPECT_STREQ(e.file, "Xilinx");
        EXPECT_STREQ(e.message, "");
        return e.code;
    }
}

TEST(FirmwareContainer, RoundTripKeepsEntriesInOrder) {
    const auto entries = SampleEntries();
    const auto image = FwWriteContainer(entries, kTime);
    const FirmwareContainer c = FirmwareContainer::FromImage(image);
    EXPECT_FALSE(c.IsRaw());
    EXPECT_TRUE(c.ChecksumValid());
    // The sum runs over the whole inflated archive, with headers and padding, not only over the
    // entries' data.
    EXPECT_EQ(c.ChecksumText(), FwChecksumText(FwChecksum(c.Data().data(), c.InflatedSize())));
    // The archive is padded to full records of 20 blocks of 512 bytes.
    EXPECT_EQ(c.InflatedSize() % 10240, 0u);
    ASSERT_EQ(c.Entries().size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const FirmwareEntry& e = c.Entries()[i];
        EXPECT_EQ(e.name, entries[i].name);
        EXPECT_EQ(e.mtime, entries[i].mtime);
        const auto data = c.EntryData(e);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), entries[i].data) << e.name;
    }
    // The archive is plain ustar: a header of every entry carries the magic.
    EXPECT_EQ(std::memcmp(c.Data().data() + 257, "ustar", 6), 0);
}

// The base name drops everything between the first dot and the extension. Reading numbers stops at
// the first part that is none, so "bad.1.x.3.bin" gives 1 and not the 3 behind it; a fourth number
// is ignored, and one too large for 32 bits counts as absent.
TEST(FirmwareContainer, NamesAndVersions) {
    struct Case {
        const char* name;
        const char* base;
        int32_t v[3];
    } cases[] = {
        {"m4k2_cl.0.1.4.bin", "m4k2_cl.bin", {0, 1, 4}},
        {"m4k2.0.1.3.bin", "m4k2.bin", {0, 1, 3}},
        {"depend", "depend", {-1, -1, -1}},
        {"plain.bin", "plain.bin", {-1, -1, -1}},
        {"two.1.2.bin", "two.bin", {1, 2, -1}},
        {"bad.1.x.3.bin", "bad.bin", {1, -1, -1}},
        {"four.1.2.3.4.bin", "four.bin", {1, 2, 3}},
        {"huge.99999999999.bin", "huge.bin", {-1, -1, -1}},
        {"nov..bin", "nov.bin", {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FwNameWithoutVersion(c.name), c.base) << c.name;
        // Left unset on purpose of the check: FwNameVersion has to write all three numbers, with
        // -1 for those the name lacks.
        int32_t v[3];
        FwNameVersion(c.name, v);
        EXPECT_EQ(v[0], c.v[0]) << c.name;
        EXPECT_EQ(v[1], c.v[1]) << c.name;
        EXPECT_EQ(v[2], c.v[2]) << c.name;
    }
}

TEST(FirmwareContainer, FindEntryWalksEntriesOfOneName) {
    const FirmwareContainer c = FirmwareContainer::FromImage(FwWriteContainer(SampleEntries(), 0));
    const FirmwareEntry* first = c.FindEntry("a.bin");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "a.0.1.3.bin");
    EXPECT_EQ(first->baseName, "a.bin");
    EXPECT_EQ(first->version[2], 3);
    // The version in the name looked for is ignored, so 9.9.9 still finds entries of a.bin. The
    // search goes on behind the entry passed in, which is how a caller walks all versions in
    // container order.
    const FirmwareEntry* second = c.FindEntry("a.9.9.9.bin", first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name, "a.1.3.1.bin");
    // Nothing follows the second one, and null ends the walk.
    EXPECT_EQ(c.FindEntry("a.bin", second), nullptr);
    EXPECT_EQ(c.FindEntry("c.bin"), nullptr);
    EXPECT_EQ(&c.RequireDependEntry(), &c.Entries().back());
    // An entry without data is found like the others; its size is 0, and it is not taken for a
    // missing one.
    EXPECT_EQ(c.FindEntry("empty.bin")->size, 0u);
}

TEST(FirmwareContainer, DependEntryHoldsStoredArchiveWithCrLf) {
    // Mixes both kinds of line end: a bare LF becomes CR LF, an existing CR LF is not doubled, and
    // the line ends after the last text go away.
    const auto entry = FwMakeDependEntry("[s]\nk=v\r\n\n\n", kTime);
    const FwDecoded d = DecodeFwImage(entry.data(), entry.size());
    ASSERT_EQ(d.status, FwImageStatus::Member);
    EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "00000108\r\n[s]\r\nk=v");

    const FirmwareContainer c = FirmwareContainer::FromImage(FwWriteContainer(SampleEntries(), 0));
    // The number line stored ahead of the text is not part of what DependText returns.
    EXPECT_EQ(c.DependText(c.RequireDependEntry()),
              "[a.bin]\r\nRev=>a\r\n\r\n[a]\r\nCore=+2.0-3.*");
    // A bitstream entry is no table.
    try {
        // Its bytes are a plain pattern, so there is no member inside to unpack, and the call has
        // to raise.
        c.DependText(c.Entries()[0]);
        FAIL() << "bitstream read as table";
    } catch (const GrabberErr& e) {
        EXPECT_EQ(e.code, -102);
    }
}

TEST(FirmwareContainer, MissingDependEntryRaisesCodeZero) {
    auto entries = SampleEntries();
    // The table is the last sample entry.
    entries.pop_back();
    const FirmwareContainer c = FirmwareContainer::FromImage(FwWriteContainer(entries, 0));
    EXPECT_TRUE(c.ChecksumValid());
    try {
        c.RequireDependEntry();
        FAIL() << "no error";
    } catch (const GrabberErr& e) {
        // Code 0 is raised as an error here, so a handler must not take a caught code of 0 for
        // success.
        EXPECT_EQ(e.code, 0);
        EXPECT_STREQ(e.file, "Xilinx");
    }
}

TEST(FirmwareContainer, ChecksumTextCases) {
    const auto archive = FwBuildArchive(SampleEntries());
    const std::string good = FwChecksumText(FwChecksum(archive.data(), archive.size()));
    std::string wrong = good;
    // Changes the last digit to a different one whatever it was, which keeps the text well formed
    // and makes only the value wrong.
    wrong[7] = wrong[7] == '0' ? '1' : '0';
    std::string lower = good;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
    struct Case {
        std::string comment;
        bool valid;
    } cases[] = {
        {good, true},
        {lower, true},
        {"0000000" + good, true},        // 15 characters
        {good + "ZZ", false},            // cut to 15: still has the junk
        {"00000000" + good, false},      // cut to 15: loses the last digit
        {"0000000" + good + "Q", true},  // cut to 15: the junk goes
        {wrong, false},
        {"", false},  // no checksum: never valid
        {"0x" + good.substr(2), false},
        {" " + good, false},
        {"1" + good, false},  // more than 32 bits
    };
    for (const Case& c : cases) {
        // FwWrapMember takes the comment as given, whereas FwWriteContainer would put in the right
        // sum.
        const auto image = FwWrapMember(archive, 0, c.comment);
        const FirmwareContainer fc = FirmwareContainer::FromImage(image);
        // Loading succeeds in every case; the wrong text only makes ChecksumValid false, and the
        // refusal comes when a valid checksum is required.
        EXPECT_EQ(fc.ChecksumValid(), c.valid) << "comment '" << c.comment << "'";
        EXPECT_EQ(Verdict(image), c.valid ? 1 : -102) << c.comment;
    }
}

TEST(FirmwareContainer, ChecksumSeesEveryWordOfTheArchive) {
    const auto archive = FwBuildArchive(SampleEntries());
    const uint32_t sum = FwChecksum(archive.data(), archive.size());
    const std::string comment = FwChecksumText(sum);
    // These fall into the first header, its size field at 124, the first entry's data from 512 to
    // 1511, the middle, and the padding at the very end, so zero filling is covered as well.
    for (size_t at : {size_t{0}, size_t{124}, size_t{513}, size_t{1500}, archive.size() / 2,
                      archive.size() - 1}) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            auto changed = archive;
            changed[at] ^= mask;
            EXPECT_NE(FwChecksum(changed.data(), changed.size()), sum)
                << "offset " << at << " mask " << int(mask);
            // The same damage behind an intact member: refused as a whole.
            EXPECT_EQ(Verdict(FwWrapMember(changed, 0, comment)), -102) << "offset " << at;
        }
    }
    // The accumulator depends on order: swapping two words changes the sum.
    auto swapped = archive;
    // Both words lie inside the first entry's data.
    for (int i = 0; i < 4; ++i) std::swap(swapped[1024 + i], swapped[1028 + i]);
    // If the two words were equal, the swap would change nothing and the next check would prove
    // nothing.
    ASSERT_NE(swapped, archive);
    EXPECT_NE(FwChecksum(swapped.data(), swapped.size()), sum);
    // Bytes after the last whole word do not count.
    auto tail = archive;
    // The archive is a multiple of four bytes long, so this one byte forms no whole word.
    tail.push_back(0x5A);
    EXPECT_EQ(FwChecksum(tail.data(), tail.size()), sum);
    // An empty archive keeps the start value of the sum.
    EXPECT_EQ(FwChecksum(nullptr, 0), kFwChecksumStartS);
}

TEST(FirmwareContainer, RawImagesHaveNoChecksum) {
    const auto archive = FwBuildArchive(SampleEntries());
    const FirmwareContainer raw = FirmwareContainer::FromImage(archive);
    EXPECT_TRUE(raw.IsRaw());
    EXPECT_EQ(raw.Entries().size(), 5u);
    EXPECT_EQ(raw.ChecksumText(), "");
    // Loading a bare archive works, but having no checksum counts as failing it, so it cannot pass
    // where a valid one is required.
    EXPECT_EQ(Verdict(archive), -102);

    // A member that states an inflated size of 0 is taken as it is, too.
    auto zero = FwWriteContainer(SampleEntries(), 0);
    // The last four bytes of the member are the inflated size.
    PutLe32(zero.data() + zero.size() - 4, 0);
    const FwDecoded d = DecodeFwImage(zero.data(), zero.size());
    EXPECT_EQ(d.status, FwImageStatus::Raw);
    // The bytes come back still compressed, header included, and the comment is not reported even
    // though the image has one.
    EXPECT_EQ(d.data, zero);
    EXPECT_EQ(d.comment, "");
    EXPECT_EQ(Verdict(zero), -102);
}

TEST(FirmwareContainer, ForgedMembersGetExactVerdicts) {
    const auto good = FwWriteContainer(SampleEntries(), kTime);
    // Taken from the intact image once; every edit gets these offsets, since an edited copy may no
    // longer be readable by Layout.
    const MemberLayout l = Layout(good);
    using Edit = void (*)(std::vector<uint8_t>&, const MemberLayout&);
    struct Case {
        const char* what;
        // A plain function pointer is enough as the edits capture nothing; they get the layout as
        // an argument.
        Edit edit;
        // What decoding alone says. Raw means the header was not recognised as a container's,
        // which is no error at this step.
        FwImageStatus status;
    } cases[] = {
        {"unchanged", [](auto&, auto&) {}, FwImageStatus::Member},
        {"cut inside the data",
         [](auto& m, auto& l) { m.resize(l.dataOffset + l.compressedLength / 2); },
         FwImageStatus::Truncated},
        {"cut inside the trailer", [](auto& m, auto&) { m.pop_back(); }, FwImageStatus::Truncated},
        {"cut inside the comment", [](auto& m, auto&) { m.resize(24); }, FwImageStatus::Truncated},
        {"cut after XLEN", [](auto& m, auto&) { m.resize(14); }, FwImageStatus::Truncated},
        {"cut in the fixed header", [](auto& m, auto&) { m.resize(9); }, FwImageStatus::Raw},
        {"stored length one more",
         [](auto& m, auto& l) { PutLe32(m.data() + 16, uint32_t(l.compressedLength + 1)); },
         FwImageStatus::Truncated},
        // The trailer is then read one byte early: its size takes the CRC's top byte.
        {"stored length one less",
         [](auto& m, auto& l) { PutLe32(m.data() + 16, uint32_t(l.compressedLength - 1)); },
         FwImageStatus::BadSize},
        {"stored length shorter than the data",
         [](auto& m, auto& l) {
             // The length is halved along with the data, so the image is complete by its own
             // account and the shortage shows only while inflating.
             PutLe32(m.data() + 16, uint32_t(l.compressedLength / 2));
             m.resize(l.dataOffset + l.compressedLength / 2);
             // A new trailer with a CRC-32 of 0 and a size of 0x2800 = 10240, a believable size,
             // so that the size check does not refuse the image first.
             m.insert(m.end(), {0, 0, 0, 0, 0, 0x28, 0, 0});
         },
         FwImageStatus::InflateFailed},
        {"size one more",
         [](auto& m, auto& l) { PutLe32(&m[l.trailer + 4], Le32(&m[l.trailer + 4]) + 1); },
         FwImageStatus::InflateFailed},
        {"size one less",
         [](auto& m, auto& l) { PutLe32(&m[l.trailer + 4], Le32(&m[l.trailer + 4]) - 1); },
         FwImageStatus::InflateFailed},
        {"size beyond any deflate ratio",
         [](auto& m, auto& l) { PutLe32(&m[l.trailer + 4], 0x7FFFFFFF); }, FwImageStatus::BadSize},
        {"CRC-32 changed", [](auto& m, auto& l) { m[l.trailer] ^= 0x10; },
         FwImageStatus::CrcMismatch},
        {"deflate block type invalid", [](auto& m, auto& l) { m[l.dataOffset] |= 0x06; },
         FwImageStatus::InflateFailed},
        {"subfield not 'OL'", [](auto& m, auto&) { m[13] = 'X'; }, FwImageStatus::Raw},
        {"subfield length 5", [](auto& m, auto&) { m[14] = 5; }, FwImageStatus::Raw},
        {"no extra field flag", [](auto& m, auto&) { m[3] &= ~0x04; }, FwImageStatus::Raw},
        {"flags above 31", [](auto& m, auto&) { m[3] |= 0x20; }, FwImageStatus::Raw},
        {"method 7", [](auto& m, auto&) { m[2] = 7; }, FwImageStatus::Raw},
        {"bad magic", [](auto& m, auto&) { m[1] = 0x8C; }, FwImageStatus::Raw},
    };
    for (const Case& c : cases) {
        auto image = good;
        c.edit(image, l);
        const FwDecoded d = DecodeFwImage(image.data(), image.size());
        EXPECT_EQ(d.status, c.status) << c.what << ": " << FwImageStatusText(d.status);
        // Raw cases end in -102 too, though decoding reports no failure for them.
        EXPECT_EQ(Verdict(image), c.status == FwImageStatus::Member ? 1 : -102) << c.what;
    }
}

// Starts with the empty image. Very short cuts decode as raw and longer ones as truncated, but the
// caller must see the same code for both.
TEST(FirmwareContainer, EveryTruncationIsRefused) {
    const auto image = FwWriteContainer(SampleEntries(), kTime);
    for (size_t n = 0; n < image.size(); ++n) {
        const std::vector<uint8_t> cut(image.begin(), image.begin() + n);
        ASSERT_EQ(Verdict(cut), -102) << "length " << n;
    }
}

TEST(FirmwareContainer, EveryFlippedByteIsRefusedOrHarmless) {
    const auto image = FwWriteContainer(SampleEntries(), kTime);
    const MemberLayout l = Layout(image);
    std::vector<uint8_t> original;
    // Keeps the intact archive as the measure for every accepted change below.
    ASSERT_EQ(Verdict(image, &original), 1);
    // All bits, the lowest bit and a high bit: a flag or length byte may react differently to
    // each.
    for (uint8_t mask : {0xFF, 0x01, 0x40}) {
        for (size_t at = 0; at < image.size(); ++at) {
            auto changed = image;
            changed[at] ^= mask;
            // Fresh in each round, so data from an earlier acceptance cannot satisfy the
            // comparison.
            std::vector<uint8_t> data;
            const int verdict = Verdict(changed, &data);
            if ((at >= 4 && at <= 9) || (at == 3 && mask == 0x01)) {
                // Time, extra flags, system byte and the text hint: nothing the reader uses.
                ASSERT_EQ(verdict, 1) << "offset " << at;
            } else if (at < l.dataOffset || at >= l.trailer) {
                // The rest of the header, the comment and the trailer leave no slack: each byte is
                // either needed to recognise the member or compared with the data.
                ASSERT_EQ(verdict, -102) << "offset " << at << " mask " << int(mask);
            } else if (verdict != -102) {
                // Deflate data may carry bits that do not change the output (unused code
                // lengths, padding); accepted, it must give the original bytes.
                ASSERT_EQ(verdict, 1) << "offset " << at;
                ASSERT_EQ(data, original) << "offset " << at << " mask " << int(mask);
            }
            // The rule over all offsets: damage may be overlooked only if the archive comes out
            // the same.
            if (verdict == 1) {
                ASSERT_EQ(data, original) << "offset " << at;
            }
        }
    }
}

TEST(FirmwareContainer, MalformedArchivesInsideGoodMembers) {
    const auto entries = SampleEntries();
    const auto archive = FwBuildArchive(entries);
    size_t end = 0;  // where the zero blocks begin
    // One header block and the data rounded up to whole blocks: 1000 bytes give (1000 + 511) / 512
    // = 2 blocks, so the first entry takes 1536 bytes, and the empty one just its 512.
    for (const auto& e : entries) end += 512 + (e.data.size() + 511) / 512 * 512;
    // The last case clears four bytes at offset 132 of this header, inside the size field that
    // starts at 124. The walk takes that for the end of the archive although the rest of the
    // header is intact, and one entry remains.
    const size_t second = 512 + 1024;  // header of the second entry
    auto wrap = [](const std::vector<uint8_t>& a) {
        // Sum and CRC-32 are made for the edited archive, so both are right and only the walk over
        // the headers can refuse it.
        return FwWrapMember(a, 0, FwChecksumText(FwChecksum(a.data(), a.size())));
    };
    struct Case {
        const char* what;
        // Some edits capture offsets computed above, which a plain function pointer could not
        // hold.
        std::function<void(std::vector<uint8_t>&)> edit;
        int verdict;
        // Compared only for accepted archives; for refused ones it is just a filler.
        size_t entries;
    } cases[] = {
        {"unchanged", [](auto&) {}, 1, 5},
        {"first size beyond the data", [](auto& a) { std::memcpy(&a[124], "77777777777", 11); },
         -102, 0},
        {"first size not octal", [](auto& a) { a[130] = '9'; }, -102, 0},
        {"first size without digits", [](auto& a) { std::memset(&a[124], ' ', 12); }, -102, 0},
        {"first size in base-256", [](auto& a) { a[124] = 0x80; }, -102, 0},
        {"no end block: the end of the data ends the walk", [&](auto& a) { a.resize(end); }, 1, 5},
        {"partial block after the last entry", [&](auto& a) { a.resize(end + 100); }, -102, 0},
        {"end marker moved up: later entries are not seen",
         [&](auto& a) { std::memset(&a[second + 132], 0, 4); }, 1, 1},
    };
    for (const Case& c : cases) {
        auto a = archive;
        c.edit(a);
        const auto image = wrap(a);
        EXPECT_EQ(Verdict(image), c.verdict) << c.what;
        if (c.verdict == 1) {
            EXPECT_EQ(FirmwareContainer::FromImage(image).Entries().size(), c.entries) << c.what;
        }
    }
}

TEST(FirmwareContainer, FromFileErrors) {
    // Read directly, without the fallback to the built-in copy: a missing file gives -102 here,
    // and an empty path -126.
    for (const char* path : {"", "/nonexistent/m4k2.frw"}) {
        try {
            FirmwareContainer::FromFile(path);
            FAIL() << path;
        } catch (const GrabberErr& e) {
            EXPECT_EQ(e.code, *path ? -102 : -126) << path;
        }
    }
}

TEST(FirmwareWriter, RefusesNamesThatDoNotFitTheHeader) {
    // One name below and one above the allowed length of 1 to 100 characters.
    for (const std::string& name : {std::string(), std::string(101, 'x')}) {
        EXPECT_THROW(FwBuildArchive({{name, {1, 2, 3}, 0}}), GrabberErr) << name.size();
    }
    // A name of 100 characters fills its header field with no closing zero, so the reader must
    // stop at the field's end and not run into the next field.
    const auto a = FwBuildArchive({{std::string(100, 'y'), {1, 2, 3}, 0}});
    EXPECT_EQ(FirmwareContainer::FromImage(a).Entries().at(0).name, std::string(100, 'y'));
}

}  // namespace

// ---- what the library takes -----------------------------------------------------------

namespace {

// Works on its own copy, so one good bitstream serves several cases; `at` must lie inside it.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, size_t at) {
    bytes[at] ^= 0x40;
    return bytes;
}

// One check per way the loader (or the board's FPGA) refuses a container, each a container
// whose own checksum is right: the damage was there before it was packed.
TEST(FirmwareCheck, FindsWhatTheLibraryRefuses) {
    // Version 0.1.4 is the one the table below admits, so the rules choose this entry and its
    // contents are examined.
    const auto good = MakeSyntheticBitstream("m4k2_cl", 0, 1, 4);
    const char* const table = "[m4k2_cl.bin]\nRev=+0.1.4\n";
    const struct {
        const char* what;
        std::vector<FwWriterEntry> entries;
        // The complete list is compared, so an extra problem or a different order fails the case
        // as well.
        std::vector<int> codes;  // empty: taken
        const char* text;        // in the first problem
    } kCases[] = {
        {"a good container",
         {{"m4k2_cl.0.1.4.bin", good}, {"depend", FwMakeDependEntry(table, 1)}},
         {},
         ""},
        {"no depend entry", {{"m4k2_cl.0.1.4.bin", good}}, {0}, "no \"depend\" entry"},
        {"an empty table",
         {{"m4k2_cl.0.1.4.bin", good}, {"depend", FwMakeDependEntry("; nothing\n", 1)}},
         {-101},
         "no usable rules"},
        {"a table whose rules refer to a missing section",
         {{"m4k2_cl.0.1.4.bin", good}, {"depend", FwMakeDependEntry("[m4k2_cl.bin]\nRev=>x\n", 1)}},
         {-101},
         "no usable rules"},
        {"an entry failing its integrity word",
         {{"m4k2_cl.0.1.4.bin", Damaged(good, kBitstreamBodyOffset + 100)},
          {"depend", FwMakeDependEntry(table, 1)}},
         {-99},
         "m4k2_cl.0.1.4.bin: the FPGA refuses it"},
        {"a chosen entry that is no bitstream",
         {{"m4k2_cl.0.1.4.bin", {'a', 'b', 'c'}}, {"depend", FwMakeDependEntry(table, 1)}},
         {-99},
         "m4k2_cl.0.1.4.bin: not a bitstream"},
        {"a damaged entry no rule chooses",
         {{"m4k2_cl.0.1.4.bin", good},
          {"other.1.0.bin", Damaged(good, kBitstreamBodyOffset)},
          {"depend", FwMakeDependEntry(table, 1)}},
         {},
         ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Packed after the damage, so the checksum fits and the problems found come from the
        // contents alone.
        const auto image = FwWriteContainer(c.entries, kTime);
        const FirmwareContainer fc = FirmwareContainer::FromImage(image);
        const std::vector<FwProblem> problems = CheckFirmwareContainer(fc);
        std::vector<int> codes;
        for (const FwProblem& p : problems) codes.push_back(p.code);
        EXPECT_EQ(codes, c.codes);
        if (!problems.empty()) {
            // Only the first problem's text is looked at, and only if there is one.
            EXPECT_NE(problems[0].text.find(c.text), std::string::npos) << problems[0].text;
        }
    }
    // A checksum that does not match is told first.
    auto image = FwWriteContainer({{"depend", FwMakeDependEntry(table, 1)}}, kTime);
    // Unpacks a good container and wraps the same archive with another sum. The text is eight
    // valid digits, so it fails by its value and not by its form.
    const FirmwareContainer unsigned_ = FirmwareContainer::FromImage(
        FwWrapMember(FirmwareContainer::FromImage(image).Data(), kTime, "12345678"));
    const auto problems = CheckFirmwareContainer(unsigned_);
    // Guards the access to problems[0] below; problems after the first are left open here.
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].code, -102);
}

}  // namespace
