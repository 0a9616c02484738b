// SharedRegistryWriter: keeping the shared registry in step with the
// manager's names, under the sequence lock described in the layout.
#include "SharedRegistryWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "SharedRegistryLayout.h"

namespace varnel {

using namespace shared_registry;

// Wraps the members in a Region so that destroyRegion does the unmapping and closing. A writer
// that never opened holds a null base and an fd of -1, so nothing is released.
SharedRegistryWriter::~SharedRegistryWriter() {
  Region region{fd_, base_};
  destroyRegion(&region);
}

status_t SharedRegistryWriter::createRegion(Region* out) {
  // MFD_ALLOW_SEALING is needed for the seals added below; without it, F_ADD_SEALS fails and the
  // region is given up.
  const int fd = ::memfd_create("varnel-registry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return NO_MEMORY;
  // The file is sparse: only the pages that hold something take memory.
  if (::ftruncate(fd, static_cast<off_t>(kRegionBytes)) != 0) {
    ::close(fd);
    return NO_MEMORY;
  }
  // The writable mapping is made before sealing, because F_SEAL_FUTURE_WRITE refuses new writable
  // mappings but leaves this existing one usable.
  void* base = ::mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    ::close(fd);
    return NO_MEMORY;
  }
  // From here on only this mapping can write: clients get the descriptor,
  // but no writable mapping, no resizing and no unsealing.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) !=
      0) {
    ::munmap(base, kRegionBytes);
    ::close(fd);
    return NO_MEMORY;
  }
  // Reached only when all four seals hold; F_SEAL_SEAL means no later fcntl can add or drop seals
  // on this file.
  out->fd = fd;
  out->base = static_cast<uint8_t*>(base);
  return OK;
}

// Resets both fields, so a second call on the same Region does nothing.
void SharedRegistryWriter::destroyRegion(Region* region) {
  if (region->base != nullptr) ::munmap(region->base, kRegionBytes);
  if (region->fd >= 0) ::close(region->fd);
  region->base = nullptr;
  region->fd = -1;
}

// A second call on an enabled writer keeps the current region. The sequence word stays at the zero
// a fresh file holds, so it starts even.
status_t SharedRegistryWriter::open() {
  if (enabled()) return OK;
  Region region;
  if (const status_t status = createRegion(&region); status != OK) return status;
  fd_ = region.fd;
  base_ = region.base;
  // A fresh region holds no entries, so the smallest index serves. Completeness starts at 1
  // because no name has been refused yet.
  indexSlots_ = kMinIndexSlots;
  store(4 * kVersionWord, kVersion);
  store(4 * kIndexSlotsWord, indexSlots_);
  store(4 * kCompleteWord, 1);
  // The magic goes last: a reader that sees it sees a usable region.
  __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + 4 * kMagicWord), kMagic, __ATOMIC_RELEASE);
  return OK;
}

void SharedRegistryWriter::store(size_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + offset), value, __ATOMIC_RELAXED);
}

uint32_t SharedRegistryWriter::load(size_t offset) const {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base_ + offset), __ATOMIC_RELAXED);
}

