// NameList: names in two buffers that grow by remapping, not by copying.
#include "varnel/NameList.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace varnel {
namespace {

// Grows the anonymous mapping `*buffer` of `*room` bytes to at least
// `needed` bytes: doubling, and moved by the kernel's page tables rather
// than copied, so that growing never holds two copies of the names.
bool growMapping(void** buffer, size_t* room, size_t needed) {
  size_t bigger = *room == 0 ? 64 * 1024 : *room;
  while (bigger < needed) bigger *= 2;
  void* grown = *buffer == nullptr
                    ? ::mmap(nullptr, bigger, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : ::mremap(*buffer, *room, bigger, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  *buffer = grown;
  *room = bigger;
  return true;
}

}  // namespace

NameList::~NameList() { clear(); }

NameList::NameList(NameList&& other) noexcept { *this = std::move(other); }

NameList& NameList::operator=(NameList&& other) noexcept {
  if (this != &other) {
    clear();
    std::swap(units_, other.units_);
    std::swap(ends_, other.ends_);
    std::swap(unitCount_, other.unitCount_);
    std::swap(count_, other.count_);
    std::swap(unitRoom_, other.unitRoom_);
    std::swap(endRoom_, other.endRoom_);
  }
  return *this;
}

bool NameList::add(std::u16string_view name) {
  if (name.size() > UINT32_MAX - unitCount_) return false;
  const size_t units = unitCount_ + name.size();
  if (units > unitRoom_) {
    void* buffer = units_;
    size_t bytes = unitRoom_ * sizeof(char16_t);
    if (!growMapping(&buffer, &bytes, units * sizeof(char16_t))) return false;
    units_ = static_cast<char16_t*>(buffer);
    unitRoom_ = bytes / sizeof(char16_t);
  }
  if (count_ == endRoom_) {
    void* buffer = ends_;
    size_t bytes = endRoom_ * sizeof(uint32_t);
    if (!growMapping(&buffer, &bytes, (count_ + 1) * sizeof(uint32_t))) return false;
    ends_ = static_cast<uint32_t*>(buffer);
    endRoom_ = bytes / sizeof(uint32_t);
  }
  if (!name.empty()) std::memcpy(units_ + unitCount_, name.data(), name.size() * sizeof(char16_t));
  unitCount_ = units;
  ends_[count_++] = static_cast<uint32_t>(units);
  return true;
}

void NameList::clear() {
  if (units_ != nullptr) ::munmap(units_, unitRoom_ * sizeof(char16_t));
  if (ends_ != nullptr) ::munmap(ends_, endRoom_ * sizeof(uint32_t));
  units_ = nullptr;
  ends_ = nullptr;
  unitCount_ = count_ = unitRoom_ = endRoom_ = 0;
}

}  // namespace varnel
