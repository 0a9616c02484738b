// The byte encoding of parcel items, shared by the writer, the reader, the
// validator and the printer. Every item starts with a 32-bit type word and
// ends on a 4-byte boundary; words are in host byte order, since parcels only
// travel between processes on one machine.
//
//   InterfaceToken, String16: type, count, count UTF-16 code units, padding
//   Int32:                    type, value
//   NullObject:               type
//   Object:                   type, object number, address length, address
//                             bytes, padding
//
// Inside a process, an object written into a parcel is held beside the bytes
// and its item is type, 0, 0 (no address yet); such an item never crosses a
// process boundary, and bytes from outside that contain one are malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "varnel/Parcel.h"

namespace varnel::parcel_format {

inline constexpr size_t kWord = 4;

inline size_t paddedSize(size_t bytes) { return (bytes + 3) & ~static_cast<size_t>(3); }

inline uint32_t loadWord(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// One decoded item: its type and where its parts lie in the buffer.
struct ItemView {
  Parcel::ItemType type = Parcel::ItemType::None;
  size_t size = 0;            // encoded bytes, padding included
  int32_t int32Value = 0;     // Int32
  uint32_t objectNumber = 0;  // Object
  const uint8_t* payload = nullptr;  // code units (strings) or address bytes
  size_t payloadCount = 0;           // code units, or address bytes
  bool held = false;                 // Object: held in the parcel, no address
};

// Decodes the item at `offset` of the `size`-byte buffer `data`. Returns
// false when no complete, well-formed item starts there, and for an object
// held without an address unless `allowHeld`.
bool decodeItem(const uint8_t* data, size_t size, size_t offset, ItemView* item,
                bool allowHeld = true);

}  // namespace varnel::parcel_format
