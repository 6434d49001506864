// The library's table of error texts: what each error code means, for errors raised
// with no message of their own (most are).
#pragma once

#include <cstdint>

// The text of `code`, or null for a code the library never raises.
const char* ErrorCodeText(int32_t code);

// Codes of the table, in table order, for tests and documentation: `*count` entries.
const int32_t* ErrorCodes(int* count);
