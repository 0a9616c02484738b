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

// Without these seals the sender could truncate the file under our mapping,
// and every read past the new end would fault. (What it writes, or punches
// out, is only ever a wrong guess.)
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

std::unique_ptr<SharedRegistryView> SharedRegistryView::map(int fd) {
  if (fd < 0) return nullptr;
  struct stat info{};
  // The seals first: once they hold, the size that fstat gives stays true.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  const bool usable = seals >= 0 && (seals & kSizeSeals) == kSizeSeals &&
                      ::fstat(fd, &info) == 0 &&
                      static_cast<uint64_t>(info.st_size) == kRegionBytes;
  void* base = usable ? ::mmap(nullptr, kRegionBytes, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (base == MAP_FAILED) return nullptr;
  std::unique_ptr<SharedRegistryView> view(new SharedRegistryView(static_cast<const uint8_t*>(base)));
  if (view->word(4 * kMagicWord) != kMagic || view->word(4 * kVersionWord) != kVersion) {
    return nullptr;
  }
  return view;
}

SharedRegistryView::~SharedRegistryView() { ::munmap(const_cast<uint8_t*>(base_), kRegionBytes); }

uint32_t SharedRegistryView::word(size_t offset) const {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base_ + offset), __ATOMIC_RELAXED);
}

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

// Every offset below comes from the layout's fixed shape and from numbers
// checked against it first; the capacity and the key are read here, inside
// the sequence check, since the writer changes both.
SharedRegistryView::Result SharedRegistryView::lookupOnce(const String16& name,
                                                          ObjectAddress* out) const {
  const uint32_t capacity = word(4 * kCapacityWord);
  if (!isValidCapacity(capacity)) return Result::Unknown;
  uint32_t keyWords[4];
  for (size_t i = 0; i < 4; ++i) keyWords[i] = word(4 * (kKeyWords + i));
  const uint32_t mask = 2 * capacity - 1;
  const uint32_t hash = hashName(keyFromWords(keyWords), name.data(), name.size());
  const Result notHeld = word(4 * kCompleteWord) == 1 ? Result::Absent : Result::Unknown;
  uint32_t slot = hash & mask;
  // A held name lies within the bound of its home slot.
  for (uint32_t probes = 0; probes < kProbeBound; ++probes, slot = (slot + 1) & mask) {
    const size_t slotOffset = kIndexOffset + size_t{slot} * kIndexSlotBytes;
    const uint32_t entryPlusOne = word(slotOffset + 4);
    if (entryPlusOne == 0) return notHeld;
    if (entryPlusOne == kDeletedSlot || word(slotOffset) != hash) continue;
    const uint32_t entry = entryPlusOne - 1;
    if (entry >= capacity) return Result::Unknown;
    const size_t entryOffset = kEntriesOffset + size_t{entry} * kEntryBytes;
    if (word(entryOffset + 8) != name.size()) continue;
    const auto* units = reinterpret_cast<const char16_t*>(base_ + entryOffset + 4 * kEntryHeaderWords);
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = __atomic_load_n(units + i, __ATOMIC_RELAXED) == name[i];
    }
    if (!same) continue;
    const uint32_t endpoint = word(entryOffset);
    if (endpoint >= kMaxEndpoints) return Result::Unknown;
    const size_t endpointOffset = kEndpointsOffset + size_t{endpoint} * kEndpointBytes;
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
  return notHeld;
}

void SharedRegistryView::releaseResidentPages() const {
  ::madvise(const_cast<uint8_t*>(base_), kRegionBytes, MADV_DONTNEED);
}

}  // namespace varnel
