// The code-point tables of the Unicode Character Database that the platform
// consults, made by scripts/generate-unicode-tables.sh into UnicodeTables.cpp.
// Each is sorted by first code point, its ranges disjoint and not adjacent,
// so a lookup is a binary search. Constant data: safe on any thread.
#pragma once

#include <span>

namespace varnel::unicode_tables {

struct CodePointRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Cc, Cf, Zl, Zp and Default_Ignorable_Code_Point.
extern const std::span<const CodePointRange> kInvisibleOrControl;
// White_Space, Default_Ignorable_Code_Point and the characters named as
// blanks or fillers.
extern const std::span<const CodePointRange> kBlank;

}  // namespace varnel::unicode_tables
