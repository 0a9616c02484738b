// Parcel::print: the readable rendering of a parcel's items, such as
//   Parcel(token "varnel.demo.IEcho", int32 5, string16 "a\"b", null)
// Inside quotes printable ASCII stands as it is, except '"' and '\', which
// are escaped with a backslash; every other code unit is written \uXXXX.
#include <charconv>
#include <cstring>
#include <string>

#include "ParcelFormat.h"
#include "varnel/Parcel.h"
#include "varnel/TextOutput.h"
#include "varnel/Unicode.h"

namespace varnel {
namespace {

// Quotes `count` code units of type Unit (UTF-16 units of a string, or the
// bytes of an object's address) stored unaligned at `payload`.
template <typename Unit>
void appendQuoted(const uint8_t* payload, size_t count, std::string* out) {
  out->push_back('"');
  for (size_t i = 0; i < count; ++i) {
    Unit unit;
    std::memcpy(&unit, payload + sizeof unit * i, sizeof unit);
    if (unit == u'"' || unit == u'\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(unit));
    } else if (unit >= 0x20 && unit <= 0x7E) {
      out->push_back(static_cast<char>(unit));
    } else {
      appendUnicodeEscape(unit, out);
    }
  }
  out->push_back('"');
}

template <typename Integer>
void appendDecimal(Integer value, std::string* out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, static_cast<size_t>(result.ptr - digits));
}

}  // namespace

void Parcel::print(TextOutput& out, uint32_t /*flags*/) const {
  std::string text("Parcel(");
  size_t offset = 0;
  bool first = true;
  parcel_format::ItemView item;
  while (parcel_format::decodeItem(data_.data(), data_.size(), offset, &item)) {
    if (!first) text.append(", ");
    first = false;
    switch (item.type) {
      case ItemType::InterfaceToken:
        text.append("token ");
        appendQuoted<char16_t>(item.payload, item.payloadCount, &text);
        break;
      case ItemType::String16:
        text.append("string16 ");
        appendQuoted<char16_t>(item.payload, item.payloadCount, &text);
        break;
      case ItemType::Int32:
        text.append("int32 ");
        appendDecimal(item.int32Value, &text);
        break;
      case ItemType::NullObject:
        text.append("null");
        break;
      case ItemType::Object:
        text.append("object ");
        appendQuoted<uint8_t>(item.payload, item.payloadCount, &text);
        text.push_back(' ');
        appendDecimal(item.objectNumber, &text);
        break;
      case ItemType::None:
        break;
    }
    offset += item.size;
  }
  text.push_back(')');
  out.writeText(text.data(), text.size());
}

}  // namespace varnel
