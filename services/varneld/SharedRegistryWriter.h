// SharedRegistryWriter: the service manager's side of the shared registry
// (see SharedRegistryLayout.h). The manager mirrors every publish and every
// removal here, before it answers, so a reader never misses a name that a
// publisher has been told is published.
//
// The region is a sealed memory file: clients can map it only for reading.
// It is sized to the names held: the writer starts with the smallest region,
// moves to one of twice the capacity when the next name would not fit, and
// to a smaller one when most of its names are gone, so that a client maps
// little on a small system and the memory goes back to the system after a
// large one. Each move builds the new region whole, then marks the old one
// retired, which tells its readers to ask for the new one. If a region cannot
// be made (an old kernel, no memory), the writer stays disabled, or keeps the
// region it has and marks it incomplete; clients then ask the manager.
//
// One thread per process, as for the rest of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "PeerIdentity.h"
#include "SharedRegistryLayout.h"
#include "varnel/Status.h"
#include "varnel/String16.h"

namespace varnel {

class SharedRegistryWriter {
 public:
  SharedRegistryWriter() = default;
  ~SharedRegistryWriter();
  SharedRegistryWriter(const SharedRegistryWriter&) = delete;
  SharedRegistryWriter& operator=(const SharedRegistryWriter&) = delete;

  // Creates the region; on failure the writer stays disabled.
  status_t open();
  bool enabled() const { return region_.base != nullptr; }
  // The current region's descriptor, for handing to a client; -1 when
  // disabled. It changes when the writer moves to another region.
  int descriptor() const { return region_.fd; }
  // The current region's size in bytes (what a client maps); 0 when disabled.
  size_t regionBytes() const { return enabled() ? region_.shape.bytes : 0; }

  // Mirrors a published name, object `objectNumber` at `address` served by
  // `owner`; `name` must not be mirrored already. Gives whether the region
  // holds it (not when it is too long or past a cap; then a miss in the
  // region proves nothing until it is removed again).
  bool insert(const String16& name, const std::string& address, uint32_t objectNumber,
              const PeerIdentity& owner);
  // Mirrors the removal of a name; `held` is what its insert gave.
  void remove(const String16& name, bool held);

  // How many names the region could not hold.
  size_t namesNotHeld() const { return namesNotHeld_; }

 private:
  struct Region {
    int fd = -1;
    uint8_t* base = nullptr;
    shared_registry::Shape shape;
  };
  static status_t createRegion(uint32_t capacity, Region* out);
  static void destroyRegion(Region* region);

  void store(size_t offset, uint32_t value);
  uint32_t load(size_t offset) const;
  void beginWrite();
  void endWrite();

  // Finds the index slot whose entry holds `name`; false when none does.
  bool findSlot(const String16& name, uint32_t hash, uint32_t* slot) const;
  void placeInIndex(uint32_t hash, uint32_t entry);
  void rebuildIndex();
  // Moves every held name to a fresh region of `capacity` entries and
  // retires the current one; false (nothing changed) when none can be made.
  bool moveToRegion(uint32_t capacity);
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

  Region region_;
  size_t liveEntries_ = 0;
  size_t deletedSlots_ = 0;
  uint32_t entryHighWater_ = 0;
  std::vector<uint32_t> freeEntries_;
  std::unordered_map<std::string, uint32_t> endpointNumbers_;  // by keyOf
  std::vector<uint32_t> endpointUses_;
  std::vector<Endpoint> endpoints_;
  std::vector<uint32_t> freeEndpoints_;
  // Names mirrored that the region does not hold (too long, or past a cap).
  size_t namesNotHeld_ = 0;
};

}  // namespace varnel
