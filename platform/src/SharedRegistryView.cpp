// SharedRegistryView: lock-free reads of the manager's shared registry.
#include "SharedRegistryView.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace varnel {

using namespace shared_registry;

namespace {

// How often a lookup retries while the writer is busy before giving up and
// letting the caller ask the manager instead.
constexpr int kAttempts = 8;

// Without these seals the sender could truncate the file under our mapping
// (every read past the new end faults) or change what we read at will.
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;
constexpr int kWriteSeals = F_SEAL_WRITE | F_SEAL_FUTURE_WRITE;

bool isSealed(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & kSizeSeals) == kSizeSeals && (seals & kWriteSeals) != 0;
}

// The capacity whose region is exactly `size` bytes; 0 when none is.
uint32_t capacityOfSize(off_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > kMaxRegionBytes) return 0;
  for (uint32_t entries = kMinEntries; entries <= kMaxEntries; entries *= 2) {
    if (shapeFor(entries).bytes == static_cast<size_t>(size)) return entries;
  }
  return 0;
}

}  // namespace

std::unique_ptr<SharedRegistryView> SharedRegistryView::map(int fd) {
  if (fd < 0) return nullptr;
  struct stat info{};
  uint32_t capacity = 0;
  // The seals first: once they hold, the size that fstat gives stays true.
  if (isSealed(fd) && ::fstat(fd, &info) == 0) capacity = capacityOfSize(info.st_size);
  if (capacity == 0) {
    ::close(fd);
    return nullptr;
  }
  const Shape shape = shapeFor(capacity);
  void* base = ::mmap(nullptr, shape.bytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return nullptr;
  std::unique_ptr<SharedRegistryView> view(
      new SharedRegistryView(static_cast<const uint8_t*>(base), shape));
  if (view->word(4 * kMagicWord) != kMagic || view->word(4 * kVersionWord) != kVersion ||
      view->word(4 * kCapacityWord) != capacity) {
    return nullptr;
  }
  return view;
}

SharedRegistryView::~SharedRegistryView() {
  ::munmap(const_cast<uint8_t*>(base_), shape_.bytes);
}

uint32_t SharedRegistryView::word(size_t offset) const {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base_ + offset), __ATOMIC_RELAXED);
}

bool SharedRegistryView::retired() const { return word(4 * kRetiredWord) != 0; }

SharedRegistryView::Result SharedRegistryView::lookup(const String16& name,
                                                      ObjectAddress* out) const {
  if (name.empty() || name.size() > kMaxInlineUnits) return Result::Unknown;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const uint32_t before = __atomic_load_n(
        reinterpret_cast<const uint32_t*>(base_ + 4 * kSequenceWord), __ATOMIC_ACQUIRE);
    if (before & 1) continue;
    const Result result = lookupOnce(name, out);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (word(4 * kSequenceWord) == before) return result;
  }
  return Result::Unknown;
}

// Every offset below is computed from shape_, which matches the mapping, and
// from numbers checked against shape_ first.
SharedRegistryView::Result SharedRegistryView::lookupOnce(const String16& name,
                                                          ObjectAddress* out) const {
  if (word(4 * kRetiredWord) != 0) return Result::Unknown;
  const uint32_t slots = shape_.indexSlots;
  const uint32_t hash = hashName(name.data(), name.size());
  uint32_t slot = hash & (slots - 1);
  for (uint32_t probes = 0; probes < slots; ++probes, slot = (slot + 1) & (slots - 1)) {
    const size_t slotOffset = shape_.indexOffset + size_t{slot} * kIndexSlotBytes;
    const uint32_t entryPlusOne = word(slotOffset + 4);
    if (entryPlusOne == 0) {
      return word(4 * kCompleteWord) == 1 ? Result::Absent : Result::Unknown;
    }
    if (entryPlusOne == kDeletedSlot || word(slotOffset) != hash) continue;
    const uint32_t entry = entryPlusOne - 1;
    if (entry >= shape_.entries) return Result::Unknown;
    const size_t entryOffset = shape_.entriesOffset + size_t{entry} * kEntryBytes;
    if (word(entryOffset + 8) != name.size()) continue;
    const auto* units = reinterpret_cast<const char16_t*>(base_ + entryOffset + 4 * kEntryHeaderWords);
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = __atomic_load_n(units + i, __ATOMIC_RELAXED) == name[i];
    }
    if (!same) continue;
    const uint32_t endpoint = word(entryOffset);
    if (endpoint >= shape_.endpoints) return Result::Unknown;
    const size_t endpointOffset = shape_.endpointsOffset + size_t{endpoint} * kEndpointBytes;
    const uint32_t length = word(endpointOffset);
    if (length == 0 || length > kMaxAddressBytes) return Result::Unknown;
    const auto* bytes =
        reinterpret_cast<const char*>(base_ + endpointOffset + 4 * kEndpointHeaderWords);
    out->address.resize(length);
    for (uint32_t i = 0; i < length; ++i) out->address[i] = __atomic_load_n(bytes + i, __ATOMIC_RELAXED);
    out->objectNumber = word(entryOffset + 4);
    out->owner = PeerIdentity{static_cast<pid_t>(word(endpointOffset + 4)),
                              static_cast<uid_t>(word(endpointOffset + 8))};
    return Result::Found;
  }
  return Result::Unknown;
}

void SharedRegistryView::releaseResidentPages() const {
  ::madvise(const_cast<uint8_t*>(base_), shape_.bytes, MADV_DONTNEED);
}

}  // namespace varnel
