// The printable narrow form of a UTF-16 name, as `list` shows it.
#include "NarrowString.h"

#include <string>

#include "varnel/Unicode.h"

namespace quarn {

varnel::String8 toNarrowString(std::u16string_view s) {
  std::string printable;
  varnel::appendUtf16AsPrintableUtf8(s, &printable);
  // The escapes leave no NUL in the text, so nothing is cut short here.
  return varnel::String8(printable.c_str());
}

}  // namespace quarn
