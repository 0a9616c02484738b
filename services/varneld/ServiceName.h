// ServiceName: which names the manager accepts for publishing. A name reaches
// terminals and logs through every listing, so it must read as what it is:
// no control characters, nothing invisible or direction-changing that would
// let one name pass for another, and no blanks at either end.
#pragma once

#include "varnel/String16.h"

namespace varnel {

// Whether `name` may be published: 1 to manager::kMaxNameLength UTF-16 code
// units of well-formed UTF-16 (no lone surrogate) holding no C0 or C1 control,
// DEL, line or paragraph separator, bidirectional control, zero-width or
// otherwise invisible formatting character, and neither beginning nor ending
// with white space (inner spaces are allowed).
bool isValidServiceName(const String16& name);

}  // namespace varnel
