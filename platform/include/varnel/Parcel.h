// Parcel: the typed buffer that carries the data of a transaction. Items are
// written at the end and read from the front, in order: an interface token, a
// signed 32-bit integer, a UTF-16 string, or a reference to an object (which
// may be null).
//
// A parcel always holds well-formed items. Bytes from outside enter only
// through setData, which checks the whole buffer and refuses anything
// malformed, and every read still checks type and bounds: a read that does
// not fit fails with a status (or gives an empty value) and moves nothing.
//
// A parcel is data only: it opens no socket and reaches no other process.
// An object written into it is held as the object; it gets an address only
// where the parcel leaves the process, and an address that arrives becomes
// an object only once the parcel has entered the process and the reference
// is read. The platform does both for every request and reply it carries. A
// parcel is not shared between threads (one thread per process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"
#include "varnel/Status.h"
#include "varnel/String16.h"

namespace varnel {

class ObjectCrossing;
class ObjectReferenceMapper;
class TextOutput;

class Parcel {
 public:
  enum class ItemType : uint32_t {
    None = 0,  // no item is left to read
    InterfaceToken = 1,
    Int32 = 2,
    String16 = 3,
    NullObject = 4,
    Object = 5,
  };

  // The largest encoded parcel that the platform carries in one transaction.
  static constexpr size_t kMaxDataSize = 16u * 1024 * 1024;
  // The bytes a string16 item of `units` code units takes in a parcel.
  static constexpr size_t string16ItemSize(size_t units) { return 8 + (units * 2 + 3) / 4 * 4; }
  // The longest address an object reference can carry (a socket path).
  static constexpr size_t kMaxAddressLength = 107;

  Parcel();
  Parcel(const Parcel&) = default;
  Parcel& operator=(const Parcel&) = default;
  Parcel(Parcel&&) noexcept = default;
  Parcel& operator=(Parcel&&) noexcept = default;

  // Writing. Each fails with FRAME_TOO_LARGE, leaving the parcel unchanged,
  // when the item would take the parcel past kMaxDataSize.
  //
  // The header that names the interface a request addresses.
  status_t writeInterfaceToken(const String16& name);
  status_t writeInt32(int32_t value);
  status_t writeString16(const String16& text);
  status_t writeString16(const char16_t* units, size_t count);
  // A reference to `object`, or a null reference. The object is held until
  // the parcel leaves the process, where it gets its address.
  status_t writeStrongVarnel(const sp<IVarnel>& object);
  // Appends copies of all of `other`'s items.
  status_t appendItems(const Parcel& other);

  // Reading, from the current position.
  //
  // The next item as a string; an empty string when it is missing or not a
  // string (the position then stays where it was).
  String16 readString16() const;
  status_t readString16(String16* out) const;
  status_t readInt32(int32_t* out) const;
  status_t readInterfaceToken(String16* name) const;
  // Reads an interface token and checks that it names `name`.
  bool enforceInterface(const String16& name) const;
  // Reads an object reference; a null reference gives OK and a null `out`.
  // An address that was never bound to an object (bytes given to setData
  // alone), or that names no object of this process, gives NAME_NOT_FOUND
  // and moves nothing.
  status_t readStrongVarnel(sp<IVarnel>* out) const;
  // The type of the next item, None at the end.
  ItemType nextItemType() const;
  // Skips the next item; NOT_ENOUGH_DATA at the end.
  status_t skipItem() const;

  // Writes a rendering such as `Parcel(token "NAME", int32 5, null)` to `out`,
  // with no line end. `flags` is reserved and should be 0.
  void print(TextOutput& out, uint32_t flags = 0) const;

  // The number of items, and whether there are none.
  size_t itemCount() const { return itemCount_; }
  bool empty() const { return itemCount_ == 0; }
  // Removes every item and rewinds.
  void clear();

  // The encoded items, as carried between processes.
  const uint8_t* data() const { return data_.data(); }
  size_t dataSize() const { return data_.size(); }
  // Replaces the contents with the encoded items in `bytes`, positioned at the
  // first item. Malformed or truncated input gives BAD_VALUE and more than
  // kMaxDataSize gives FRAME_TOO_LARGE; either leaves the parcel empty.
  status_t setData(const uint8_t* bytes, size_t size);
  // Moves the read position back to the first item.
  void rewind() const { readPosition_ = 0; }

  // Whether any item is a reference to an object (not null).
  bool holdsObjects() const { return !objects_.empty() || hasAddresses_; }

 private:
  // Where the platform's own code lets objects cross (ObjectCrossing.h).
  friend class ObjectCrossing;
  status_t flattenObjects(ObjectReferenceMapper& mapper, Parcel* out) const;
  void bindObjects(ObjectReferenceMapper* mapper, sp<RefBase> keeper);

  // An object written into the parcel, held at `offset` of data_.
  struct ObjectSlot {
    size_t offset = 0;
    sp<IVarnel> object;
  };
  const ObjectSlot* slotAt(size_t offset) const;
  status_t appendAddress(const std::string& address, uint32_t number);

  status_t reserveFor(size_t extra);
  void appendWord(uint32_t word);
  status_t writeUnits(ItemType type, const char16_t* units, size_t count);
  status_t readUnits(ItemType type, String16* out) const;

  std::vector<uint8_t> data_;
  mutable size_t readPosition_ = 0;
  size_t itemCount_ = 0;
  // Sorted by offset.
  std::vector<ObjectSlot> objects_;
  // Whether setData brought object addresses, what finds their objects, and
  // what keeps that alive.
  bool hasAddresses_ = false;
  ObjectReferenceMapper* mapper_ = nullptr;
  sp<RefBase> mapperKeeper_;
};

}  // namespace varnel
