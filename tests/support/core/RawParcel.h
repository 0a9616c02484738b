// Raw parcel bytes built word by word, in the encoding parcels use between
// processes (32-bit words in host byte order, every item padded to a
// multiple of four bytes), for tests that hand a parcel bytes no well-formed
// writer makes:
//
//   token, string16: type (1 or 3), count, count UTF-16 code units, padding
//   int32:           type 2, value
//   null:            type 4
//   object:          type 5, object number, address length, address, padding
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "varnel/Parcel.h"

namespace varnel::test {

// A parcel's encoded bytes.
inline std::vector<uint8_t> bytesOf(const Parcel& parcel) {
  return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

class RawParcel {
 public:
  RawParcel& word(uint32_t value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    std::memcpy(bytes_.data() + at, &value, 4);
    return *this;
  }
  // Unit by unit: one copy of them all makes GCC 12 at -O3 on armhf warn of
  // a size beyond any object.
  RawParcel& units(std::u16string_view text) {
    for (const char16_t unit : text) raw({reinterpret_cast<const char*>(&unit), 2});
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
  RawParcel& token(std::u16string_view name) {
    return word(1).word(static_cast<uint32_t>(name.size())).units(name);
  }
  RawParcel& string16(std::u16string_view text) {
    return word(3).word(static_cast<uint32_t>(text.size())).units(text);
  }
  RawParcel& int32(int32_t value) { return word(2).word(static_cast<uint32_t>(value)); }
  RawParcel& null() { return word(4); }
  RawParcel& object(uint32_t number, std::string_view address) {
    return word(5).word(number).word(static_cast<uint32_t>(address.size())).raw(address).pad();
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The bytes as a parcel; empty when they do not decode.
  Parcel parcel() const {
    Parcel parcel;
    parcel.setData(bytes_.data(), bytes_.size());
    return parcel;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace varnel::test
