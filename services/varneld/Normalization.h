// Normalization: the canonical forms of Unicode text that the manager's name
// rules compare (Unicode Standard Annex #15), from the generated tables in
// LookAlikeTables.h: NFD, and whether text is already in NFC. Text is a
// sequence of code points; a value that is no character (a surrogate, or
// past U+10FFFF) is left as it is. Plain functions: safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

// The canonical combining class of `codePoint` (0 for a starter).
unsigned combiningClassOf(char32_t codePoint);

// Appends the canonical decomposition of `text` (NFD) to `*out`. It is at
// most four times as long as `text`.
void appendNfd(std::u32string_view text, std::u32string* out);

// Whether `text` is in Normalization Form C: composing its NFD gives it back.
bool isNfc(std::u32string_view text);

}  // namespace varnel
