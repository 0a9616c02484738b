// SharedRegistryWriter: the service manager's side of the shared registry
// (see SharedRegistryLayout.h). The manager mirrors every publish and every
// removal here, before it answers, so a reader never misses a name that a
// publisher has been told is published.
//
// The region is a sealed memory file: clients can map it only for reading.
// When most of its names are gone, the writer moves to a fresh, smaller
// region and marks the old one retired, so the memory goes back to the system.
// If the region cannot be made (an old kernel), the writer stays disabled and
// clients simply ask the manager.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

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
  bool enabled() const { return base_ != nullptr; }
  // The region's descriptor, for handing to a client; -1 when disabled.
  int descriptor() const { return fd_; }

  // Mirrors a published name; `name` must not be held already.
  void insert(const String16& name, const std::string& address, uint32_t objectNumber);
  // Mirrors the removal of a name.
  void remove(const String16& name);

  // How many names the region holds, and how many it could not.
  size_t heldNames() const { return liveEntries_; }
  size_t namesNotHeld() const { return notHeld_.size(); }

 private:
  struct Region {
    int fd = -1;
    uint8_t* base = nullptr;
  };
  static status_t createRegion(Region* out);
  static void destroyRegion(Region* region);

  void store(size_t offset, uint32_t value);
  uint32_t load(size_t offset) const;
  void beginWrite();
  void endWrite();

  // Finds the index slot whose entry holds `name`; false when none does.
  bool findSlot(const String16& name, uint32_t hash, uint32_t* slot) const;
  void placeInIndex(uint32_t hash, uint32_t entry);
  void rebuildIndex(uint32_t slots);
  void moveToFreshRegion();
  uint32_t slotsFor(size_t names) const;
  // The endpoint number for `address`, taking one use of it; false when the
  // table is full.
  bool acquireEndpoint(const std::string& address, uint32_t* number);
  void releaseEndpoint(uint32_t number);
  void updateCompleteness();

  int fd_ = -1;
  uint8_t* base_ = nullptr;
  uint32_t indexSlots_ = 0;
  size_t liveEntries_ = 0;
  size_t deletedSlots_ = 0;
  uint32_t entryHighWater_ = 0;
  std::vector<uint32_t> freeEntries_;
  std::unordered_map<std::string, uint32_t> endpointNumbers_;
  std::vector<uint32_t> endpointUses_;
  std::vector<std::string> endpointAddresses_;
  std::vector<uint32_t> freeEndpoints_;
  // Names the region does not hold (too long, or past a cap).
  std::set<String16> notHeld_;
};

}  // namespace varnel
