#include "camera/wildcard.h"

#include <cstring>

bool WildcardMatch(const char* a, const char* b) {
    a = a ? a : "";
    b = b ? b : "";
    const bool aIsPattern = std::strpbrk(a, "?*") != nullptr;
    const char* pattern = aIsPattern ? a : b;
    const char* text = aIsPattern ? b : a;

    // Up to the first star the pattern is anchored to the start of the text.
    while (*text && *pattern != '*') {
        if (*pattern != *text && *pattern != '?') return false;
        ++pattern;
        ++text;
    }

    // After a star: try to match the rest at each later text position, going back to the
    // last star whenever a byte disagrees.
    const char* afterStar = pattern;
    const char* retryText = text;
    while (*text) {
        if (*pattern == '*') {
            if (!*++pattern) return true;
            afterStar = pattern;
            retryText = text + 1;
        } else if (*pattern == *text || *pattern == '?') {
            ++pattern;
            ++text;
        } else {
            pattern = afterStar;
            text = retryText++;
        }
    }
    while (*pattern == '*') ++pattern;
    return !*pattern;
}
