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
// There is one region for the manager's life, of a fixed size, laid out for
// the largest capacity:
//
//   header    one page: magic, version, sequence, capacity C, completeness,
//             and the key of the index's hash
//   endpoints kMaxEndpoints x 128 bytes: socket addresses of serving
//             processes, each with the process and user ids of its owner
//   index     2 x kMaxEntries x 8 bytes: open-addressing hash index
//   entries   kMaxEntries x 128 bytes: name, endpoint, object number
//
// 151,523,328 bytes (144.5 MiB) of address space, but the file is sparse:
// only the pages that hold something take memory. The capacity C, a power of
// two from kMinEntries to kMaxEntries, says what is in use: the index's first
// 2C slots, entries [0, C) and endpoints below C. The writer changes C in
// place: it doubles it when one more name would not fit, and when fewer than
// an eighth of C is used it packs the entries and endpoints at the front,
// lowers C and gives the pages past what is in use back to the system; a
// reader that then reads there sees zeros.
//
// The index hashes a name's code units with the keyed hash (KeyedHash.h)
// under the key in the header, and probes linearly from the home slot, the
// hash modulo 2C. Every held name lies fewer than kProbeBound slots past its
// home slot, so a lookup reads at most kProbeBound slots, and one that has
// read that many without meeting the name knows it is not held. The writer
// draws a fresh key whenever it rebuilds the index, so names chosen to
// collide under one key are spread by the next.
//
// Every field is a 32-bit word (or a byte or UTF-16 code unit), so 32-bit and
// 64-bit processes read the same region alike.
//
// Names longer than kMaxInlineUnits, and names past the caps, are not held;
// the header then says the view is incomplete and a miss proves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KeyedHash.h"

namespace varnel::shared_registry {

inline constexpr uint32_t kMagic = 0x31475256;  // "VRG1"
inline constexpr uint32_t kVersion = 4;

inline constexpr size_t kHeaderBytes = 4096;
inline constexpr size_t kEndpointBytes = 128;
inline constexpr size_t kIndexSlotBytes = 8;
inline constexpr size_t kEntryBytes = 128;
inline constexpr uint32_t kMaxEndpoints = 4096;
inline constexpr uint32_t kMinEntries = 1u << 8;
inline constexpr uint32_t kMaxEntries = 1u << 20;
inline constexpr uint32_t kMaxIndexSlots = 2 * kMaxEntries;
// How far past its home slot a held name may lie. Random keys at the index's
// highest load (one half) put the farthest of a million names about 55
// slots out, so 128 is reached only by names chosen against the key.
inline constexpr uint32_t kProbeBound = 128;

inline constexpr size_t kEndpointsOffset = kHeaderBytes;
inline constexpr size_t kIndexOffset = kEndpointsOffset + size_t{kMaxEndpoints} * kEndpointBytes;
inline constexpr size_t kEntriesOffset = kIndexOffset + size_t{kMaxIndexSlots} * kIndexSlotBytes;
inline constexpr size_t kRegionBytes = kEntriesOffset + size_t{kMaxEntries} * kEntryBytes;
// The region fits a 32-bit address space's size_t with room to spare.
static_assert(kRegionBytes < (size_t{1} << 28));

// Header words (32-bit each).
enum HeaderWord : size_t {
  kMagicWord = 0,
  kVersionWord = 1,
  kSequenceWord = 2,  // odd while the writer is changing the region
  kCapacityWord = 3,  // the capacity C in use
  kCompleteWord = 4,  // 1 when every name of at most kMaxInlineUnits is held
  kKeyWords = 5,      // four words: the hash key's k0 and k1, low half first
};

inline constexpr bool isValidCapacity(uint32_t entries) {
  return entries >= kMinEntries && entries <= kMaxEntries && (entries & (entries - 1)) == 0;
}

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

// The key as the header's four words hold it, and back.
inline HashKey keyFromWords(const uint32_t words[4]) {
  return HashKey{words[0] | uint64_t{words[1]} << 32, words[2] | uint64_t{words[3]} << 32};
}
inline void keyToWords(const HashKey& key, uint32_t words[4]) {
  words[0] = static_cast<uint32_t>(key.k0);
  words[1] = static_cast<uint32_t>(key.k0 >> 32);
  words[2] = static_cast<uint32_t>(key.k1);
  words[3] = static_cast<uint32_t>(key.k1 >> 32);
}

// The hash of a name under `key`: the low half of the keyed hash of its code
// units.
inline uint32_t hashName(const HashKey& key, const char16_t* units, size_t count) {
  return static_cast<uint32_t>(keyedHash(key, units, count * sizeof(char16_t)));
}

}  // namespace varnel::shared_registry
