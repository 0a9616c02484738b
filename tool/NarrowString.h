// The printable narrow form of a UTF-16 name.
#pragma once

#include "varnel/String16.h"
#include "varnel/String8.h"

namespace quarn {

// `s` as UTF-8 text that stays on its line of a terminal. Each control
// character (C0, DEL and C1, a code unit of 0 included) is written \uXXXX in
// lowercase hexadecimal, as a parcel's rendering writes it; other ASCII is
// copied unchanged, a surrogate pair becomes its one character, and a
// surrogate without its partner becomes U+FFFD. The result depends on `s`
// alone. Names and interface names come from other processes; this is what
// keeps one of them from ending the line or driving the terminal.
varnel::String8 toNarrowString(const varnel::String16& s);

}  // namespace quarn
