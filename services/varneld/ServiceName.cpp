// Checking a name before it is published; see ServiceName.h. The classes of
// characters come from the Unicode Character Database (varnel/Unicode.h).
#include "ServiceName.h"

#include "varnel/ManagerProtocol.h"
#include "varnel/Unicode.h"

namespace varnel {

bool isValidServiceName(const String16& name) {
  if (name.empty() || name.size() > manager::kMaxNameLength) return false;
  char32_t first = 0;
  char32_t last = 0;
  for (size_t i = 0; i < name.size();) {
    const char32_t c = nextCodePoint(name.view(), &i);
    // A lone surrogate has no text form (it would print as U+FFFD); and
    // nothing that controls a terminal, breaks a line, turns the text's
    // direction or shows nothing at all may stand anywhere.
    if (isSurrogate(c) || isInvisibleOrControl(c)) return false;
    if (first == 0) first = c;
    last = c;
  }
  // A blank at either end cannot be seen, so "tools" and "tools" followed by
  // one would read alike; inside a name a blank is seen as a gap.
  return !rendersBlank(first) && !rendersBlank(last);
}

}  // namespace varnel
