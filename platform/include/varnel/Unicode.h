// Conversions between UTF-8 and UTF-16 with defined results for every input:
// an invalid UTF-8 sequence gives U+FFFD for each maximal invalid part, and a
// lone surrogate in UTF-16 gives U+FFFD when encoded to UTF-8. Also the one
// escape, \uXXXX, in which text that came from another process is shown
// where a character of it must not reach a terminal as it is, and the classes
// of characters that do not read as what they are, from the Unicode Character
// Database (version in platform/src/UnicodeTables.cpp). Plain functions: no
// state, safe on any thread.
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

// Appends the UTF-8 form of `utf16`, with each character for which
// isInvisibleOrControl holds written as appendUnicodeEscape writes each of
// its code units (two escapes for a supplementary character), and everything
// else as appendUtf16AsUtf8 does. The result holds no line end, no NUL,
// nothing that starts a terminal escape sequence, turns the direction of the
// text or shows nothing at all, so it can be shown inside one line of output
// and reads as the text it stands for.
void appendUtf16AsPrintableUtf8(std::u16string_view utf16, std::string* out);

// Whether `codePoint` acts on the text or the terminal instead of showing as
// a character of its own: a control character (general category Cc), a line
// or paragraph separator (Zl, Zp), a format character (Cf; the bidirectional
// controls are among them) or a default-ignorable code point, reserved ones
// included. False for every other value, past U+10FFFF too.
bool isInvisibleOrControl(char32_t codePoint);

// Whether `codePoint` renders blank, so that it cannot be seen where a name
// begins or ends: white space (White_Space), a default-ignorable code point,
// or a character the database names as a blank or filler (such as U+2800
// BRAILLE PATTERN BLANK and U+3164 HANGUL FILLER; the generator of the tables
// gives the exact rule). False for every other value.
bool rendersBlank(char32_t codePoint);

// Whether `codePoint` is a control character: C0 (U+0000 to U+001F), DEL
// (U+007F) or C1 (U+0080 to U+009F).
constexpr bool isControlCharacter(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// The code point that begins at `*index` of `utf16` (which must be below
// its size), moving `*index` past it: a surrogate pair gives the
// supplementary code point it encodes; a lone surrogate is given as itself
// (U+D800 to U+DFFF), so that a caller can tell.
char32_t nextCodePoint(std::u16string_view utf16, size_t* index);

// Whether `codePoint` is a surrogate (U+D800 to U+DFFF), which as a code
// point of its own is a lone one.
constexpr bool isSurrogate(char32_t codePoint) {
  return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

// Appends the six characters \uXXXX for the code unit `unit`: a backslash,
// 'u' and four lowercase hexadecimal digits.
void appendUnicodeEscape(char16_t unit, std::string* out);

// Appends the UTF-8 form of the code point `codePoint` (at most U+10FFFF and
// not a surrogate; anything else is written as U+FFFD) and returns the number
// of bytes written, 1 to 4.
size_t appendCodePointAsUtf8(char32_t codePoint, std::string* out);

}  // namespace varnel
