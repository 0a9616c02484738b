// Parcel: writing, reading and validating typed items.
#include "varnel/Parcel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ObjectCrossing.h"
#include "ParcelFormat.h"
#include "varnel/IVarnel.h"

namespace varnel {

namespace parcel_format {

// Every case checks that enough bytes are left before it loads a word, so a truncated or hostile
// buffer is refused rather than overread. The item's fields are filled only for the parts its type
// uses.
bool decodeItem(const uint8_t* data, size_t size, size_t offset, ItemView* item,
                bool allowHeld) {
  if (offset > size || size - offset < kWord) return false;
  const size_t left = size - offset;
  const uint8_t* at = data + offset;
  const uint32_t type = loadWord(at);
  switch (static_cast<Parcel::ItemType>(type)) {
    case Parcel::ItemType::InterfaceToken:
    case Parcel::ItemType::String16: {
      if (left < 2 * kWord) return false;
      const uint32_t count = loadWord(at + kWord);
      // Compare in units so that a huge count cannot overflow the arithmetic.
      if (count > (left - 2 * kWord) / 2) return false;
      // For example, a count of 3 gives 6 bytes padded to 8, so the item takes 16 bytes.
      const size_t encoded = 2 * kWord + paddedSize(size_t{count} * 2);
      if (encoded > left) return false;
      item->size = encoded;
      item->payload = at + 2 * kWord;
      item->payloadCount = count;
      break;
    }
    case Parcel::ItemType::Int32: {
      if (left < 2 * kWord) return false;
      item->size = 2 * kWord;
      item->int32Value = static_cast<int32_t>(loadWord(at + kWord));
      break;
    }
    case Parcel::ItemType::NullObject:
      item->size = kWord;
      break;
    case Parcel::ItemType::Object: {
      if (left < 3 * kWord) return false;
      const uint32_t number = loadWord(at + kWord);
      const uint32_t length = loadWord(at + 2 * kWord);
      // A held object is type, 0, 0. It is accepted only where the caller allows it; setData does
      // not, so such an item arriving from outside is malformed.
      if (length == 0 && allowHeld && number == 0) {
        item->size = 3 * kWord;
        item->held = true;
        break;
      }
      if (length == 0 || length > Parcel::kMaxAddressLength) return false;
      const size_t encoded = 3 * kWord + paddedSize(length);
      if (encoded > left) return false;
      const uint8_t* address = at + 3 * kWord;
      // The address bytes may contain no zero byte, so an address that is cut short at a zero byte
      // is refused.
      if (std::memchr(address, 0, length) != nullptr) return false;
      item->size = encoded;
      item->objectNumber = number;
      item->payload = address;
      item->payloadCount = length;
      break;
    }
    default:
      return false;
  }
  // The type is set only once the item has been found whole, so a failed decode never reports a
  // usable type.
  item->type = static_cast<Parcel::ItemType>(type);
  return true;
}

}  // namespace parcel_format

using parcel_format::ItemView;
using parcel_format::kWord;

Parcel::Parcel() = default;

// The mapping binding and its keeper are dropped as well, so a cleared parcel resolves no
// addresses until it is bound again.
void Parcel::clear() {
  data_.clear();
  readPosition_ = 0;
  itemCount_ = 0;
  objects_.clear();
  hasAddresses_ = false;
  mapper_ = nullptr;
  mapperKeeper_ = nullptr;
}

status_t Parcel::reserveFor(size_t extra) {
  // Written as a subtraction, since data_.size() never exceeds kMaxDataSize, so that a huge
  // `extra` cannot overflow the sum.
  if (extra > kMaxDataSize - data_.size()) return FRAME_TOO_LARGE;
  if (data_.capacity() == 0) data_.reserve(128);
  return OK;
}

void Parcel::appendWord(uint32_t word) {
  const size_t at = data_.size();
  data_.resize(at + kWord);
  std::memcpy(data_.data() + at, &word, kWord);
}

status_t Parcel::writeUnits(ItemType type, const char16_t* units, size_t count) {
  // Bounding the count first keeps count * 2 from overflowing; reserveFor then applies the real
  // limit, header included.
  if (count > (kMaxDataSize / 2)) return FRAME_TOO_LARGE;
  const size_t bytes = count * 2;
  const size_t encoded = 2 * kWord + parcel_format::paddedSize(bytes);
  if (const status_t status = reserveFor(encoded); status != OK) return status;
  const size_t at = data_.size();
  data_.resize(at + encoded);
  uint8_t* out = data_.data() + at;
  const uint32_t header[2] = {static_cast<uint32_t>(type), static_cast<uint32_t>(count)};
  std::memcpy(out, header, sizeof header);
  if (bytes > 0) std::memcpy(out + 2 * kWord, units, bytes);
  // The padding bytes are zeroed so that the encoding has no uninitialised bytes. Three units
  // leave two zero bytes here.
  std::memset(out + 2 * kWord + bytes, 0, encoded - 2 * kWord - bytes);
  ++itemCount_;
  return OK;
}

status_t Parcel::writeInterfaceToken(const String16& name) {
  return writeUnits(ItemType::InterfaceToken, name.data(), name.size());
}

status_t Parcel::writeString16(const String16& text) {
  return writeUnits(ItemType::String16, text.data(), text.size());
}

status_t Parcel::writeString16(const char16_t* units, size_t count) {
  // A null pointer with a count of 0 is accepted and writes an empty string.
  if (units == nullptr && count > 0) return BAD_VALUE;
  return writeUnits(ItemType::String16, units, count);
}

status_t Parcel::writeInt32(int32_t value) {
  if (const status_t status = reserveFor(2 * kWord); status != OK) return status;
  appendWord(static_cast<uint32_t>(ItemType::Int32));
  appendWord(static_cast<uint32_t>(value));
  ++itemCount_;
  return OK;
}

status_t Parcel::writeStrongVarnel(const sp<IVarnel>& object) {
  if (object == nullptr) {
    if (const status_t status = reserveFor(kWord); status != OK) return status;
    appendWord(static_cast<uint32_t>(ItemType::NullObject));
    ++itemCount_;
    return OK;
  }
  if (const status_t status = reserveFor(3 * kWord); status != OK) return status;
  // The slot records the offset of the type word, taken before it is appended. Slots are pushed in
  // write order, so objects_ stays sorted by offset, which slotAt's binary search relies on.
  objects_.push_back(ObjectSlot{data_.size(), object});
  appendWord(static_cast<uint32_t>(ItemType::Object));
  appendWord(0);
  appendWord(0);
  ++itemCount_;
  return OK;
}

// The padding comes from resize's zero fill; the address is then copied over the front of it.
status_t Parcel::appendAddress(const std::string& address, uint32_t number) {
  const size_t length = address.size();
  if (length == 0 || length > kMaxAddressLength) return BAD_VALUE;
  const size_t encoded = 3 * kWord + parcel_format::paddedSize(length);
  if (const status_t status = reserveFor(encoded); status != OK) return status;
  appendWord(static_cast<uint32_t>(ItemType::Object));
  appendWord(number);
  appendWord(static_cast<uint32_t>(length));
  const size_t at = data_.size();
  data_.resize(at + parcel_format::paddedSize(length), 0);
  std::memcpy(data_.data() + at, address.data(), length);
  ++itemCount_;
  hasAddresses_ = true;
  return OK;
}

// The other parcel's bytes go after ours, so shifting its slot offsets by `base` keeps objects_
// sorted. An existing mapper binding is kept in preference to the other parcel's.
status_t Parcel::appendItems(const Parcel& other) {
  if (other.data_.empty()) return OK;
  if (const status_t status = reserveFor(other.data_.size()); status != OK) return status;
  const size_t base = data_.size();
  data_.insert(data_.end(), other.data_.begin(), other.data_.end());
  itemCount_ += other.itemCount_;
  for (const ObjectSlot& slot : other.objects_) {
    objects_.push_back(ObjectSlot{base + slot.offset, slot.object});
  }
  hasAddresses_ = hasAddresses_ || other.hasAddresses_;
  if (mapper_ == nullptr) {
    mapper_ = other.mapper_;
    mapperKeeper_ = other.mapperKeeper_;
  }
  return OK;
}

// Finds the held object whose item begins exactly at `offset`, or null when that item came in as
// an address.
const Parcel::ObjectSlot* Parcel::slotAt(size_t offset) const {
  const auto where = std::lower_bound(
      objects_.begin(), objects_.end(), offset,
      [](const ObjectSlot& slot, size_t wanted) { return slot.offset < wanted; });
  return where != objects_.end() && where->offset == offset ? &*where : nullptr;
}

// Walks the items in order. Held objects are replaced by the address the mapper gives; every other
// item, addresses included, is copied byte for byte. A parcel holding Int32 5 and then a held
// object becomes the 8 bytes of the Int32 followed by an address item.
status_t Parcel::flattenObjects(ObjectReferenceMapper& mapper, Parcel* out) const {
  out->clear();
  size_t offset = 0;
  while (offset < data_.size()) {
    ItemView item;
    if (!parcel_format::decodeItem(data_.data(), data_.size(), offset, &item)) break;
    status_t status = OK;
    if (item.type == ItemType::Object && item.held) {
      const ObjectSlot* slot = slotAt(offset);
      std::string address;
      uint32_t number = 0;
      // A held item with no recorded slot has no object to map, so it fails as BAD_VALUE.
      status = slot == nullptr ? BAD_VALUE : mapper.addressOf(slot->object, &address, &number);
      if (status == OK) status = out->appendAddress(address, number);
    } else {
      status = out->reserveFor(item.size);
      if (status == OK) {
        out->data_.insert(out->data_.end(), data_.begin() + static_cast<std::ptrdiff_t>(offset),
                          data_.begin() + static_cast<std::ptrdiff_t>(offset + item.size));
        ++out->itemCount_;
        // Object items copied here already carry an address, since held ones take the other
        // branch.
        out->hasAddresses_ = out->hasAddresses_ || item.type == ItemType::Object;
      }
    }
    if (status != OK) {
      out->clear();
      return status;
    }
    offset += item.size;
  }
  return OK;
}

// The keeper is stored beside the raw mapper so that the mapper outlives any later
// readStrongVarnel on this parcel.
void Parcel::bindObjects(ObjectReferenceMapper* mapper, sp<RefBase> keeper) {
  mapper_ = mapper;
  mapperKeeper_ = std::move(keeper);
}

// The whole buffer is decoded before anything is copied, so a malformed buffer leaves the parcel
// empty instead of half filled. The size checks come before the null check, so (nullptr, 0)
// succeeds.
status_t Parcel::setData(const uint8_t* bytes, size_t size) {
  clear();
  if (size > kMaxDataSize) return FRAME_TOO_LARGE;
  if (size == 0) return OK;
  if (bytes == nullptr) return BAD_VALUE;
  size_t offset = 0;
  size_t count = 0;
  bool addresses = false;
  while (offset < size) {
    ItemView item;
    if (!parcel_format::decodeItem(bytes, size, offset, &item, false)) return BAD_VALUE;
    offset += item.size;
    ++count;
    addresses = addresses || item.type == ItemType::Object;
  }
  data_.assign(bytes, bytes + size);
  itemCount_ = count;
  hasAddresses_ = addresses;
  return OK;
}

// Reports None both at the end of the data and at an item that does not decode.
Parcel::ItemType Parcel::nextItemType() const {
  ItemView item;
  if (!parcel_format::decodeItem(data_.data(), data_.size(), readPosition_, &item)) {
    return ItemType::None;
  }
  return item.type;
}

status_t Parcel::skipItem() const {
  ItemView item;
  if (!parcel_format::decodeItem(data_.data(), data_.size(), readPosition_, &item)) {
    return NOT_ENOUGH_DATA;
  }
  // The read position can change in const methods, so reading advances through a const parcel.
  readPosition_ += item.size;
  return OK;
}

// The position advances only on success; on a type mismatch it stays put, so the caller can try
// another read or skipItem.
status_t Parcel::readUnits(ItemType type, String16* out) const {
  ItemView item;
  if (!parcel_format::decodeItem(data_.data(), data_.size(), readPosition_, &item)) {
    return NOT_ENOUGH_DATA;
  }
  if (item.type != type) return BAD_TYPE;
  *out = String16::fromUnitBytes(item.payload, item.payloadCount);
  readPosition_ += item.size;
  return OK;
}

status_t Parcel::readString16(String16* out) const { return readUnits(ItemType::String16, out); }

String16 Parcel::readString16() const {
  String16 text;
  // Failure yields an empty string, which cannot be told apart from an empty string that was
  // actually read.
  if (readUnits(ItemType::String16, &text) != OK) return String16();
  return text;
}

status_t Parcel::readInterfaceToken(String16* name) const {
  return readUnits(ItemType::InterfaceToken, name);
}

bool Parcel::enforceInterface(const String16& name) const {
  String16 token;
  // Consumes the token even when the name does not match.
  return readInterfaceToken(&token) == OK && token == name;
}

status_t Parcel::readInt32(int32_t* out) const {
  ItemView item;
  if (!parcel_format::decodeItem(data_.data(), data_.size(), readPosition_, &item)) {
    return NOT_ENOUGH_DATA;
  }
  if (item.type != ItemType::Int32) return BAD_TYPE;
  *out = item.int32Value;
  readPosition_ += item.size;
  return OK;
}

status_t Parcel::readStrongVarnel(sp<IVarnel>* out) const {
  ItemView item;
  if (!parcel_format::decodeItem(data_.data(), data_.size(), readPosition_, &item)) {
    return NOT_ENOUGH_DATA;
  }
  if (item.type == ItemType::NullObject) {
    *out = nullptr;
    readPosition_ += item.size;
    return OK;
  }
  if (item.type != ItemType::Object) return BAD_TYPE;
  sp<IVarnel> object;
  // Objects written in this process are found by the position of their item; only items without a
  // slot are looked up by their address.
  if (const ObjectSlot* slot = slotAt(readPosition_); slot != nullptr) {
    object = slot->object;
  } else {
    // An address that came in: its object is found as it is read, so that
    // a parcel full of addresses costs nothing for those nobody reads.
    if (mapper_ == nullptr) return NAME_NOT_FOUND;
    // The view points into data_ and is used only for the duration of the objectAt call.
    const std::string_view address(reinterpret_cast<const char*>(item.payload), item.payloadCount);
    if (const status_t status = mapper_->objectAt(address, item.objectNumber, &object);
        status != OK) {
      return status;
    }
    // The mapper may succeed yet give null; this is reported as no object found, so success always
    // means a non-null object.
    if (object == nullptr) return NAME_NOT_FOUND;
  }
  *out = object;
  readPosition_ += item.size;
  return OK;
}

}  // namespace varnel
