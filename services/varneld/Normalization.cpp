// NFD and the NFC check, as Unicode Standard Annex #15 sets them out; see
// Normalization.h. Hangul syllables are decomposed and composed by the
// algorithm of the Unicode Standard (3.12), not through the tables.
#include "Normalization.h"

#include <algorithm>

#include "LookAlikeTables.h"

namespace varnel {
namespace {

using namespace lookalike_tables;

constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161,
                   kTrailBase = 0x11A7;
constexpr char32_t kVowels = 21, kTrails = 28, kSyllables = 19 * kVowels * kTrails;

// Below U+00C0 nothing decomposes, and below U+0300 every character is a
// starter: most names take these shortcuts.
constexpr char32_t kFirstDecomposable = 0xC0, kFirstNonStarter = 0x300;

const Mapping* decompositionOf(char32_t codePoint) {
  if (codePoint < kFirstDecomposable) return nullptr;
  const auto found = std::lower_bound(
      kDecompositions.begin(), kDecompositions.end(), codePoint,
      [](const Mapping& mapping, char32_t value) { return mapping.codePoint < value; });
  return found != kDecompositions.end() && found->codePoint == codePoint ? &*found : nullptr;
}

// The primary composite of `first` and `second`, or 0 when they do not compose.
char32_t composite(char32_t first, char32_t second) {
  if (first >= kLeadBase && first < kLeadBase + 19 && second >= kVowelBase &&
      second < kVowelBase + kVowels) {
    return kSyllableBase + ((first - kLeadBase) * kVowels + second - kVowelBase) * kTrails;
  }
  if (first >= kSyllableBase && first < kSyllableBase + kSyllables &&
      (first - kSyllableBase) % kTrails == 0 && second > kTrailBase &&
      second < kTrailBase + kTrails) {
    return first + (second - kTrailBase);
  }
  const auto found = std::lower_bound(
      kCompositions.begin(), kCompositions.end(), Composition{first, second, 0},
      [](const Composition& a, const Composition& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
      });
  return found != kCompositions.end() && found->first == first && found->second == second
             ? found->composite
             : 0;
}

}  // namespace

unsigned combiningClassOf(char32_t codePoint) {
  if (codePoint < kFirstNonStarter) return 0;
  const auto after = std::upper_bound(
      kCombiningClasses.begin(), kCombiningClasses.end(), codePoint,
      [](char32_t value, const CombiningClassRange& range) { return value < range.first; });
  if (after == kCombiningClasses.begin() || codePoint > (after - 1)->last) return 0;
  return (after - 1)->combiningClass;
}

void appendNfd(std::u32string_view text, std::u32string* out) {
  const size_t start = out->size();
  bool ordered = true;
  for (const char32_t c : text) {
    ordered = ordered && c < kFirstNonStarter;
    if (c >= kSyllableBase && c < kSyllableBase + kSyllables) {
      const char32_t index = c - kSyllableBase;
      out->push_back(kLeadBase + index / (kVowels * kTrails));
      out->push_back(kVowelBase + index % (kVowels * kTrails) / kTrails);
      if (index % kTrails != 0) out->push_back(kTrailBase + index % kTrails);
    } else if (const Mapping* mapping = decompositionOf(c); mapping != nullptr) {
      out->append(kText.data() + mapping->offset, mapping->length);
    } else {
      out->push_back(c);
    }
  }
  if (ordered) return;
  // Canonical order: each run of non-starters sorted by combining class,
  // keeping the order of equal classes.
  const auto byClass = [](char32_t a, char32_t b) {
    return combiningClassOf(a) < combiningClassOf(b);
  };
  auto run = out->begin() + static_cast<std::ptrdiff_t>(start);
  while (run != out->end()) {
    run = std::find_if(run, out->end(), [](char32_t c) { return combiningClassOf(c) != 0; });
    const auto end =
        std::find_if(run, out->end(), [](char32_t c) { return combiningClassOf(c) == 0; });
    if (end - run > 1) std::stable_sort(run, end, byClass);
    run = end;
  }
}

bool isNfc(std::u32string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < kFirstNonStarter; })) {
    return true;
  }
  std::u32string decomposed;
  appendNfd(text, &decomposed);
  // Canonical composition: each character joins the last starter when
  // nothing between them blocks it (a starter, or a class at least its own).
  std::u32string composed;
  size_t starter = std::u32string::npos;
  unsigned lastClass = 0;
  for (const char32_t c : decomposed) {
    const unsigned combiningClass = combiningClassOf(c);
    if (starter != std::u32string::npos) {
      const bool adjacent = starter + 1 == composed.size();
      if (adjacent || (lastClass != 0 && lastClass < combiningClass)) {
        if (const char32_t joined = composite(composed[starter], c); joined != 0) {
          composed[starter] = joined;
          continue;
        }
      }
    }
    if (combiningClass == 0) starter = composed.size();
    lastClass = combiningClass;
    composed.push_back(c);
  }
  return composed == text;
}

}  // namespace varnel
