// CRC and waits.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "kv_hard.h"

namespace {

int64_t Now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TEST(Crc, KnownValues) {
    struct Row {
        const char* data;
        // Kept apart from the data, so that "abc" with length 0 can show that the length alone
        // decides what is read.
        uint32_t length;
        uint32_t crc;
    };
    const Row rows[] = {
        {"abc", 3, 0x4893660D},       {"", 0, 0}, {"abc", 0, 0},
        {"\x80", 1, 0x84083001},  // the one set bit comes last: the polynomial itself
        {"123456789", 9, 0xFE0A9274},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kvH_CRCGen(row.data, row.length), row.crc) << row.data << "/" << row.length;
    // A null pointer gives 0 even with a nonzero length.
    EXPECT_EQ(kvH_CRCGen(nullptr, 5), 0u);
}

TEST(Wait, ZeroReturnsAtOnceAndOthersWaitAtLeastTheirTime) {
    EXPECT_EQ(kvH_Wait_us(0), 0);
    for (uint32_t us : {5u, 10u, 250u}) {
        const int64_t begin = Now_ns();
        // The 0 also shows that the clock was used: the counting loop would return 5 × 200 = 1000
        // for 5 us.
        EXPECT_EQ(kvH_Wait_us(us), 0);
        // No upper bound, because the scheduler may stretch a wait.
        EXPECT_GE(Now_ns() - begin, int64_t{us} * 1000) << us;
    }
    const int64_t begin = Now_ns();
    kvH_Wait_ms(3);
    EXPECT_GE(Now_ns() - begin, 3000000);
}

}  // namespace
