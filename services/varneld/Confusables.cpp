// The confusable skeleton; see Confusables.h.
#include "Confusables.h"

#include <algorithm>

#include "LookAlikeTables.h"
#include "Normalization.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

using lookalike_tables::Mapping;

const Mapping* prototypeOf(char32_t c) {
  const auto& prototypes = lookalike_tables::kPrototypes;
  // kPrototypes is sorted by code point; lower_bound finds the first entry not below c, which
  // counts only on an exact match, else the result is null.
  const auto found = std::lower_bound(
      prototypes.begin(), prototypes.end(), c,
      [](const Mapping& mapping, char32_t value) { return mapping.codePoint < value; });
  return found != prototypes.end() && found->codePoint == c ? &*found : nullptr;
}

// The prototypes of ASCII, looked up once: most names are made of it.
struct AsciiPrototypes {
  // Indexed by ASCII code point; a null entry means the character has no prototype and stands for
  // itself.
  const Mapping* of[0x80];
  AsciiPrototypes() {
    for (char32_t c = 0; c < 0x80; ++c) of[c] = prototypeOf(c);
  }
};

}  // namespace

std::u32string confusableSkeleton(std::u32string_view text) {
  // A function-local static: the 128 lookups run once, on the first call, and C++ runs that
  // initialization only once even when several threads call at first.
  static const AsciiPrototypes ascii;
  std::u32string decomposed;
  // The first NFD splits precomposed characters into base and marks, since prototypes are listed
  // only for characters that NFD leaves alone.
  appendNfd(text, &decomposed);
  std::u32string mapped;
  // Each input code point gives at least one output, so this is a floor; longer prototypes grow
  // the string past it.
  mapped.reserve(decomposed.size());
  for (const char32_t c : decomposed) {
    const Mapping* found = c < 0x80 ? ascii.of[c] : prototypeOf(c);
    if (found != nullptr) {
      mapped.append(lookalike_tables::kText.data() + found->offset, found->length);
    } else {
      mapped.push_back(c);
    }
  }
  std::u32string skeleton;
  // Each prototype is already NFD, but set next to its neighbours its marks may need canonical
  // reordering, which this second pass does.
  appendNfd(mapped, &skeleton);
  return skeleton;
}

std::u32string confusableSkeleton(std::u16string_view text) {
  std::u32string codePoints;
  // nextCodePoint moves i past one code point, one or two units, so the loop stops at the text's
  // end.
  for (size_t i = 0; i < text.size();) codePoints += nextCodePoint(text, &i);
  return confusableSkeleton(codePoints);
}

}  // namespace varnel
