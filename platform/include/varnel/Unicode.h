// Conversions between UTF-8 and UTF-16 with defined results for every input:
// an invalid UTF-8 sequence gives U+FFFD for each maximal invalid part, and a
// lone surrogate in UTF-16 gives U+FFFD when encoded to UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-16 form of the UTF-8 bytes `utf8` to `out`.
void appendUtf8AsUtf16(std::string_view utf8, std::u16string* out);

// Appends the UTF-8 form of the UTF-16 code units `utf16` to `out`.
void appendUtf16AsUtf8(std::u16string_view utf16, std::string* out);

// Appends the UTF-8 form of the code point `codePoint` (at most U+10FFFF and
// not a surrogate; anything else is written as U+FFFD) and returns the number
// of bytes written, 1 to 4.
size_t appendCodePointAsUtf8(char32_t codePoint, std::string* out);

}  // namespace varnel
