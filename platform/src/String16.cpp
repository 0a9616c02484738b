// String16 construction from narrow and wide text.
#include "varnel/String16.h"

#include <cstring>

#include "varnel/Unicode.h"

namespace varnel {

// Null gives an empty string; otherwise the bytes up to the first NUL are decoded, each ill-formed
// sequence becoming U+FFFD.
String16::String16(const char* utf8) {
  if (utf8 != nullptr) appendUtf8AsUtf16(std::string_view(utf8, std::strlen(utf8)), &units_);
}

String16::String16(const char* utf8, size_t length) {
  if (utf8 != nullptr) appendUtf8AsUtf16(std::string_view(utf8, length), &units_);
}

String16::String16(const char16_t* units, size_t count) {
  if (units != nullptr) units_.assign(units, count);
}

String16::String16(std::u16string_view units) : units_(units) {}

// Count is in UTF-16 units, so 3 units copy 6 bytes; memcpy takes an unaligned source, and with
// count 0 the pointer is never read.
String16 String16::fromUnitBytes(const void* bytes, size_t count) {
  String16 text;
  text.units_.resize(count);
  if (count > 0) std::memcpy(text.units_.data(), bytes, count * sizeof(char16_t));
  return text;
}

}  // namespace varnel