// Makes the sequence odd; the release fence orders that store before the data stores that follow,
// which lets a reader's second sequence read catch the change.
void SharedRegistryWriter::beginWrite() {
  auto* sequence = reinterpret_cast<uint32_t*>(base_ + 4 * kSequenceWord);
  __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

// Makes the number even again with a release store, so a reader that loads it with acquire sees
// every store made since beginWrite.
void SharedRegistryWriter::endWrite() {
  auto* sequence = reinterpret_cast<uint32_t*>(base_ + 4 * kSequenceWord);
  __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
}

// Called only inside a write section, since readers turn a miss into Absent only while this word
// is 1.
void SharedRegistryWriter::updateCompleteness() {
  store(4 * kCompleteWord, notHeld_.empty() ? 1 : 0);
}

// Doubles from kMinIndexSlots until there are at least two slots per name, stopping at
// kMaxIndexSlots; for 600 names, 1024 < 1200 gives 2048, where it stops.
uint32_t SharedRegistryWriter::slotsFor(size_t names) const {
  // At most half full after a rebuild, so probes stay short.
  uint32_t slots = kMinIndexSlots;
  while (slots < kMaxIndexSlots && size_t{slots} < 2 * names) slots *= 2;
  return slots;
}

// Endpoints are shared by address and counted by use: a known address only gains a use, so many
// names served at one address cost one endpoint.
bool SharedRegistryWriter::acquireEndpoint(const std::string& address, uint32_t* number) {
  const auto known = endpointNumbers_.find(address);
  if (known != endpointNumbers_.end()) {
    ++endpointUses_[known->second];
    *number = known->second;
    return true;
  }
  // Empty or overlong addresses are refused here, and insert then lists the name in notHeld_.
  if (address.empty() || address.size() > kMaxAddressBytes) return false;
  uint32_t fresh;
  // Freed numbers are reused before the table grows, so endpointUses_.size() is the count of
  // numbers ever handed out, which moveToFreshRegion copies.
  if (!freeEndpoints_.empty()) {
    fresh = freeEndpoints_.back();
    freeEndpoints_.pop_back();
  } else if (endpointUses_.size() < kMaxEndpoints) {
    fresh = static_cast<uint32_t>(endpointUses_.size());
    endpointUses_.push_back(0);
    endpointAddresses_.emplace_back();
  } else {
    return false;
  }
  endpointUses_[fresh] = 1;
  endpointAddresses_[fresh] = address;
  endpointNumbers_.emplace(address, fresh);
  const size_t offset = kEndpointsOffset + size_t{fresh} * kEndpointBytes;
  auto* bytes = reinterpret_cast<char*>(base_ + offset + 4);
  // The address bytes go in before the length word, whose 0 marks a free endpoint to readers.
  for (size_t i = 0; i < address.size(); ++i) __atomic_store_n(bytes + i, address[i], __ATOMIC_RELAXED);
  store(offset, static_cast<uint32_t>(address.size()));
  *number = fresh;
  return true;
}

void SharedRegistryWriter::releaseEndpoint(uint32_t number) {
  // Only the last use frees the endpoint: its length word is zeroed and the number goes to
  // freeEndpoints_.
  if (--endpointUses_[number] > 0) return;
  store(kEndpointsOffset + size_t{number} * kEndpointBytes, 0);
  endpointNumbers_.erase(endpointAddresses_[number]);
  endpointAddresses_[number].clear();
  freeEndpoints_.push_back(number);
}

// Only reads, so it runs outside any write section; like the view, it steps over deleted slots,
// stops at a never-used one and compares the name's 2*size bytes.
bool SharedRegistryWriter::findSlot(const String16& name, uint32_t hash, uint32_t* slot) const {
  uint32_t at = hash & (indexSlots_ - 1);
  for (uint32_t probes = 0; probes < indexSlots_; ++probes, at = (at + 1) & (indexSlots_ - 1)) {
    const size_t slotOffset = kIndexOffset + size_t{at} * kIndexSlotBytes;
    const uint32_t entryPlusOne = load(slotOffset + 4);
    if (entryPlusOne == 0) return false;
    if (entryPlusOne == kDeletedSlot || load(slotOffset) != hash) continue;
    const size_t entryOffset = kEntriesOffset + size_t{entryPlusOne - 1} * kEntryBytes;
    if (load(entryOffset + 8) != name.size()) continue;
    if (std::memcmp(base_ + entryOffset + 4 * kEntryHeaderWords, name.data(), 2 * name.size()) ==
        0) {
      *slot = at;
      return true;
    }
  }
  return false;
}

// Takes the first never-used or deleted slot on the chain, and a reused deleted slot lowers
// deletedSlots_. The loop ends because insert and rebuildIndex keep free slots in the index.
void SharedRegistryWriter::placeInIndex(uint32_t hash, uint32_t entry) {
  uint32_t at = hash & (indexSlots_ - 1);
  for (;;) {
    const size_t slotOffset = kIndexOffset + size_t{at} * kIndexSlotBytes;
    const uint32_t current = load(slotOffset + 4);
    if (current == 0 || current == kDeletedSlot) {
      if (current == kDeletedSlot) --deletedSlots_;
      store(slotOffset, hash);
      store(slotOffset + 4, entry + 1);
      return;
    }
    at = (at + 1) & (indexSlots_ - 1);
  }
}

// Clears only each slot's entry word, since 0 there marks a slot never used. Entries are then
// re-hashed from their stored units, skipping free ones of length 0, all inside one write section.
void SharedRegistryWriter::rebuildIndex(uint32_t slots) {
  beginWrite();
  for (uint32_t at = 0; at < slots; ++at) store(kIndexOffset + size_t{at} * kIndexSlotBytes + 4, 0);
  indexSlots_ = slots;
  store(4 * kIndexSlotsWord, slots);
  deletedSlots_ = 0;
  for (uint32_t entry = 0; entry < entryHighWater_; ++entry) {
    const size_t entryOffset = kEntriesOffset + size_t{entry} * kEntryBytes;
    const uint32_t length = load(entryOffset + 8);
    if (length == 0) continue;
    const auto* units = reinterpret_cast<const char16_t*>(base_ + entryOffset + 4 * kEntryHeaderWords);
    placeInIndex(hashName(units, length), entry);
  }
  endWrite();
}

void SharedRegistryWriter::insert(const String16& name, const std::string& address,
                                  uint32_t objectNumber) {
  if (!enabled()) return;
  // Holding a name needs 1 to kMaxInlineUnits units, a free or new entry, and an index that would
  // still be at most half full at kMaxIndexSlots.
  const bool fits = !name.empty() && name.size() <= kMaxInlineUnits &&
                    (!freeEntries_.empty() || entryHighWater_ < kMaxEntries) &&
                    2 * (liveEntries_ + 1) <= kMaxIndexSlots;
  // Grow the index before it gets more than three quarters used.
  if (fits && 4 * (liveEntries_ + deletedSlots_ + 1) > 3 * size_t{indexSlots_}) {
    rebuildIndex(slotsFor(liveEntries_ + 1));
  }
  beginWrite();
  uint32_t endpoint = 0;
  // A name that cannot be held clears the complete word, so on a miss readers answer Unknown
  // instead of Absent.
  if (!fits || !acquireEndpoint(address, &endpoint)) {
    notHeld_.insert(name);
    updateCompleteness();
    endWrite();
    return;
  }
  uint32_t entry;
  if (!freeEntries_.empty()) {
    entry = freeEntries_.back();
    freeEntries_.pop_back();
  } else {
    entry = entryHighWater_++;
  }
  const size_t entryOffset = kEntriesOffset + size_t{entry} * kEntryBytes;
  store(entryOffset, endpoint);
  store(entryOffset + 4, objectNumber);
  // The name units go in before the length word, which marks the entry used; the index slot comes
  // last.
  auto* units = reinterpret_cast<char16_t*>(base_ + entryOffset + 4 * kEntryHeaderWords);
  for (size_t i = 0; i < name.size(); ++i) __atomic_store_n(units + i, name[i], __ATOMIC_RELAXED);
  store(entryOffset + 8, static_cast<uint32_t>(name.size()));
  placeInIndex(hashName(name.data(), name.size()), entry);
  ++liveEntries_;
  endWrite();
}

void SharedRegistryWriter::remove(const String16& name) {
  if (!enabled()) return;
  // A name in notHeld_ has no entry; dropping it may set the complete word back to 1.
  if (notHeld_.count(name) != 0) {
    beginWrite();
    notHeld_.erase(name);
    updateCompleteness();
    endWrite();
    return;
  }
  uint32_t slot;
  const uint32_t hash = hashName(name.data(), name.size());
  // Searched before beginWrite, so removing a name that is not held leaves the sequence untouched.
  if (!findSlot(name, hash, &slot)) return;
  const size_t slotOffset = kIndexOffset + size_t{slot} * kIndexSlotBytes;
  const uint32_t entry = load(slotOffset + 4) - 1;
  const size_t entryOffset = kEntriesOffset + size_t{entry} * kEntryBytes;
  const uint32_t endpoint = load(entryOffset);
  beginWrite();
  // The slot becomes a deletion mark instead of 0, so probes for names placed further along the
  // same chain go on past it.
  store(slotOffset + 4, kDeletedSlot);
  store(entryOffset + 8, 0);
  releaseEndpoint(endpoint);
  endWrite();
  ++deletedSlots_;
  --liveEntries_;
  freeEntries_.push_back(entry);

  // Example: a high water of 10000 with 1249 live entries (fewer than 1250) moves the region.
  // Otherwise, more than a quarter of slots deleted (257 of 1024) rebuilds the index.
  if (entryHighWater_ > 4096 && liveEntries_ < entryHighWater_ / 8) {
    moveToFreshRegion();
  } else if (4 * deletedSlots_ > size_t{indexSlots_}) {
    rebuildIndex(slotsFor(liveEntries_));
  }
}

// Entries are renumbered densely, but the endpoint table is copied slot for slot, so the endpoint
// words inside copied entries stay valid.
void SharedRegistryWriter::moveToFreshRegion() {
  Region fresh;
  if (createRegion(&fresh) != OK) return;  // keep the old one; it still works
  Region old{fd_, base_};
  // Copy the live entries densely and the endpoints as they are, then index.
  uint32_t next = 0;
  for (uint32_t entry = 0; entry < entryHighWater_; ++entry) {
    const size_t from = kEntriesOffset + size_t{entry} * kEntryBytes;
    if (load(from + 8) == 0) continue;
    std::memcpy(fresh.base + kEntriesOffset + size_t{next} * kEntryBytes, old.base + from,
                kEntryBytes);
    ++next;
  }
  // Covers every endpoint number ever handed out, including free ones whose length word is 0.
  std::memcpy(fresh.base + kEndpointsOffset, old.base + kEndpointsOffset,
              endpointUses_.size() * kEndpointBytes);
  fd_ = fresh.fd;
  base_ = fresh.base;
  entryHighWater_ = next;
  // Give back the free list's room too: it grew with the largest registry.
  std::vector<uint32_t>().swap(freeEntries_);
  indexSlots_ = slotsFor(liveEntries_);
  store(4 * kVersionWord, kVersion);
  store(4 * kIndexSlotsWord, indexSlots_);
  updateCompleteness();
  rebuildIndex(indexSlots_);
  // As in open, the magic is stored only after the index is built.
  __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + 4 * kMagicWord), kMagic, __ATOMIC_RELEASE);

  // Readers of the old region learn to ask again.
  auto* oldSequence = reinterpret_cast<uint32_t*>(old.base + 4 * kSequenceWord);
  // The old sequence goes odd, retired is set, and then it goes even again, so a lookup in
  // progress on the old region fails its check.
  __atomic_store_n(oldSequence, __atomic_load_n(oldSequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  __atomic_store_n(reinterpret_cast<uint32_t*>(old.base + 4 * kRetiredWord), 1u, __ATOMIC_RELAXED);
  __atomic_store_n(oldSequence, __atomic_load_n(oldSequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
  // Only the writer's mapping and descriptor go; clients that mapped the old region keep their own
  // mappings.
  destroyRegion(&old);
}

}  // namespace varnel
