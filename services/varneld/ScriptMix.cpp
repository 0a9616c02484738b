// The script rules of the highly restrictive level; see ScriptMix.h.
#include "ScriptMix.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace varnel {
namespace {

using lookalike_tables::ScriptSet;

constexpr ScriptSet only(std::initializer_list<unsigned> scripts) {
  ScriptSet set{};
  for (const unsigned script : scripts) set.bits[script / 64] |= uint64_t{1} << (script % 64);
  return set;
}

bool intersects(const ScriptSet& a, const ScriptSet& b) {
  return (a.bits[0] & b.bits[0]) != 0 || (a.bits[1] & b.bits[1]) != 0 ||
         (a.bits[2] & b.bits[2]) != 0;
}

bool equal(const ScriptSet& a, const ScriptSet& b) {
  return a.bits[0] == b.bits[0] && a.bits[1] == b.bits[1] && a.bits[2] == b.bits[2];
}

unsigned firstScript(const ScriptSet& set) {
  for (unsigned word = 0; word < 3; ++word) {
    if (set.bits[word] != 0) return word * 64 + static_cast<unsigned>(std::countr_zero(set.bits[word]));
  }
  return lookalike_tables::kCommon;
}

using namespace lookalike_tables;
// The sets of scripts that may share a label besides a single script.
constexpr ScriptSet kAllowedMixes[] = {only({kLatin, kHan, kHiragana, kKatakana}),
                                       only({kLatin, kHan, kBopomofo}),
                                       only({kLatin, kHan, kHangul})};

}  // namespace

const ScriptSet& scriptExtensionsOf(char32_t codePoint) {
  const auto after = std::upper_bound(
      kScriptRanges.begin(), kScriptRanges.end(), codePoint,
      [](char32_t value, const ScriptRange& range) { return value < range.first; });
  // The ranges begin at U+0000; past U+10FFFF the last range goes on.
  return kScriptSets[(after - 1)->set];
}

const char* scriptName(unsigned index) {
  return index < kScriptNames.size() ? kScriptNames[index] : "Unknown";
}

bool mixesScripts(std::u32string_view text, const char** first, const char** second) {
  // Resolved: the scripts that every counted character so far has; covered:
  // whether each allowed mix meets every counted character so far.
  ScriptSet resolved{{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}}};
  bool covered[std::size(kAllowedMixes)] = {true, true, true};
  std::vector<const ScriptSet*> earlier;
  static constexpr ScriptSet kCommonOnly = only({kCommon}), kInheritedOnly = only({kInherited});
  for (const char32_t c : text) {
    const ScriptSet& scripts = scriptExtensionsOf(c);
    if (equal(scripts, kCommonOnly) || equal(scripts, kInheritedOnly)) continue;
    for (unsigned word = 0; word < 3; ++word) resolved.bits[word] &= scripts.bits[word];
    bool anyCovered = false;
    for (size_t mix = 0; mix < std::size(kAllowedMixes); ++mix) {
      covered[mix] = covered[mix] && intersects(scripts, kAllowedMixes[mix]);
      anyCovered = anyCovered || covered[mix];
    }
    if (!anyCovered && !intersects(resolved, resolved)) {
      const auto apart = std::find_if(earlier.begin(), earlier.end(), [&scripts](const ScriptSet* set) {
        return !intersects(*set, scripts);
      });
      *first = scriptName(firstScript(apart != earlier.end() ? **apart : *earlier.front()));
      *second = scriptName(firstScript(scripts));
      return true;
    }
    earlier.push_back(&scripts);
  }
  return false;
}

}  // namespace varnel
