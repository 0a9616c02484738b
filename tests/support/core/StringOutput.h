// Text output kept in a string, for tests of what is printed: a text stream
// that keeps what is written, and a parcel's rendering through it.
#pragma once

#include <string>

#include "varnel/Parcel.h"
#include "varnel/TextOutput.h"

namespace varnel::test {

class StringOutput final : public TextOutput {
 public:
  status_t writeText(const char* text, size_t len) override {
    text_.append(text, len);
    return OK;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The parcel as print renders it.
inline std::string rendering(const Parcel& parcel) {
  StringOutput out;
  parcel.print(out, 0);
  return out.text();
}

}  // namespace varnel::test
