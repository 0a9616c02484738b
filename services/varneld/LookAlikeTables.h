// The character data behind the manager's look-alike rules
// (Normalization.h, Confusables.h, ScriptMix.h and ServiceName.h): canonical
// decompositions and combining classes, the pairs that compose, the
// confusable prototypes, the marks that stack and the scripts of each
// character. scripts/generate-lookalike-tables.sh makes LookAlikeTables.cpp
// from the build host's ICU, so that every build, whether or not it has ICU,
// applies the same rules. Every table is sorted by its first field, for a
// binary search. Constant data: safe on any thread.
#pragma once

#include <cstdint>
#include <span>

namespace varnel::lookalike_tables {

// A code point whose canonical decomposition (full, as NFD gives it; Hangul
// syllables are left to the algorithm) is `length` code points of kText from
// `offset`. The same form serves the confusable prototypes.
struct Mapping {
  char32_t codePoint;
  uint32_t offset;
  uint32_t length;
};

struct CombiningClassRange {
  char32_t first;
  char32_t last;  // inclusive
  uint8_t combiningClass;
};

// A primary composite: `first` followed by `second` composes to `composite`.
// Sorted by `first`, then `second`.
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

struct MarkRange {
  char32_t first;
  char32_t last;  // inclusive
};

// The code points from `first` to the next range's first have the
// Script_Extensions kScriptSets[set]. The ranges cover every code point.
struct ScriptRange {
  char32_t first;
  uint16_t set;
};

// A set of scripts, bit i for script i of kScriptNames.
struct ScriptSet {
  uint64_t bits[3];
};

// Scripts by index. The first eight are fixed, for the rules that name them.
enum ScriptIndex : unsigned {
  kCommon = 0,
  kInherited = 1,
  kLatin = 2,
  kHan = 3,
  kHiragana = 4,
  kKatakana = 5,
  kBopomofo = 6,
  kHangul = 7,
};

extern const char* const kUnicodeVersion;
extern const std::span<const char32_t> kText;
extern const std::span<const Mapping> kDecompositions;
extern const std::span<const CombiningClassRange> kCombiningClasses;
extern const std::span<const Composition> kCompositions;
// The prototype of each character that a skeleton maps (UTS #39), as NFD.
// Only characters that NFD leaves alone are listed: others never reach it.
extern const std::span<const Mapping> kPrototypes;
// General categories Mn (nonspacing) and Me (enclosing).
extern const std::span<const MarkRange> kStackingMarks;
extern const std::span<const ScriptRange> kScriptRanges;
extern const std::span<const ScriptSet> kScriptSets;
extern const std::span<const char* const> kScriptNames;

}  // namespace varnel::lookalike_tables
