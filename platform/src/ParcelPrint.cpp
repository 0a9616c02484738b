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

namespace varnel {
namespace {

void appendQuotedUnits(const uint8_t* payload, size_t count, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < count; ++i) {
    char16_t unit;
    std::memcpy(&unit, payload + 2 * i, sizeof unit);
    if (unit == u'"' || unit == u'\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(unit));
    } else if (unit >= 0x20 && unit <= 0x7E) {
      out->push_back(static_cast<char>(unit));
    } else {
      const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                              kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
      out->append(escape, sizeof escape);
    }
  }
  out->push_back('"');
}

void appendQuotedBytes(const uint8_t* bytes, size_t count, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out->push_back(static_cast<char>(byte));
    } else {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out->append(escape, sizeof escape);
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
        appendQuotedUnits(item.payload, item.payloadCount, &text);
        break;
      case ItemType::String16:
        text.append("string16 ");
        appendQuotedUnits(item.payload, item.payloadCount, &text);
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
        appendQuotedBytes(item.payload, item.payloadCount, &text);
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
