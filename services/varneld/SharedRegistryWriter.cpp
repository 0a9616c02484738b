// SharedRegistryWriter: keeping the shared registry in step with the
// manager's names, under the sequence lock described in the layout, and
// moving to a region of another size as the number of names changes.
#include "SharedRegistryWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "AboveStandardStreams.h"

namespace varnel {

using namespace shared_registry;

namespace {

uint32_t loadWord(const uint8_t* base, size_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + offset), __ATOMIC_RELAXED);
}

// The capacity for `names` held: at most half used, so that a region reached
// by shrinking has room to grow again before it must move.
uint32_t capacityFor(size_t names) {
  uint32_t entries = kMinEntries;
  while (entries < kMaxEntries && size_t{entries} < 2 * names) entries *= 2;
  return entries;
}

}  // namespace

SharedRegistryWriter::~SharedRegistryWriter() { destroyRegion(&region_); }

status_t SharedRegistryWriter::createRegion(uint32_t capacity, Region* out) {
  const Shape shape = shapeFor(capacity);
  const int fd =
      moveAboveStandardStreams(::memfd_create("varnel-registry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd < 0) return NO_MEMORY;
  // The file is sparse: only the pages that hold something take memory.
  if (::ftruncate(fd, static_cast<off_t>(shape.bytes)) != 0) {
    ::close(fd);
    return NO_MEMORY;
  }
  void* base = ::mmap(nullptr, shape.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    ::close(fd);
    return NO_MEMORY;
  }
  // From here on only this mapping can write: clients get the descriptor,
  // but no writable mapping, no resizing and no unsealing.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) !=
      0) {
    ::munmap(base, shape.bytes);
    ::close(fd);
    return NO_MEMORY;
  }
  out->fd = fd;
  out->base = static_cast<uint8_t*>(base);
  out->shape = shape;
  // The magic is not written yet: the owner writes it once the region is whole.
  __atomic_store_n(reinterpret_cast<uint32_t*>(out->base + 4 * kVersionWord), kVersion,
                   __ATOMIC_RELAXED);
  __atomic_store_n(reinterpret_cast<uint32_t*>(out->base + 4 * kCapacityWord), capacity,
                   __ATOMIC_RELAXED);
  return OK;
}

void SharedRegistryWriter::destroyRegion(Region* region) {
  if (region->base != nullptr) ::munmap(region->base, region->shape.bytes);
  if (region->fd >= 0) ::close(region->fd);
  *region = Region();
}

status_t SharedRegistryWriter::open() {
  if (enabled()) return OK;
  if (const status_t status = createRegion(kMinEntries, &region_); status != OK) return status;
  store(4 * kCompleteWord, 1);
  // The magic goes last: a reader that sees it sees a usable region.
  __atomic_store_n(reinterpret_cast<uint32_t*>(region_.base + 4 * kMagicWord), kMagic,
                   __ATOMIC_RELEASE);
  return OK;
}

void SharedRegistryWriter::store(size_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(region_.base + offset), value, __ATOMIC_RELAXED);
}

uint32_t SharedRegistryWriter::load(size_t offset) const { return loadWord(region_.base, offset); }

