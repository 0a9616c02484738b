// SharedRegistryView: lock-free reads of the manager's shared registry.
#include "SharedRegistryView.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SharedRegistryLayout.h"

namespace varnel {

using namespace shared_registry;

namespace {

// How often a lookup retries while the writer is busy before giving up and
// letting the caller ask the manager instead.
constexpr int kAttempts = 8;

}  // namespace

std::unique_ptr<SharedRegistryView> SharedRegistryView::map(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0 || static_cast<size_t>(info.st_size) < kRegionBytes) {
    ::close(fd);
    return nullptr;
  }
  void* base = ::mmap(nullptr, kRegionBytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return nullptr;
  std::unique_ptr<SharedRegistryView> view(new SharedRegistryView(static_cast<const uint8_t*>(base)));
  if (view->word(4 * kMagicWord) != kMagic || view->word(4 * kVersionWord) != kVersion) {
    return nullptr;
  }
  return view;
}

SharedRegistryView::~SharedRegistryView() {
  ::munmap(const_cast<uint8_t*>(base_), kRegionBytes);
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

SharedRegistryView::Result SharedRegistryView::lookupOnce(const String16& name,
                                                          ObjectAddress* out) const {
  if (word(4 * kRetiredWord) != 0) return Result::Unknown;
  const uint32_t slots = word(4 * kIndexSlotsWord);
  if (slots < kMinIndexSlots || slots > kMaxIndexSlots || (slots & (slots - 1)) != 0) {
    return Result::Unknown;
  }
  const uint32_t hash = hashName(name.data(), name.size());
  uint32_t slot = hash & (slots - 1);
  for (uint32_t probes = 0; probes < slots; ++probes, slot = (slot + 1) & (slots - 1)) {
    const size_t slotOffset = kIndexOffset + size_t{slot} * kIndexSlotBytes;
    const uint32_t entryPlusOne = word(slotOffset + 4);
    if (entryPlusOne == 0) {
      return word(4 * kCompleteWord) == 1 ? Result::Absent : Result::Unknown;
    }
    if (entryPlusOne == kDeletedSlot || word(slotOffset) != hash) continue;
    const uint32_t entry = entryPlusOne - 1;
    if (entry >= kMaxEntries) return Result::Unknown;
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
    const auto* bytes = reinterpret_cast<const char*>(base_ + endpointOffset + 4);
    out->address.resize(length);
    for (uint32_t i = 0; i < length; ++i) out->address[i] = __atomic_load_n(bytes + i, __ATOMIC_RELAXED);
    out->objectNumber = word(entryOffset + 4);
    return Result::Found;
  }
  return Result::Unknown;
}

}  // namespace varnel
