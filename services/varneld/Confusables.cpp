// The confusable skeleton; see Confusables.h.
#include "Confusables.h"

#include <algorithm>

#include "LookAlikeTables.h"
#include "Normalization.h"

namespace varnel {

std::u32string confusableSkeleton(std::u32string_view text) {
  using lookalike_tables::Mapping;
  std::u32string decomposed;
  appendNfd(text, &decomposed);
  std::u32string mapped;
  mapped.reserve(decomposed.size());
  const auto& prototypes = lookalike_tables::kPrototypes;
  for (const char32_t c : decomposed) {
    const auto found = std::lower_bound(
        prototypes.begin(), prototypes.end(), c,
        [](const Mapping& mapping, char32_t value) { return mapping.codePoint < value; });
    if (found != prototypes.end() && found->codePoint == c) {
      mapped.append(lookalike_tables::kText.data() + found->offset, found->length);
    } else {
      mapped.push_back(c);
    }
  }
  std::u32string skeleton;
  appendNfd(mapped, &skeleton);
  return skeleton;
}

}  // namespace varnel
