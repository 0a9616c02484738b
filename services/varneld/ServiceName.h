// ServiceName: which names the manager accepts for publishing. A name reaches
// terminals and logs through every listing, so it must read as what it is:
// no control characters, nothing invisible or direction-changing that would
// let one name pass for another, and no blanks at either end.
#pragma once

#include "varnel/String16.h"

namespace varnel {

// Whether `name` may be published: 1 to manager::kMaxNameLength UTF-16 code
// units of well-formed UTF-16 (no lone surrogate) holding no character for
// which isInvisibleOrControl holds (C0 and C1 controls, DEL, line and
// paragraph separators, format characters such as the bidirectional controls
// and zero-width ones, default-ignorable code points), and neither beginning
// nor ending with a character that renders blank (rendersBlank: white space,
// fillers, blanks); inner spaces and blanks are allowed. Safe on any thread.
bool isValidServiceName(const String16& name);

}  // namespace varnel
