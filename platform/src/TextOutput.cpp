// The << operators of TextOutput: text, decimal integers and strings.
#include "varnel/TextOutput.h"

#include <charconv>
#include <cstring>
#include <string>

#include "varnel/String16.h"
#include "varnel/String8.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

// Twenty-four bytes hold any 64-bit value: UINT64_MAX has 20 digits and INT64_MIN has 19 digits
// plus a sign. to_chars writes no terminator, so the length comes from result.ptr; -42 gives 3.
template <typename Integer>
TextOutput& writeDecimal(TextOutput& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.writeText(digits, static_cast<size_t>(result.ptr - digits));
  return out;
}

}  // namespace

// A null pointer writes nothing.
TextOutput& operator<<(TextOutput& out, const char* text) {
  if (text != nullptr) out.writeText(text, std::strlen(text));
  return out;
}

TextOutput& operator<<(TextOutput& out, int value) { return writeDecimal(out, value); }
TextOutput& operator<<(TextOutput& out, unsigned value) { return writeDecimal(out, value); }
TextOutput& operator<<(TextOutput& out, long value) { return writeDecimal(out, value); }
TextOutput& operator<<(TextOutput& out, unsigned long value) { return writeDecimal(out, value); }
TextOutput& operator<<(TextOutput& out, long long value) { return writeDecimal(out, value); }
TextOutput& operator<<(TextOutput& out, unsigned long long value) {
  return writeDecimal(out, value);
}

// Goes through the char* overload, which measures with strlen, so nothing after an embedded NUL is
// written.
TextOutput& operator<<(TextOutput& out, const String8& text) { return out << text.c_str(); }

// Converted into a temporary UTF-8 string first; lone surrogates print as U+FFFD and nothing is
// escaped.
TextOutput& operator<<(TextOutput& out, const String16& text) {
  std::string utf8;
  appendUtf16AsUtf8(text.view(), &utf8);
  out.writeText(utf8.data(), utf8.size());
  return out;
}

}  // namespace varnel
