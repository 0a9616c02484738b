// Checking a name before it is published; see ServiceName.h.
#include "ServiceName.h"

#include "varnel/ManagerProtocol.h"

namespace varnel {
namespace {

bool inRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Characters that must appear nowhere in a name: they control a terminal,
// break a line, turn the text's direction or show nothing at all.
bool isForbiddenAnywhere(char32_t c) {
  return c < 0x20 || inRange(c, 0x7F, 0x9F)   // C0, DEL, C1 (U+009B starts an escape)
         || c == 0x00AD                        // soft hyphen
         || c == 0x034F                        // combining grapheme joiner
         || c == 0x061C                        // Arabic letter mark
         || inRange(c, 0x115F, 0x1160)         // Hangul fillers
         || inRange(c, 0x17B4, 0x17B5)         // Khmer inherent vowels
         || inRange(c, 0x180B, 0x180F)         // Mongolian selectors and separator
         || inRange(c, 0x200B, 0x200F)         // zero-width space and joiners, LRM, RLM
         || inRange(c, 0x2028, 0x202E)         // line and paragraph separators, embeddings
         || inRange(c, 0x2060, 0x206F)         // word joiner, invisible operators, isolates
         || c == 0x3164 || c == 0xFFA0         // Hangul fillers
         || inRange(c, 0xFE00, 0xFE0F)         // variation selectors
         || c == 0xFEFF                        // zero-width no-break space
         || inRange(c, 0xFFF9, 0xFFFB)         // interlinear annotation
         || inRange(c, 0x1D173, 0x1D17A)       // musical formatting
         || inRange(c, 0xE0000, 0xE0FFF);      // tags and supplementary selectors
}

// Unicode white space (other than the controls refused anywhere).
bool isWhiteSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || inRange(c, 0x2000, 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool isValidServiceName(const String16& name) {
  if (name.empty() || name.size() > manager::kMaxNameLength) return false;
  bool atStart = true;
  char32_t first = 0;
  char32_t last = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (inRange(c, 0xD800, 0xDBFF) && i + 1 < name.size() && inRange(name[i + 1], 0xDC00, 0xDFFF)) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (inRange(c, 0xD800, 0xDFFF)) {
      return false;  // a lone surrogate has no text form; it would print as U+FFFD
    }
    if (isForbiddenAnywhere(c)) return false;
    if (atStart) first = c;
    atStart = false;
    last = c;
  }
  return !isWhiteSpace(first) && !isWhiteSpace(last);
}

}  // namespace varnel
