// The printable narrow form of a UTF-16 name: one append per character.
#include "NarrowString.h"

#include <cstddef>
#include <string>

#include "varnel/Unicode.h"

namespace quarn {

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

varnel::String8 toNarrowString(const varnel::String16& s) {
  varnel::String8 narrow;
  std::string encoded;
  const size_t size = s.size();
  for (size_t i = 0; i < size; ++i) {
    const char16_t unit = s[i];
    if (unit < 0x80) {
      const char ascii[2] = {static_cast<char>(unit), '\0'};
      narrow.append(ascii);
      continue;
    }
    char32_t codePoint = unit;
    if (isHighSurrogate(unit) && i + 1 < size && isLowSurrogate(s[i + 1])) {
      codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                  (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      ++i;
    }
    // A lone surrogate is not a code point; the encoder writes U+FFFD for it.
    encoded.clear();
    varnel::appendCodePointAsUtf8(codePoint, &encoded);
    narrow.append(encoded.c_str());
  }
  return narrow;
}

}  // namespace quarn
