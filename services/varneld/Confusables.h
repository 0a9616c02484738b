// Confusables: the skeleton of a text (Unicode Technical Standard #39),
// which two texts share when a reader may take one for the other: "paypal"
// with a Cyrillic "а", or with "ⅼ" (U+217C) for "l", has the skeleton of
// "paypal". From the generated tables in LookAlikeTables.h. Plain functions:
// safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

// NFD of `text`, each character replaced by its prototype, then NFD again:
// at most 32 code points for each of `text` (a decomposition holds at most
// 4, a prototype at most 8).
std::u32string confusableSkeleton(std::u32string_view text);
// The same of UTF-16 text; a lone surrogate stands for itself.
std::u32string confusableSkeleton(std::u16string_view text);

}  // namespace varnel
