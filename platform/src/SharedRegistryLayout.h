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
//   header    one page
//   endpoints kMaxEndpoints x 128 bytes: the socket addresses of serving processes
//   index     kMaxIndexSlots x 8 bytes: open-addressing hash index over entries
//   entries   kMaxEntries x 128 bytes: name, endpoint, object number
//
// Names longer than kMaxInlineUnits, and names past the caps, are not held;
// the header then says the view is incomplete and a miss proves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::shared_registry {

inline constexpr uint32_t kMagic = 0x31475256;  // "VRG1"
inline constexpr uint32_t kVersion = 1;

inline constexpr size_t kHeaderBytes = 4096;
inline constexpr uint32_t kMaxEndpoints = 4096;
inline constexpr size_t kEndpointBytes = 128;
inline constexpr uint32_t kMaxIndexSlots = 1u << 21;
inline constexpr size_t kIndexSlotBytes = 8;
inline constexpr uint32_t kMaxEntries = 1u << 20;
inline constexpr size_t kEntryBytes = 128;
inline constexpr uint32_t kMinIndexSlots = 1024;

inline constexpr size_t kEndpointsOffset = kHeaderBytes;
inline constexpr size_t kIndexOffset = kEndpointsOffset + size_t{kMaxEndpoints} * kEndpointBytes;
inline constexpr size_t kEntriesOffset = kIndexOffset + size_t{kMaxIndexSlots} * kIndexSlotBytes;
inline constexpr size_t kRegionBytes = kEntriesOffset + size_t{kMaxEntries} * kEntryBytes;

// Header words (32-bit each).
enum HeaderWord : size_t {
  kMagicWord = 0,
  kVersionWord = 1,
  kSequenceWord = 2,   // odd while the writer is changing the region
  kIndexSlotsWord = 3, // a power of two, kMinIndexSlots to kMaxIndexSlots
  kCompleteWord = 4,   // 1 when every name of at most kMaxInlineUnits is held
  kRetiredWord = 5,    // 1 when the writer has moved to a new region
};

// An endpoint: word 0 is the address length (0 for a free endpoint), then the
// address bytes.
inline constexpr size_t kMaxAddressBytes = kEndpointBytes - 4;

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
