// NameList: many names held compactly, for a listing of everything the
// service manager holds: the code units of all names in one buffer and
// where each ends, instead of a string (and an allocation) per name. Adding
// copies; nothing else changes a name once added. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace varnel {

class NameList {
 public:
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The name at `index`, which must be below size(); valid until the next
  // add or clear.
  std::u16string_view operator[](size_t index) const {
    const uint32_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(units_.data() + begin, ends_[index] - begin);
  }
  // Appends `name`. False, adding nothing, once the code units of all names
  // would pass 2^32 - 1.
  bool add(std::u16string_view name) {
    if (name.size() > UINT32_MAX - units_.size()) return false;
    units_.insert(units_.end(), name.begin(), name.end());
    ends_.push_back(static_cast<uint32_t>(units_.size()));
    return true;
  }
  void clear() {
    units_.clear();
    ends_.clear();
  }

 private:
  std::vector<char16_t> units_;
  std::vector<uint32_t> ends_;
};

}  // namespace varnel
