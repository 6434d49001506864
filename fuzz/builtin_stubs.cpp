// The library embeds its camera database at build time; the fuzzers read only what they
// are given, so an empty built-in copy stands in.
#include <cstddef>

extern const unsigned char kBuiltinCameraDatabase[] = {0};
extern const size_t kBuiltinCameraDatabaseSize = 0;
