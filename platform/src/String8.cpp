// String8: narrow text for printing.
#include "varnel/String8.h"

#include <cstring>

#include "varnel/String16.h"
#include "varnel/Unicode.h"

namespace varnel {

String8::String8(const char* text) {
  if (text != nullptr) text_.assign(text);
}

// Lone surrogates become U+FFFD; control and invisible characters are copied unescaped.
String8::String8(const String16& text) { appendUtf16AsUtf8(text.view(), &text_); }

status_t String8::append(const char* text) {
  if (text == nullptr) return OK;
  text_.append(text, std::strlen(text));
  return OK;
}

status_t String8::append(const char* text, size_t length) {
  // Null is an empty append only when length is 0; otherwise it gives BAD_VALUE and leaves the
  // text unchanged.
  if (text == nullptr) return length == 0 ? OK : BAD_VALUE;
  text_.append(text, length);
  return OK;
}

}  // namespace varnel
