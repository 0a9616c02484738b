// SharedRegistryWriter: keeping the shared registry in step with the
// manager's names, under the sequence lock described in the layout, and
// resizing it in place as the number of names changes.
#include "SharedRegistryWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "AboveStandardStreams.h"

namespace varnel {

using namespace shared_registry;

namespace {

// How many keys a rebuild draws before it settles for names past the probe
// bound. A random key keeps even a full index within the bound but for odds
// far below one in 10^5, so the last attempt is a formality.
constexpr int kKeyAttempts = 4;

// The capacity for `names` held: at most half used, so that a capacity
// reached by shrinking has room to grow again before it must change.
uint32_t capacityFor(size_t names) {
  uint32_t entries = kMinEntries;
  while (entries < kMaxEntries && size_t{entries} < 2 * names) entries *= 2;
  return entries;
}

size_t endpointOffset(size_t number) { return kEndpointsOffset + number * kEndpointBytes; }
size_t slotOffset(size_t slot) { return kIndexOffset + slot * kIndexSlotBytes; }
size_t entryOffset(size_t entry) { return kEntriesOffset + entry * kEntryBytes; }

}  // namespace

SharedRegistryWriter::~SharedRegistryWriter() {
  if (base_ != nullptr) ::munmap(base_, kRegionBytes);
  if (readOnlyFd_ >= 0) ::close(readOnlyFd_);
  if (fd_ >= 0) ::close(fd_);
}

status_t SharedRegistryWriter::open() {
  if (enabled()) return OK;
  const int fd =
      moveAboveStandardStreams(::memfd_create("varnel-registry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd < 0) return NO_MEMORY;
  // No write seal: it would stop the pages from going back. Instead clients
  // get a descriptor opened for reading only, which cannot be mapped
  // writable, punched or sealed, and the file's mode stops anyone but its
  // owner (and root) from opening it again through /proc, for writing or at
  // all. The file is sparse: only the pages that hold something take memory.
  int readOnly = -1;
  if (::ftruncate(fd, static_cast<off_t>(kRegionBytes)) == 0 &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0 &&
      ::fchmod(fd, S_IRUSR) == 0) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    readOnly = moveAboveStandardStreams(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  void* base = MAP_FAILED;
  if (readOnly >= 0) {
    base = ::mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (base == MAP_FAILED) {
    if (readOnly >= 0) ::close(readOnly);
    ::close(fd);
    return NO_MEMORY;
  }
  fd_ = fd;
  readOnlyFd_ = readOnly;
  base_ = static_cast<uint8_t*>(base);
  if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) pageBytes_ = static_cast<size_t>(page);
  store(4 * kVersionWord, kVersion);
  store(4 * kCapacityWord, capacity_);
  rebuildIndex();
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

void SharedRegistryWriter::beginWrite() {
  auto* sequence = reinterpret_cast<uint32_t*>(base_ + 4 * kSequenceWord);
  __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}

void SharedRegistryWriter::endWrite() {
  auto* sequence = reinterpret_cast<uint32_t*>(base_ + 4 * kSequenceWord);
  __atomic_store_n(sequence, __atomic_load_n(sequence, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
}

void SharedRegistryWriter::updateCompleteness() {
  store(4 * kCompleteWord, namesNotHeld_ == 0 && !overBound_ ? 1 : 0);
}

uint32_t SharedRegistryWriter::hashOf(const char16_t* units, size_t count) const {
  return hashName(key_, units, count);
}

std::string SharedRegistryWriter::keyOf(const Endpoint& endpoint) {
  // An address never holds a NUL byte, so the owner's ids after one keep
  // the keys apart.
  return endpoint.address + '\0' + std::to_string(endpoint.owner.pid) + ':' +
         std::to_string(endpoint.owner.uid);
}

void SharedRegistryWriter::writeEndpoint(uint32_t number, const Endpoint& endpoint) {
  const size_t offset = endpointOffset(number);
  const std::string& address = endpoint.address;
  auto* bytes = reinterpret_cast<char*>(base_ + offset + 4 * kEndpointHeaderWords);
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
  } else if (endpointUses_.size() < kMaxEndpoints) {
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
  store(endpointOffset(number), 0);
  endpointNumbers_.erase(keyOf(endpoints_[number]));
  endpoints_[number] = Endpoint();
  freeEndpoints_.push_back(number);
}

bool SharedRegistryWriter::findSlot(const String16& name, uint32_t hash, uint32_t* slot) const {
  const uint32_t mask = indexSlots() - 1;
  // Past the bound only after a rebuild that could not keep to it.
  const uint32_t limit = overBound_ ? indexSlots() : kProbeBound;
  uint32_t at = hash & mask;
  for (uint32_t probes = 0; probes < limit; ++probes, at = (at + 1) & mask) {
    const uint32_t entryPlusOne = load(slotOffset(at) + 4);
    if (entryPlusOne == 0) return false;
    if (entryPlusOne == kDeletedSlot || load(slotOffset(at)) != hash) continue;
    const size_t entry = entryOffset(entryPlusOne - 1);
    if (load(entry + 8) != name.size()) continue;
    if (std::memcmp(base_ + entry + 4 * kEntryHeaderWords, name.data(), 2 * name.size()) == 0) {
      *slot = at;
      return true;
    }
  }
  return false;
}

bool SharedRegistryWriter::freeSlotNear(uint32_t hash, uint32_t* slot) const {
  const uint32_t mask = indexSlots() - 1;
  uint32_t at = hash & mask;
  for (uint32_t probes = 0; probes < kProbeBound; ++probes, at = (at + 1) & mask) {
    const uint32_t entryPlusOne = load(slotOffset(at) + 4);
    if (entryPlusOne == 0 || entryPlusOne == kDeletedSlot) {
      *slot = at;
      return true;
    }
  }
  return false;
}

void SharedRegistryWriter::fillSlot(uint32_t slot, uint32_t hash, uint32_t entry) {
  if (load(slotOffset(slot) + 4) == kDeletedSlot) --deletedSlots_;
  store(slotOffset(slot), hash);
  store(slotOffset(slot) + 4, entry + 1);
}

bool SharedRegistryWriter::slotForNewName(const String16& name, uint32_t* hash, uint32_t* slot) {
  *hash = hashOf(name.data(), name.size());
  if (freeSlotNear(*hash, slot)) return true;
  // Names chosen against this key. A rebuild costs about a step per name
  // held; the inserts since the last one pay for it, or it waits.
  if (2 * insertsSinceRebuild_ < liveEntries_) return false;
  ++longRunRekeys_;
  rebuildIndex();
  *hash = hashOf(name.data(), name.size());
  return freeSlotNear(*hash, slot);
}

void SharedRegistryWriter::rebuildIndex() {
  const uint32_t mask = indexSlots() - 1;
  for (int attempt = 1;; ++attempt) {
    key_ = drawKey_();
    uint32_t words[4];
    keyToWords(key_, words);
    for (size_t i = 0; i < 4; ++i) store(4 * (kKeyWords + i), words[i]);
    for (uint32_t at = 0; at < indexSlots(); ++at) store(slotOffset(at) + 4, 0);
    deletedSlots_ = 0;
    const bool last = attempt == kKeyAttempts;
    bool withinBound = true;
    for (uint32_t entry = 0; entry < entryHighWater_ && (withinBound || last); ++entry) {
      const uint32_t length = load(entryOffset(entry) + 8);
      if (length == 0) continue;
      const auto* units =
          reinterpret_cast<const char16_t*>(base_ + entryOffset(entry) + 4 * kEntryHeaderWords);
      const uint32_t hash = hashOf(units, length);
      // At most half the slots are in use, so a free one comes.
      uint32_t at = hash & mask;
      uint32_t probes = 0;
      for (; load(slotOffset(at) + 4) != 0; ++probes) at = (at + 1) & mask;
      withinBound = withinBound && probes < kProbeBound;
      fillSlot(at, hash, entry);
    }
    if (withinBound || last) {
      overBound_ = !withinBound;
      break;
    }
  }
  insertsSinceRebuild_ = 0;
  updateCompleteness();
}

void SharedRegistryWriter::packEntriesAndEndpoints() {
  constexpr uint32_t kUnassigned = 0xFFFFFFFF;
  std::vector<uint32_t> renumbered(endpoints_.size(), kUnassigned);
  std::vector<Endpoint> packed;
  std::vector<uint32_t> uses;
  uint32_t next = 0;
  // Each entry moves down (or stays), into a place already emptied.
  for (uint32_t entry = 0; entry < entryHighWater_; ++entry) {
    const size_t from = entryOffset(entry);
    if (load(from + 8) == 0) continue;
    const uint32_t oldNumber = load(from);
    uint32_t& number = renumbered[oldNumber];
    if (number == kUnassigned) {
      number = static_cast<uint32_t>(packed.size());
      packed.push_back(std::move(endpoints_[oldNumber]));
      uses.push_back(0);
    }
    ++uses[number];
    const size_t to = entryOffset(next++);
    if (to != from) {
      for (size_t word = 0; word < kEntryBytes / 4; ++word) store(to + 4 * word, load(from + 4 * word));
      store(from + 8, 0);
    }
    store(to, number);
  }
  entryHighWater_ = next;
  // The free list grew with the largest registry; give its room back too.
  std::vector<uint32_t>().swap(freeEntries_);
  endpoints_ = std::move(packed);
  endpointUses_ = std::move(uses);
  freeEndpoints_.clear();
  endpointNumbers_.clear();
  for (uint32_t number = 0; number < endpoints_.size(); ++number) {
    writeEndpoint(number, endpoints_[number]);
    endpointNumbers_.emplace(keyOf(endpoints_[number]), number);
  }
}

void SharedRegistryWriter::giveBack(size_t from, size_t to) {
  const size_t start = (from + pageBytes_ - 1) / pageBytes_ * pageBytes_;
  if (start >= to) return;
  // Failing (a kernel without it) only keeps the pages.
  ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
              static_cast<off_t>(to - start));
}

void SharedRegistryWriter::resize(uint32_t capacity) {
  const uint32_t oldSlots = indexSlots();
  const uint32_t oldEntries = entryHighWater_;
  const size_t oldEndpoints = endpoints_.size();
  if (capacity < capacity_) packEntriesAndEndpoints();
  capacity_ = capacity;
  store(4 * kCapacityWord, capacity);
  rebuildIndex();
  // Nothing to give back when growing: each range is then empty.
  giveBack(slotOffset(indexSlots()), slotOffset(oldSlots));
  giveBack(entryOffset(entryHighWater_), entryOffset(oldEntries));
  giveBack(endpointOffset(endpoints_.size()), endpointOffset(oldEndpoints));
}

bool SharedRegistryWriter::insert(const String16& name, const std::string& address,
                                  uint32_t objectNumber, const PeerIdentity& owner) {
  if (!enabled()) return false;
  bool held = !name.empty() && name.size() <= kMaxInlineUnits && liveEntries_ < kMaxEntries;
  beginWrite();
  if (held && liveEntries_ == capacity_) resize(2 * capacity_);
  uint32_t hash = 0;
  uint32_t slot = 0;
  uint32_t endpoint = 0;
  held = held && slotForNewName(name, &hash, &slot) &&
         acquireEndpoint(Endpoint{address, owner}, &endpoint);
  if (!held) {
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
  const size_t offset = entryOffset(entry);
  store(offset, endpoint);
  store(offset + 4, objectNumber);
  auto* units = reinterpret_cast<char16_t*>(base_ + offset + 4 * kEntryHeaderWords);
  for (size_t i = 0; i < name.size(); ++i) __atomic_store_n(units + i, name[i], __ATOMIC_RELAXED);
  store(offset + 8, static_cast<uint32_t>(name.size()));
  fillSlot(slot, hash, entry);
  ++liveEntries_;
  ++insertsSinceRebuild_;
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
  if (!findSlot(name, hashOf(name.data(), name.size()), &slot)) return;
  const uint32_t entry = load(slotOffset(slot) + 4) - 1;
  beginWrite();
  releaseEndpoint(load(entryOffset(entry)));
  store(slotOffset(slot) + 4, kDeletedSlot);
  store(entryOffset(entry) + 8, 0);
  ++deletedSlots_;
  --liveEntries_;
  freeEntries_.push_back(entry);
  if (capacity_ > kMinEntries && liveEntries_ < capacity_ / 8) {
    resize(capacityFor(liveEntries_));
  } else if (4 * deletedSlots_ > indexSlots()) {
    rebuildIndex();
  }
  endWrite();
}

}  // namespace varnel
