// Helpers for the platform's unit tests: a text stream that keeps what is
// written, a parcel's rendering, and raw parcel bytes built word by word in
// the encoding that parcels use between processes (32-bit words in host byte
// order, every item padded to a multiple of four bytes):
//
//   token, string16: type (1 or 3), count, count UTF-16 code units, padding
//   int32:           type 2, value
//   null:            type 4
//   object:          type 5, object number, address length, address, padding
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "varnel/Parcel.h"
#include "varnel/TextOutput.h"

namespace varnel::unit {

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

// Names parameterized cases after their `name` field.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// Prints a case by its `name`, in failure messages (bring it into the
// case's namespace with `using unit::PrintTo;`).
template <typename Case>
  requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

inline std::string rendering(const Parcel& parcel) {
  StringOutput out;
  parcel.print(out, 0);
  return out.text();
}

// Raw parcel bytes, appended piece by piece.
class RawParcel {
 public:
  RawParcel& word(uint32_t value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    std::memcpy(bytes_.data() + at, &value, 4);
    return *this;
  }
  RawParcel& units(std::u16string_view text) {
    const size_t at = bytes_.size();
    bytes_.resize(at + text.size() * 2);
    if (!text.empty()) std::memcpy(bytes_.data() + at, text.data(), text.size() * 2);
    return pad();
  }
  // raw() and pad() resize and copy as word() does: inserting or pushing
  // bytes here makes GCC 12 at -O3 warn of out-of-bounds writes.
  RawParcel& raw(std::string_view text) {
    const size_t at = bytes_.size();
    bytes_.resize(at + text.size());
    if (!text.empty()) std::memcpy(bytes_.data() + at, text.data(), text.size());
    return *this;
  }
  RawParcel& pad() {
    bytes_.resize((bytes_.size() + 3) / 4 * 4, 0);
    return *this;
  }
  RawParcel& string16(std::u16string_view text) {
    return word(3).word(static_cast<uint32_t>(text.size())).units(text);
  }
  RawParcel& int32(int32_t value) { return word(2).word(static_cast<uint32_t>(value)); }
  RawParcel& object(uint32_t number, std::string_view address) {
    return word(5).word(number).word(static_cast<uint32_t>(address.size())).raw(address).pad();
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace varnel::unit
