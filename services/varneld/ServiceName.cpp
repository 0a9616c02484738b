// Checking a name before it is published; see ServiceName.h. The classes of
// characters come from the Unicode Character Database (varnel/Unicode.h and
// LookAlikeTables.h).
#include "ServiceName.h"

#include <algorithm>
#include <cstdio>

#include "LookAlikeTables.h"
#include "Normalization.h"
#include "ScriptMix.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

std::string codePointText(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

bool isStackingMark(char32_t c) {
  using lookalike_tables::MarkRange;
  const auto& marks = lookalike_tables::kStackingMarks;
  const auto after = std::upper_bound(
      marks.begin(), marks.end(), c,
      [](char32_t value, const MarkRange& range) { return value < range.first; });
  return after != marks.begin() && c <= (after - 1)->last;
}

// The reason for isValidServiceName's verdict; empty when it holds.
std::string whyNotAName(const String16& name, std::u32string* codePoints) {
  if (name.empty()) return "the name is empty";
  if (name.size() > manager::kMaxNameLength) {
    return "the name is longer than " + std::to_string(manager::kMaxNameLength) + " code units";
  }
  for (size_t i = 0; i < name.size();) {
    const char32_t c = nextCodePoint(name.view(), &i);
    // A lone surrogate has no text form (it would print as U+FFFD); and
    // nothing that controls a terminal, breaks a line, turns the text's
    // direction or shows nothing at all may stand anywhere.
    if (isSurrogate(c)) return "the name holds a lone surrogate, " + codePointText(c);
    if (isInvisibleOrControl(c)) {
      return "the name holds " + codePointText(c) + ", a control or invisible character";
    }
    codePoints->push_back(c);
  }
  // A blank at either end cannot be seen, so "tools" and "tools" followed by
  // one would read alike; inside a name a blank is seen as a gap.
  if (rendersBlank(codePoints->front())) {
    return "the name begins with " + codePointText(codePoints->front()) + ", which shows as blank";
  }
  if (rendersBlank(codePoints->back())) {
    return "the name ends with " + codePointText(codePoints->back()) + ", which shows as blank";
  }
  return {};
}

}  // namespace

bool isValidServiceName(const String16& name) {
  std::u32string codePoints;
  return whyNotAName(name, &codePoints).empty();
}

std::string whyNameIsRefused(const String16& name) {
  std::u32string text;
  if (std::string why = whyNotAName(name, &text); !why.empty()) return why;
  // ASCII letters are Latin and the rest of ASCII is Common; nothing in it
  // composes or stacks: most names end here.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) return {};
  // Two texts that differ only in how their characters are composed show
  // alike, so only one of them, the composed one, may be a name.
  if (!isNfc(text)) return "the name is not in Unicode Normalization Form C";
  std::u32string decomposed;
  appendNfd(text, &decomposed);
  size_t stacked = 0;
  for (const char32_t c : decomposed) {
    stacked = isStackingMark(c) ? stacked + 1 : 0;
    if (stacked > kMaxStackedMarks) {
      return "the name stacks more than " + std::to_string(kMaxStackedMarks) +
             " combining marks on one character";
    }
  }
  // Each label on its own, so that "org.example" may be followed by a label
  // in another script, but no label passes for one in a script it mimics.
  for (size_t begin = 0; begin <= text.size();) {
    const size_t end = std::min(text.find(U'.', begin), text.size());
    const char* first = nullptr;
    const char* second = nullptr;
    const std::u32string_view label(text.data() + begin, end - begin);
    if (mixesScripts(label, &first, &second)) {
      std::string labelText;
      for (const char32_t c : label) appendCodePointAsUtf8(c, &labelText);
      return "the label \"" + labelText + "\" mixes the " + first + " and " + second + " scripts";
    }
    begin = end + 1;
  }
  return {};
}

}  // namespace varnel
