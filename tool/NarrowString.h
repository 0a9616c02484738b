// The printable narrow form of a UTF-16 name.
#pragma once

#include "varnel/String16.h"
#include "varnel/String8.h"

namespace quarn {

// `s` as UTF-8 text. ASCII code units are copied unchanged, a code unit of 0
// adds nothing, a surrogate pair becomes its one character, and a surrogate
// without its partner becomes U+FFFD. The result depends on `s` alone.
varnel::String8 toNarrowString(const varnel::String16& s);

}  // namespace quarn
