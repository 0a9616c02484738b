// The layout of the shared registry: a read-only view of the service
// manager's names that the manager keeps in a sealed memory file and hands to
// clients, so that a lookup costs a few memory reads instead of a round trip.
//
// One writer (the manager) and any number of readers. The writer makes the
// sequence number odd before it changes anything and even again afterwards;
// a reader that sees the number odd, or changed across its read, discards
// what it read. Every word is read with a relaxed atomic load and checked
// before use, so a torn or hostile region can give a wrong guess (which the
// sequence check then throws away) but never a crash or an endless loop.
//
// A region is made for a capacity C of entries, a power of two from
// kMinEntries to kMaxEntries, and its size follows from C alone:
//
//   header    one page; word kCapacityWord holds C
//   endpoints min(C, kMaxEndpoints) x 128 bytes: socket addresses of serving
//             processes, each with the process and user ids of its owner
//   index     2C x 8 bytes: open-addressing hash index over entries
//   entries   C x 128 bytes: name, endpoint, object number
//
// The writer moves to a fresh region of twice the capacity when one more name
// would not fit, and to a smaller one when most names are gone, each time
// marking the old region retired once the new one is complete. So a client
// maps about 140 KiB for a few hundred names and 144.5 MiB at the cap.
//
// Every field is a 32-bit word (or a byte or UTF-16 code unit), so 32-bit and
// 64-bit processes read the same region alike.
//
// Names longer than kMaxInlineUnits, and names past the caps, are not held;
// the header then says the view is incomplete and a miss proves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::shared_registry {

inline constexpr uint32_t kMagic = 0x31475256;  // "VRG1"
inline constexpr uint32_t kVersion = 3;

inline constexpr size_t kHeaderBytes = 4096;
inline constexpr size_t kEndpointBytes = 128;
inline constexpr size_t kIndexSlotBytes = 8;
inline constexpr size_t kEntryBytes = 128;
inline constexpr uint32_t kMaxEndpoints = 4096;
inline constexpr uint32_t kMinEntries = 1u << 8;
inline constexpr uint32_t kMaxEntries = 1u << 20;

// Header words (32-bit each).
enum HeaderWord : size_t {
  kMagicWord = 0,
  kVersionWord = 1,
  kSequenceWord = 2,  // odd while the writer is changing the region
  kCapacityWord = 3,  // the region's capacity of entries; never changes
  kCompleteWord = 4,  // 1 when every name of at most kMaxInlineUnits is held
  kRetiredWord = 5,   // 1 when the writer has moved to a new region
};

// Where everything lies in a region of a given capacity.
struct Shape {
  uint32_t entries = 0;
  uint32_t endpoints = 0;
  uint32_t indexSlots = 0;
  size_t endpointsOffset = 0;
  size_t indexOffset = 0;
  size_t entriesOffset = 0;
  size_t bytes = 0;
};

inline constexpr bool isValidCapacity(uint32_t entries) {
  return entries >= kMinEntries && entries <= kMaxEntries && (entries & (entries - 1)) == 0;
}

// The shape of a region of capacity `entries`, which must be valid.
inline constexpr Shape shapeFor(uint32_t entries) {
  Shape shape;
  shape.entries = entries;
  shape.endpoints = entries < kMaxEndpoints ? entries : kMaxEndpoints;
  shape.indexSlots = 2 * entries;
  shape.endpointsOffset = kHeaderBytes;
  shape.indexOffset = shape.endpointsOffset + size_t{shape.endpoints} * kEndpointBytes;
  shape.entriesOffset = shape.indexOffset + size_t{shape.indexSlots} * kIndexSlotBytes;
  shape.bytes = shape.entriesOffset + size_t{entries} * kEntryBytes;
  return shape;
}

inline constexpr size_t kMinRegionBytes = shapeFor(kMinEntries).bytes;
inline constexpr size_t kMaxRegionBytes = shapeFor(kMaxEntries).bytes;
// The largest region fits a 32-bit address space's size_t with room to spare.
static_assert(kMaxRegionBytes < (size_t{1} << 28));

// An endpoint: word 0 is the address length (0 for a free endpoint), word 1
// the owner's process id, word 2 its user id (the bits of pid_t and uid_t),
// then the address bytes. The same address may appear twice, with two
// owners: a path bound again by another process while the first one's names
// are still held.
inline constexpr size_t kEndpointHeaderWords = 3;
inline constexpr size_t kMaxAddressBytes = kEndpointBytes - 4 * kEndpointHeaderWords;

// An index slot: word 0 is the name's hash, word 1 the entry number plus one;
// 0 marks a slot never used (a probe stops there), kDeletedSlot one whose
// entry was removed (a probe goes on).
inline constexpr uint32_t kDeletedSlot = 0xFFFFFFFF;

// An entry: word 0 the endpoint number, word 1 the object number, word 2 the
// name's length in code units (0 for a free entry), then the code units.
inline constexpr size_t kEntryHeaderWords = 3;
inline constexpr size_t kMaxInlineUnits = (kEntryBytes - 4 * kEntryHeaderWords) / 2;

// The hash of a name: FNV-1a over its code units.
inline uint32_t hashName(const char16_t* units, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) {
    hash ^= units[i];
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace varnel::shared_registry