void SharedRegistryWriter::beginWrite() {
  auto* sequence = reinterpret_cast<uint32_t*>(region_.base + 4 * kSequenceWord);
  __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

void SharedRegistryWriter::endWrite() {
  auto* sequence = reinterpret_cast<uint32_t*>(region_.base + 4 * kSequenceWord);
  __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
}

void SharedRegistryWriter::updateCompleteness() {
  store(4 * kCompleteWord, namesNotHeld_ == 0 ? 1 : 0);
}

std::string SharedRegistryWriter::keyOf(const Endpoint& endpoint) {
  // An address never holds a NUL byte, so the owner's ids after one keep
  // the keys apart.
  return endpoint.address + '\0' + std::to_string(endpoint.owner.pid) + ':' +
         std::to_string(endpoint.owner.uid);
}

void SharedRegistryWriter::writeEndpoint(uint32_t number, const Endpoint& endpoint) {
  const size_t offset = region_.shape.endpointsOffset + size_t{number} * kEndpointBytes;
  const std::string& address = endpoint.address;
  auto* bytes = reinterpret_cast<char*>(region_.base + offset + 4 * kEndpointHeaderWords);
  for (size_t i = 0; i < address.size(); ++i) __atomic_store_n(bytes + i, address[i], __ATOMIC_RELAXED);
  store(offset + 4, static_cast<uint32_t>(endpoint.owner.pid));
  store(offset + 8, static_cast<uint32_t>(endpoint.owner.uid));
  store(offset, static_cast<uint32_t>(address.size()));
}

bool SharedRegistryWriter::acquireEndpoint(const Endpoint& endpoint, uint32_t* number) {
  std::string key = keyOf(endpoint);
  const auto known = endpointNumbers_.find(key);
  if (known != endpointNumbers_.end()) {
    ++endpointUses_[known->second];
    *number = known->second;
    return true;
  }
  if (endpoint.address.empty() || endpoint.address.size() > kMaxAddressBytes) return false;
  uint32_t fresh;
  if (!freeEndpoints_.empty()) {
    fresh = freeEndpoints_.back();
    freeEndpoints_.pop_back();
  } else if (endpointUses_.size() < region_.shape.endpoints) {
    fresh = static_cast<uint32_t>(endpointUses_.size());
    endpointUses_.push_back(0);
    endpoints_.emplace_back();
  } else {
    return false;
  }
  endpointUses_[fresh] = 1;
  endpoints_[fresh] = endpoint;
  endpointNumbers_.emplace(std::move(key), fresh);
  writeEndpoint(fresh, endpoint);
  *number = fresh;
  return true;
}

void SharedRegistryWriter::releaseEndpoint(uint32_t number) {
  if (--endpointUses_[number] > 0) return;
  store(region_.shape.endpointsOffset + size_t{number} * kEndpointBytes, 0);
  endpointNumbers_.erase(keyOf(endpoints_[number]));
  endpoints_[number] = Endpoint();
  freeEndpoints_.push_back(number);
}

bool SharedRegistryWriter::findSlot(const String16& name, uint32_t hash, uint32_t* slot) const {
  const Shape& shape = region_.shape;
  uint32_t at = hash & (shape.indexSlots - 1);
  for (uint32_t probes = 0; probes < shape.indexSlots;
       ++probes, at = (at + 1) & (shape.indexSlots - 1)) {
    const size_t slotOffset = shape.indexOffset + size_t{at} * kIndexSlotBytes;
    const uint32_t entryPlusOne = load(slotOffset + 4);
    if (entryPlusOne == 0) return false;
    if (entryPlusOne == kDeletedSlot || load(slotOffset) != hash) continue;
    const size_t entryOffset = shape.entriesOffset + size_t{entryPlusOne - 1} * kEntryBytes;
    if (load(entryOffset + 8) != name.size()) continue;
    if (std::memcmp(region_.base + entryOffset + 4 * kEntryHeaderWords, name.data(),
                    2 * name.size()) == 0) {
      *slot = at;
      return true;
    }
  }
  return false;
}

void SharedRegistryWriter::placeInIndex(uint32_t hash, uint32_t entry) {
  const Shape& shape = region_.shape;
  uint32_t at = hash & (shape.indexSlots - 1);
  // The index is never more than three quarters used, so this ends.
  for (;;) {
    const size_t slotOffset = shape.indexOffset + size_t{at} * kIndexSlotBytes;
    const uint32_t current = load(slotOffset + 4);
    if (current == 0 || current == kDeletedSlot) {
      if (current == kDeletedSlot) --deletedSlots_;
      store(slotOffset, hash);
      store(slotOffset + 4, entry + 1);
      return;
    }
    at = (at + 1) & (shape.indexSlots - 1);
  }
}

void SharedRegistryWriter::rebuildIndex() {
  const Shape& shape = region_.shape;
  beginWrite();
  for (uint32_t at = 0; at < shape.indexSlots; ++at) {
    store(shape.indexOffset + size_t{at} * kIndexSlotBytes + 4, 0);
  }
  deletedSlots_ = 0;
  for (uint32_t entry = 0; entry < entryHighWater_; ++entry) {
    const size_t entryOffset = shape.entriesOffset + size_t{entry} * kEntryBytes;
    const uint32_t length = load(entryOffset + 8);
    if (length == 0) continue;
    const auto* units =
        reinterpret_cast<const char16_t*>(region_.base + entryOffset + 4 * kEntryHeaderWords);
    placeInIndex(hashName(units, length), entry);
  }
  endWrite();
}

bool SharedRegistryWriter::insert(const String16& name, const std::string& address,
                                  uint32_t objectNumber, const PeerIdentity& owner) {
  if (!enabled()) return false;
  bool fits = !name.empty() && name.size() <= kMaxInlineUnits && liveEntries_ < kMaxEntries;
  if (fits && liveEntries_ == region_.shape.entries) {
    fits = moveToRegion(2 * region_.shape.entries);
  }
  if (fits && 4 * (liveEntries_ + deletedSlots_ + 1) > 3 * size_t{region_.shape.indexSlots}) {
    rebuildIndex();
  }
  beginWrite();
  uint32_t endpoint = 0;
  if (!fits || !acquireEndpoint(Endpoint{address, owner}, &endpoint)) {
    ++namesNotHeld_;
    updateCompleteness();
    endWrite();
    return false;
  }
  // Fewer live entries than the capacity: a free entry or room past the
  // high-water mark.
  uint32_t entry;
  if (!freeEntries_.empty()) {
    entry = freeEntries_.back();
    freeEntries_.pop_back();
  } else {
    entry = entryHighWater_++;
  }
  const size_t entryOffset = region_.shape.entriesOffset + size_t{entry} * kEntryBytes;
  store(entryOffset, endpoint);
  store(entryOffset + 4, objectNumber);
  auto* units = reinterpret_cast<char16_t*>(region_.base + entryOffset + 4 * kEntryHeaderWords);
  for (size_t i = 0; i < name.size(); ++i) __atomic_store_n(units + i, name[i], __ATOMIC_RELAXED);
  store(entryOffset + 8, static_cast<uint32_t>(name.size()));
  placeInIndex(hashName(name.data(), name.size()), entry);
  ++liveEntries_;
  endWrite();
  return true;
}

void SharedRegistryWriter::remove(const String16& name, bool held) {
  if (!enabled()) return;
  if (!held) {
    beginWrite();
    --namesNotHeld_;
    updateCompleteness();
    endWrite();
    return;
  }
  uint32_t slot;
  const uint32_t hash = hashName(name.data(), name.size());
  if (!findSlot(name, hash, &slot)) return;
  const Shape& shape = region_.shape;
  const size_t slotOffset = shape.indexOffset + size_t{slot} * kIndexSlotBytes;
  const uint32_t entry = load(slotOffset + 4) - 1;
  const size_t entryOffset = shape.entriesOffset + size_t{entry} * kEntryBytes;
  const uint32_t endpoint = load(entryOffset);
  beginWrite();
  store(slotOffset + 4, kDeletedSlot);
  store(entryOffset + 8, 0);
  releaseEndpoint(endpoint);
  endWrite();
  ++deletedSlots_;
  --liveEntries_;
  freeEntries_.push_back(entry);

  if (shape.entries > kMinEntries && liveEntries_ < shape.entries / 8 &&
      moveToRegion(capacityFor(liveEntries_))) {
    return;
  }
  if (4 * deletedSlots_ > size_t{region_.shape.indexSlots}) rebuildIndex();
}

bool SharedRegistryWriter::moveToRegion(uint32_t capacity) {
  Region fresh;
  if (createRegion(capacity, &fresh) != OK) return false;  // keep the old one; it still works
  Region old = region_;
  region_ = fresh;
  // Copy the live entries densely and number their endpoints afresh in the
  // order met, so that both fit a smaller region.
  constexpr uint32_t kUnassigned = 0xFFFFFFFF;
  std::vector<Endpoint> oldEndpoints;
  oldEndpoints.swap(endpoints_);
  std::vector<uint32_t> renumbered(oldEndpoints.size(), kUnassigned);
  endpointNumbers_.clear();
  endpointUses_.clear();
  freeEndpoints_.clear();
  uint32_t next = 0;
  for (uint32_t entry = 0; entry < entryHighWater_; ++entry) {
    const size_t from = old.shape.entriesOffset + size_t{entry} * kEntryBytes;
    if (loadWord(old.base, from + 8) == 0) continue;
    const uint32_t oldNumber = loadWord(old.base, from);
    uint32_t& endpoint = renumbered[oldNumber];
    if (endpoint == kUnassigned) {
      endpoint = static_cast<uint32_t>(endpointUses_.size());
      const Endpoint& moved = oldEndpoints[oldNumber];
      endpointUses_.push_back(0);
      endpoints_.push_back(moved);
      endpointNumbers_.emplace(keyOf(moved), endpoint);
      writeEndpoint(endpoint, moved);
    }
    ++endpointUses_[endpoint];
    const size_t to = region_.shape.entriesOffset + size_t{next} * kEntryBytes;
    std::memcpy(region_.base + to, old.base + from, kEntryBytes);
    store(to, endpoint);
    ++next;
  }
  entryHighWater_ = next;
  // Give back the free list's room too: it grew with the largest registry.
  std::vector<uint32_t>().swap(freeEntries_);
  updateCompleteness();
  rebuildIndex();
  __atomic_store_n(reinterpret_cast<uint32_t*>(region_.base + 4 * kMagicWord), kMagic,
                   __ATOMIC_RELEASE);

  // Only now, with the new region whole, do readers of the old one learn to
  // ask again.
  auto* oldSequence = reinterpret_cast<uint32_t*>(old.base + 4 * kSequenceWord);
  __atomic_store_n(oldSequence, __atomic_load_n(oldSequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
  __atomic_store_n(reinterpret_cast<uint32_t*>(old.base + 4 * kRetiredWord), 1u, __ATOMIC_RELAXED);
  __atomic_store_n(oldSequence, __atomic_load_n(oldSequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
  destroyRegion(&old);
  return true;
}

}  // namespace varnel
