// NameList: many names held compactly, for a listing of everything the
// service manager holds: the code units of all names in one buffer and
// where each ends, instead of a string (and an allocation) per name. The
// buffers grow in place where the system allows (no copy of what is held),
// so a list costs about its names' bytes, and four bytes a name. Adding
// copies; nothing else changes a name once added. Movable, not copyable.
// One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnel {

class NameList {
 public:
  NameList() = default;
  ~NameList();
  NameList(NameList&& other) noexcept;
  NameList& operator=(NameList&& other) noexcept;
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The name at `index`, which must be below size(); valid until the next
  // add, clear or move.
  std::u16string_view operator[](size_t index) const {
    const uint32_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(units_ + begin, ends_[index] - begin);
  }
  // Appends `name`. False, adding nothing, when memory runs out or the code
  // units of all names would pass 2^32 - 1.
  bool add(std::u16string_view name);
  // Forgets every name and gives the memory back.
  void clear();

 private:
  char16_t* units_ = nullptr;
  uint32_t* ends_ = nullptr;
  size_t unitCount_ = 0;
  size_t count_ = 0;
  size_t unitRoom_ = 0;  // in code units
  size_t endRoom_ = 0;   // in names
};

}  // namespace varnel
