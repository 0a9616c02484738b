// String16: the platform's UTF-16 string. Service names, interface names and
// string arguments travel as String16. Built from narrow text, it decodes
// UTF-8 and turns each invalid byte sequence into U+FFFD, so any byte string
// gives a valid result and ASCII text keeps its characters.
#pragma once

#include <cstddef>
#include <compare>
#include <string>
#include <string_view>

namespace varnel {

class String16 {
 public:
  String16() = default;
  // Decodes the NUL-terminated UTF-8 text `utf8`; null gives an empty string.
  explicit String16(const char* utf8);
  // Decodes `length` bytes of UTF-8 (NUL bytes included as U+0000).
  String16(const char* utf8, size_t length);
  // Copies `count` code units as they are, valid UTF-16 or not.
  String16(const char16_t* units, size_t count);
  explicit String16(std::u16string_view units);
  // Copies `count` code units stored as bytes in host order at `bytes`, which
  // need not be aligned.
  static String16 fromUnitBytes(const void* bytes, size_t count);

  // The number of UTF-16 code units.
  size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }
  // The code unit at `index`, which must be below size().
  char16_t operator[](size_t index) const { return units_[index]; }
  const char16_t* data() const { return units_.data(); }
  std::u16string_view view() const { return units_; }

  bool operator==(const String16& other) const = default;
  // Orders by code unit value, the first differing unit deciding.
  std::strong_ordering operator<=>(const String16& other) const {
    return units_ <=> other.units_;
  }

 private:
  std::u16string units_;
};

}  // namespace varnel
