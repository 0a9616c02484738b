// SharedRegistryWriter: the service manager's side of the shared registry
// (see SharedRegistryLayout.h). The manager mirrors every publish and every
// removal here, before it answers, so a reader never misses a name that a
// publisher has been told is published.
//
// The region is one sealed memory file for the writer's life, which no one
// can resize; only the writer's own mapping can write it. Clients get a
// read-only descriptor of it, through which no one but root and the
// manager's own user can map it writable, reopen it, punch it or seal it; so
// however many descriptors they keep, they hold this one file and no other. The capacity in use follows
// the names held, growing and shrinking in place; after shrinking, the pages
// no longer in use go back to the system.
//
// Work per name does not depend on which names arrive: a probe run is at
// most kProbeBound slots. An insert whose run would be longer (names chosen
// against the current key) rebuilds the index under a fresh key; a rebuild
// costs about a step per name held, so one is allowed only after at least
// half as many inserts as names held since the index was last built.
// Otherwise that name is not held (the view is then incomplete until it is
// removed).
//
// If the region cannot be made (an old kernel, no memory, no /proc), the
// writer stays disabled; clients then ask the manager.
//
// One thread per process, as for the rest of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KeyedHash.h"
#include "PeerIdentity.h"
#include "SharedRegistryLayout.h"
#include "varnel/Status.h"
#include "varnel/String16.h"

namespace varnel {

class SharedRegistryWriter {
 public:
  // Index keys come from the kernel's random source, or from `drawKey`,
  // which a test uses to choose the keys an index is rebuilt under.
  SharedRegistryWriter() = default;
  explicit SharedRegistryWriter(std::function<HashKey()> drawKey) : drawKey_(std::move(drawKey)) {}
  ~SharedRegistryWriter();
  SharedRegistryWriter(const SharedRegistryWriter&) = delete;
  SharedRegistryWriter& operator=(const SharedRegistryWriter&) = delete;

  // Creates the region; on failure the writer stays disabled.
  status_t open();
  bool enabled() const { return base_ != nullptr; }
  // The read-only descriptor for handing to a client, the same for the
  // writer's life; -1 when disabled.
  int descriptor() const { return readOnlyFd_; }
  // The capacity in use (see SharedRegistryLayout.h).
  uint32_t capacity() const { return capacity_; }

  // Mirrors a published name, object `objectNumber` at `address` served by
  // `owner`; `name` must not be mirrored already. Gives whether the region
  // holds it (not when it is too long, past a cap, or refused a fresh key;
  // then a miss in the region proves nothing until it is removed again).
  bool insert(const String16& name, const std::string& address, uint32_t objectNumber,
              const PeerIdentity& owner);
  // Mirrors the removal of a name; `held` is what its insert gave.
  void remove(const String16& name, bool held);

  // How many names the region could not hold.
  size_t namesNotHeld() const { return namesNotHeld_; }
  // How often a probe run past the bound made the writer draw a fresh key.
  size_t longRunRekeys() const { return longRunRekeys_; }

 private:
  void store(size_t offset, uint32_t value);
  uint32_t load(size_t offset) const;
  // Every change to the region lies between these two.
  void beginWrite();
  void endWrite();

  uint32_t hashOf(const char16_t* units, size_t count) const;
  uint32_t indexSlots() const { return 2 * capacity_; }
  // Finds the index slot whose entry holds `name`; false when none does.
  bool findSlot(const String16& name, uint32_t hash, uint32_t* slot) const;
  // The first free slot within kProbeBound of the home slot of `hash`.
  bool freeSlotNear(uint32_t hash, uint32_t* slot) const;
  void fillSlot(uint32_t slot, uint32_t hash, uint32_t entry);
  // A slot for a new name hashed to `*hash`, drawing a fresh key (and
  // rehashing `*hash`) when the run is too long and a rebuild is paid for.
  bool slotForNewName(const String16& name, uint32_t* hash, uint32_t* slot);
  // Rebuilds the index under a fresh key.
  void rebuildIndex();
  // Changes the capacity in place; when it shrinks, the entries and
  // endpoints are packed first and the pages past them given back.
  void resize(uint32_t capacity);
  void packEntriesAndEndpoints();
  // Gives back the pages wholly within [from, to).
  void giveBack(size_t from, size_t to);

  // A serving process's socket as the region records it: an address is
  // one endpoint per owner.
  struct Endpoint {
    std::string address;
    PeerIdentity owner;
  };
  static std::string keyOf(const Endpoint& endpoint);
  // The endpoint number for `endpoint`, taking one use of it; false when the
  // table is full.
  bool acquireEndpoint(const Endpoint& endpoint, uint32_t* number);
  void releaseEndpoint(uint32_t number);
  void writeEndpoint(uint32_t number, const Endpoint& endpoint);
  void updateCompleteness();

  int fd_ = -1;          // writable; never leaves this process
  int readOnlyFd_ = -1;  // what clients get
  uint8_t* base_ = nullptr;
  size_t pageBytes_ = 4096;
  uint32_t capacity_ = shared_registry::kMinEntries;
  std::function<HashKey()> drawKey_ = HashKey::random;
  HashKey key_;
  size_t liveEntries_ = 0;
  size_t deletedSlots_ = 0;
  size_t insertsSinceRebuild_ = 0;
  // The last rebuild could not keep every name within the probe bound under
  // any key it tried; the view says it is incomplete until the next.
  bool overBound_ = false;
  uint32_t entryHighWater_ = 0;
  std::vector<uint32_t> freeEntries_;
  std::unordered_map<std::string, uint32_t, KeyedStringHash> endpointNumbers_;  // by keyOf
  std::vector<uint32_t> endpointUses_;
  std::vector<Endpoint> endpoints_;
  std::vector<uint32_t> freeEndpoints_;
  // Names mirrored that the region does not hold (too long, or past a cap).
  size_t namesNotHeld_ = 0;
  size_t longRunRekeys_ = 0;
};

}  // namespace varnel
