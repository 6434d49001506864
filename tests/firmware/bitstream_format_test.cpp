// The synthetic bitstreams and the check the simulated FPGA makes of them.
#include "hw/bitstream_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SyntheticBitstream, GoodStreamsNameTheirDesign) {
    for (const char* design : kSyntheticDesigns) {
        const auto b = MakeSyntheticBitstream(design, 1, 2, 3);
        ASSERT_EQ(b.size(), kSyntheticBitstreamSize);
        // Preset, so that a check which accepts the stream without writing the name still fails
        // the comparison below.
        std::string found = "unset";
        EXPECT_TRUE(CheckSyntheticBitstream(b.data(), b.size(), &found)) << design;
        EXPECT_EQ(found, design);
        SyntheticBitstreamInfo info;
        ASSERT_TRUE(ParseSyntheticBitstream(b.data(), b.size(), &info));
        EXPECT_EQ(info.version[0], 1);
        EXPECT_EQ(info.version[1], 2);
        EXPECT_EQ(info.version[2], 3);
    }
}

TEST(SyntheticBitstream, SameInputsSameBytesOtherVersionOtherBytes) {
    const auto a = MakeSyntheticBitstream("m4k2_cl", 0, 1, 4);
    EXPECT_EQ(a, MakeSyntheticBitstream("m4k2_cl", 0, 1, 4));
    const auto b = MakeSyntheticBitstream("m4k2_cl", 1, 3, 1);
    // Compares from the body onwards: the version bytes in the header differ in any case, and this
    // shows that the body changes with the version as well.
    EXPECT_NE(std::memcmp(a.data() + kBitstreamBodyOffset, b.data() + kBitstreamBodyOffset,
                          a.size() - kBitstreamBodyOffset),
              0);
}

// Starts from one good stream and damages or shortens it in one place per case, so that a refusal
// can be put down to that place.
TEST(SyntheticBitstream, DamageAndWrongDesignsAreRefused) {
    const auto good = MakeSyntheticBitstream("m4k2", 0, 1, 3);
    struct Case {
        const char* what;
        size_t flipAt;  // SIZE_MAX: no flip
        size_t size;
    } cases[] = {
        {"first dummy byte", 0, kSyntheticBitstreamSize},
        {"sync word", 5, kSyntheticBitstreamSize},
        {"magic", kBitstreamMagicOffset, kSyntheticBitstreamSize},
        {"length", kBitstreamLengthOffset, kSyntheticBitstreamSize},
        {"version", kBitstreamVersionOffset + 1, kSyntheticBitstreamSize},
        {"reserved version byte", kBitstreamVersionOffset + 3, kSyntheticBitstreamSize},
        {"design name", kBitstreamDesignOffset + 2, kSyntheticBitstreamSize},
        {"design padding", kBitstreamDesignOffset + 20, kSyntheticBitstreamSize},
        {"integrity word", kBitstreamCrcOffset + 3, kSyntheticBitstreamSize},
        {"first body byte", kBitstreamBodyOffset, kSyntheticBitstreamSize},
        {"middle", kSyntheticBitstreamSize / 2, kSyntheticBitstreamSize},
        {"last byte", kSyntheticBitstreamSize - 1, kSyntheticBitstreamSize},
        {"one word short", SIZE_MAX, kSyntheticBitstreamSize - 4},
        {"one byte short", SIZE_MAX, kSyntheticBitstreamSize - 1},
        {"preamble only", SIZE_MAX, 8},
        {"empty", SIZE_MAX, 0},
    };
    for (const Case& c : cases) {
        auto b = good;
        // An exclusive or with a mask that is not zero changes the byte whatever it held, so no
        // case can turn out to be the good stream.
        if (c.flipAt != SIZE_MAX) b[c.flipAt] ^= 0x10;
        std::string design = "unset";
        // The size is passed apart from the vector, which keeps its full length: "one word short"
        // offers the same bytes with a size smaller by 4. A refusal must also leave the caller's
        // string as it was.
        EXPECT_FALSE(CheckSyntheticBitstream(b.data(), c.size, &design)) << c.what;
        EXPECT_EQ(design, "unset") << c.what;
    }
    auto longer = good;
    // The size has to match exactly, so four zero bytes too many are refused just like four
    // missing.
    longer.resize(good.size() + 4);
    EXPECT_FALSE(CheckSyntheticBitstream(longer.data(), longer.size(), nullptr));
    EXPECT_FALSE(CheckSyntheticBitstream(nullptr, kSyntheticBitstreamSize, nullptr));
}

TEST(SyntheticBitstream, DesignNameIsCoveredByTheIntegrityWord) {
    auto b = MakeSyntheticBitstream("m4k2", 0, 1, 3);
    // Eight bytes are the seven letters and the closing zero. The field then holds a well-formed
    // known name, and only the integrity word can tell that it was changed.
    std::memcpy(b.data() + kBitstreamDesignOffset, "m4k2_so", 8);
    EXPECT_FALSE(CheckSyntheticBitstream(b.data(), b.size(), nullptr));
    // With the word made good again it is a stream of the other design.
    const uint32_t crc = SyntheticBitstreamCrc(b.data());
    // Stores the word with its lowest byte first: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i) b[kBitstreamCrcOffset + i] = uint8_t(crc >> (8 * i));
    std::string design;
    EXPECT_TRUE(CheckSyntheticBitstream(b.data(), b.size(), &design));
    EXPECT_EQ(design, "m4k2_so");
}

TEST(SyntheticBitstream, UnknownOrUnterminatedDesignsAreRefused) {
    const auto other = MakeSyntheticBitstream("m4k3", 0, 1, 3);
    EXPECT_FALSE(CheckSyntheticBitstream(other.data(), other.size(), nullptr));
    // "m4k" is the beginning of known names, so this refusal shows that the whole name is compared
    // and not a prefix.
    const auto prefix = MakeSyntheticBitstream("m4k", 0, 1, 3);
    EXPECT_FALSE(CheckSyntheticBitstream(prefix.data(), prefix.size(), nullptr));

    auto full = MakeSyntheticBitstream("m4k2", 0, 1, 3);
    // Leaves no zero anywhere in the field, so the reader has to stop at the field's length. The
    // integrity word is then made good again, which means the refusal must come from the name.
    std::memset(full.data() + kBitstreamDesignOffset, 'x', kBitstreamDesignLength);
    const uint32_t crc = SyntheticBitstreamCrc(full.data());
    for (int i = 0; i < 4; ++i) full[kBitstreamCrcOffset + i] = uint8_t(crc >> (8 * i));
    EXPECT_FALSE(CheckSyntheticBitstream(full.data(), full.size(), nullptr));
}

}  // namespace
