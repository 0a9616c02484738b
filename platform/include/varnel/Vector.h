// Vector<T>: the platform's growable array, with a size and indexed access.
// The service manager's list of names arrives in a Vector<String16>.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace varnel {

template <typename T>
class Vector {
 public:
  Vector() = default;

  size_t size() const { return items_.size(); }
  bool isEmpty() const { return items_.empty(); }
  // The item at `index`, which must be below size().
  const T& operator[](size_t index) const { return items_[index]; }

  void add(const T& item) { items_.push_back(item); }
  void add(T&& item) { items_.push_back(std::move(item)); }
  void reserve(size_t count) { items_.reserve(count); }
  void clear() { items_.clear(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<T> items_;
};

}  // namespace varnel
