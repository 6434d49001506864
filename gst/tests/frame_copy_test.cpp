// FrameCopier: every byte of every line where it belongs, and nothing beside the lines
// touched, for each way of cutting a frame into chunks and any number of threads.
#include "frame_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Shape {
    const char* name;
    size_t lineBytes, lines, srcPitch, dstPitch;
};
const Shape kShapes[] = {
    {"contiguous 1 MiB", 1024, 1024, 1024, 1024},
    {"pitched both sides", 1000, 700, 1024, 1008},
    {"below the helped size", 512, 256, 512, 512},
    {"lines longer than a chunk", 300 * 1024, 5, 300 * 1024 + 64, 300 * 1024},
    {"chunks that do not divide the lines", 4096, 333, 4096, 4160},
};

TEST(FrameCopier, CopiesEveryLineAndNothingElse) {
    std::mt19937 random(7);
    for (unsigned threads : {1u, 2u, 4u}) {
        FrameCopier copier(threads);
        ASSERT_EQ(copier.Threads(), threads);
        for (const Shape& s : kShapes) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(threads) + " threads");
            std::vector<uint8_t> src(s.srcPitch * s.lines), dst(s.dstPitch * s.lines);
            // Many frames one after the other: a helper late on one frame must not write
            // into the next.
            for (int frame = 0; frame < 30; ++frame) {
                for (auto& b : src) b = uint8_t(random());
                std::fill(dst.begin(), dst.end(), uint8_t(0xA5));
                copier.Copy(dst.data(), s.dstPitch, src.data(), s.srcPitch, s.lineBytes, s.lines);
                for (size_t y = 0; y < s.lines; ++y) {
                    const uint8_t* d = dst.data() + y * s.dstPitch;
                    ASSERT_EQ(memcmp(d, src.data() + y * s.srcPitch, s.lineBytes), 0)
                        << "frame " << frame << " line " << y;
                    for (size_t x = s.lineBytes; x < s.dstPitch; ++x)
                        ASSERT_EQ(d[x], 0xA5) << "frame " << frame << " line " << y;
                }
            }
        }
    }
}

TEST(FrameCopier, AutomaticCountIsBetweenOneAndFour) {
    const unsigned n = FrameCopier::AutoThreads();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 4u);
    EXPECT_EQ(FrameCopier(0).Threads(), n);
}

}  // namespace
