// Conversion of command-line numbers (call codes, i32 values, launch flags).
#pragma once

#include <cstdint>

namespace quarn {

// Converts `text` as atoi does for every number that fits in 32 bits:
// leading white space, an optional sign and decimal digits, stopping at the
// first other character; text that is not a number gives 0. Never fails. A
// number outside the 32-bit range is read as strtoll reads it (saturating at
// the 64-bit limits) and its low 32 bits are kept, two's complement, so
// "4294967295" gives -1.
int32_t numberFromText(const char* text);

}  // namespace quarn
