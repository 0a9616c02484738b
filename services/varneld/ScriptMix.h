// ScriptMix: whether a piece of text keeps to the scripts that Unicode
// Technical Standard #39 calls "highly restrictive": one script, or Latin
// with Han and the Japanese kana, Bopomofo or Hangul; characters of every
// script (Common, such as digits and punctuation, and Inherited, such as
// most combining marks) do not count. A character belongs to each script of
// its Script_Extensions. From the generated tables in LookAlikeTables.h.
// Plain functions: safe on any thread.
#pragma once

#include <string_view>

#include "LookAlikeTables.h"

namespace varnel {

// The Script_Extensions of `codePoint` (Unknown for one not assigned).
const lookalike_tables::ScriptSet& scriptExtensionsOf(char32_t codePoint);

// The name of script `index` of the tables ("Latin", "Old Italic").
const char* scriptName(unsigned index);

// Whether `text` mixes scripts beyond the highly restrictive level; then
// `*first` and `*second` name two of them that meet in it: the script of the
// first character that breaks the level, second, after one of an earlier
// character that it shares no script with.
bool mixesScripts(std::u32string_view text, const char** first, const char** second);

}  // namespace varnel
