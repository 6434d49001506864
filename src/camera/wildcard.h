// Byte-wise pattern match used for board identifier patterns ("?-M4K2-*200*") and for the
// names in firmware dependency rules.
#pragma once

// '?' matches any one byte, '*' any run of bytes (also none); everything else matches
// itself, case-sensitive. Whichever argument contains '?' or '*' is the pattern ('a' when
// both do), so callers need not know which side the pattern is on. Null counts as "".
bool WildcardMatch(const char* a, const char* b);
