// String8: the platform's narrow (8-bit) string, used for text that is
// printed. It always holds a terminating NUL, so its text can be handed on as
// a NUL-terminated string.
#pragma once

#include <cstddef>
#include <string>

#include "varnel/Status.h"

namespace varnel {

class String16;

class String8 {
 public:
  String8() = default;
  // Copies the NUL-terminated text `text`; null gives an empty string.
  explicit String8(const char* text);
  // Encodes `text` as UTF-8; surrogate pairs are joined and a lone surrogate
  // becomes U+FFFD.
  explicit String8(const String16& text);

  // Adds the NUL-terminated narrow string `text` (nothing for null or "").
  status_t append(const char* text);
  // Adds `length` bytes of `text`.
  status_t append(const char* text, size_t length);

  const char* c_str() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  bool operator==(const String8& other) const = default;

 private:
  std::string text_;
};

}  // namespace varnel
