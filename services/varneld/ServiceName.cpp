// Checking a name before it is published; see ServiceName.h. The classes of
// characters come from the Unicode Character Database (varnel/Unicode.h).
#include "ServiceName.h"

#include "varnel/ManagerProtocol.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

bool inRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

}  // namespace

bool isValidServiceName(const String16& name) {
  if (name.empty() || name.size() > manager::kMaxNameLength) return false;
  bool atStart = true;
  char32_t first = 0;
  char32_t last = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (inRange(c, 0xD800, 0xDBFF) && i + 1 < name.size() && inRange(name[i + 1], 0xDC00, 0xDFFF)) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (inRange(c, 0xD800, 0xDFFF)) {
      return false;  // a lone surrogate has no text form; it would print as U+FFFD
    }
    // Nothing that controls a terminal, breaks a line, turns the text's
    // direction or shows nothing at all, anywhere.
    if (isInvisibleOrControl(c)) return false;
    if (atStart) first = c;
    atStart = false;
    last = c;
  }
  // A blank at either end cannot be seen, so "tools" and "tools" followed by
  // one would read alike; inside a name a blank is seen as a gap.
  return !rendersBlank(first) && !rendersBlank(last);
}

}  // namespace varnel
