// ServiceName: which names the manager accepts for publishing. A name reaches
// terminals and logs through every listing, so it must read as what it is:
// no control characters, nothing invisible or direction-changing, no blanks
// at either end, and nothing that makes two names look alike in another
// way: one form for each text (NFC), one script for each label, and no
// tower of combining marks. Whether a name looks like a name that someone
// else holds is the registry's question (Confusables.h).
#pragma once

#include <string>

#include "varnel/String16.h"

namespace varnel {

// More combining marks than this in a row (nonspacing or enclosing, counted
// in NFD) make a name refused.
inline constexpr size_t kMaxStackedMarks = 4;

// Whether `name` is made of characters a name may hold: 1 to
// manager::kMaxNameLength UTF-16 code units of well-formed UTF-16 (no lone
// surrogate) holding no character for which isInvisibleOrControl holds (C0
// and C1 controls, DEL, line and paragraph separators, format characters
// such as the bidirectional controls and zero-width ones, default-ignorable
// code points), and neither beginning nor ending with a character that
// renders blank (rendersBlank: white space, fillers, blanks); inner spaces
// and blanks are allowed. Safe on any thread.
bool isValidServiceName(const String16& name);

// Why `name` may not be published, for the publisher to read ("the name is
// not in Unicode Normalization Form C"), or empty when it may: it breaks
// isValidServiceName, is not in NFC, has a label (the text between dots)
// that mixes scripts (ScriptMix.h), or more than kMaxStackedMarks marks in
// a row. Safe on any thread.
std::string whyNameIsRefused(const String16& name);

}  // namespace varnel
