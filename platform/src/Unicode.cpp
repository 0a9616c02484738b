// UTF-8 <-> UTF-16 conversion. Decoding follows the "maximal subpart" rule:
// a sequence that starts well but breaks off gives one U+FFFD for the bytes
// read so far, and every byte that cannot start a sequence gives one U+FFFD.
// Also the \uXXXX escape shared by every printed rendering of peer text, and
// the lookups in the generated tables of character classes.
#include "varnel/Unicode.h"

#include <algorithm>
#include <cstdint>

#include "UnicodeTables.h"

namespace varnel {
namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

void appendCodePointAsUtf16(char32_t codePoint, std::u16string* out) {
  if (codePoint < 0x10000) {
    out->push_back(static_cast<char16_t>(codePoint));
  } else {
    codePoint -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
  }
}

}  // namespace

void appendUtf8AsUtf16(std::string_view utf8, std::u16string* out) {
  out->reserve(out->size() + utf8.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t size = utf8.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    size_t length;
    char32_t codePoint;
    // The allowed range of the second byte narrows for some lead bytes; that
    // is what rules out overlong forms, surrogates and values past U+10FFFF.
    uint8_t secondLow = 0x80;
    uint8_t secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
      if (lead == 0xE0) secondLow = 0xA0;
      if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
      if (lead == 0xF0) secondLow = 0x90;
      if (lead == 0xF4) secondHigh = 0x8F;
    } else {
      out->push_back(kReplacementCharacter);
      ++i;
      continue;
    }
    size_t taken = 1;
    bool complete = true;
    for (; taken < length; ++taken) {
      if (i + taken >= size) {
        complete = false;
        break;
      }
      const uint8_t next = bytes[i + taken];
      const bool fits = taken == 1 ? (next >= secondLow && next <= secondHigh)
                                   : isContinuation(next);
      if (!fits) {
        complete = false;
        break;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (complete) {
      appendCodePointAsUtf16(codePoint, out);
    } else {
      out->push_back(kReplacementCharacter);
    }
    i += taken;
  }
}

size_t appendCodePointAsUtf8(char32_t codePoint, std::string* out) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = kReplacementCharacter;
  }
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
    return 1;
  }
  if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    return 2;
  }
  if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    return 3;
  }
  out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
  out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  return 4;
}

namespace {

using unicode_tables::CodePointRange;

bool inTable(std::span<const CodePointRange> table, char32_t codePoint) {
  // The first range that starts past the code point; the one before it is
  // the only one that can hold it.
  const auto after =
      std::upper_bound(table.begin(), table.end(), codePoint,
                       [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != table.begin() && codePoint <= (after - 1)->last;
}

void appendUtf16AsUtf8Escaping(std::u16string_view utf16, bool escapeHidden, std::string* out) {
  out->reserve(out->size() + utf16.size());
  const size_t size = utf16.size();
  for (size_t i = 0; i < size; ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0x20 && unit < 0x7F) {
      out->push_back(static_cast<char>(unit));
      continue;
    }
    size_t next = i;
    const char32_t codePoint = nextCodePoint(utf16, &next);
    const size_t units = next - i;
    if (escapeHidden && isInvisibleOrControl(codePoint)) {
      for (size_t k = 0; k < units; ++k) appendUnicodeEscape(utf16[i + k], out);
    } else {
      // A lone surrogate is turned into U+FFFD by appendCodePointAsUtf8.
      appendCodePointAsUtf8(codePoint, out);
    }
    i += units - 1;
  }
}

}  // namespace

char32_t nextCodePoint(std::u16string_view utf16, size_t* index) {
  const char32_t unit = utf16[*index];
  ++*index;
  if (unit >= 0xD800 && unit <= 0xDBFF && *index < utf16.size() && utf16[*index] >= 0xDC00 &&
      utf16[*index] <= 0xDFFF) {
    const char32_t low = utf16[*index];
    ++*index;
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

bool isInvisibleOrControl(char32_t codePoint) {
  return inTable(unicode_tables::kInvisibleOrControl, codePoint);
}

bool rendersBlank(char32_t codePoint) { return inTable(unicode_tables::kBlank, codePoint); }

void appendUtf16AsUtf8(std::u16string_view utf16, std::string* out) {
  appendUtf16AsUtf8Escaping(utf16, false, out);
}

void appendUtf16AsPrintableUtf8(std::u16string_view utf16, std::string* out) {
  appendUtf16AsUtf8Escaping(utf16, true, out);
}

void appendUnicodeEscape(char16_t unit, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out->append(escape, sizeof escape);
}

}  // namespace varnel
