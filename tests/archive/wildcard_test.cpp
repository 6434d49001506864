/*
 * Runs WildcardMatch over a table of argument pairs and compares each result with the expected
 * one. The loop calls every row once, in the written order of arguments, so a case that should
 * hold both ways round needs a second, swapped row. Either pointer may be null.
 */
#include "camera/wildcard.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* a;
    const char* b;
    bool match;
};

TEST(WildcardMatch, Cases) {
    // In "?-M4K2-*200*" against "K-M4K2-A200B", the question mark takes K, the first star A and
    // the last star B. A star may take nothing, a question mark needs exactly one character.
    const MatchCase cases[] = {
        {"a*c", "abbc", true},
        {"abbc", "a*c", true},  // either argument may be the pattern
        {"a?c", "ac", false},
        {"ac", "a?c", false},
        {"a?c", "abc", true},
        {"?-M4K2-*200*", "K-M4K2-A200B", true},
        {"K-M4K2-200A", "?-M4K2-*200*", true},
        {"K-M4K2-100A", "?-M4K2-*200*", false},
        {"K-M4K3-200A", "?-M4K2-*200*", false},
        {"?-M4K2-*200*", "K-M4K2-", false},
        {"abc", "abc", true},
        {"abc", "ABC", false},  // case-sensitive
        {"abc", "abcd", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"**", "x", true},
        {"*?", "", false},
        {"a*", "a", true},
        {"*a", "ba", true},
        {"*ab", "aab", true},  // needs going back after a false start
        {"a*b*c", "axbxxc", true},
        {"a*b*c", "axbxxcx", false},
        {"a*bc", "abcbbc", true},
        {"*x*", "abc", false},
        {"?", "", false},
        {"a*", "?b", false},  // both contain wildcards: the first is the pattern
        {"?b", "a*", false},
        {nullptr, "", true},
        {"*", nullptr, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WildcardMatch(c.a, c.b), c.match)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
    }
}

}  // namespace
