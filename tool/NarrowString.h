// The printable narrow form of a UTF-16 name.
#pragma once

#include <string_view>

#include "varnel/String16.h"
#include "varnel/String8.h"

namespace quarn {

// `s` as UTF-8 text that stays on its line of a terminal and reads as what it
// is: each character for which varnel::isInvisibleOrControl holds (controls,
// a code unit of 0 included, line and paragraph separators, format
// characters, default-ignorable code points) is written \uXXXX in lowercase
// hexadecimal, one escape per code unit; other ASCII is copied unchanged, a
// surrogate pair becomes its one character, and a surrogate without its
// partner becomes U+FFFD. The result depends on `s` alone. Names and
// interface names come from other processes; this is what keeps one of them
// from ending the line, driving the terminal or hiding in the text.
varnel::String8 toNarrowString(std::u16string_view s);
inline varnel::String8 toNarrowString(const varnel::String16& s) { return toNarrowString(s.view()); }

}  // namespace quarn
