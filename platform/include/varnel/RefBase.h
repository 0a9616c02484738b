// Counted strong references: RefBase is the base of every object that is
// shared through sp<T>, and sp<T> is the smart pointer that holds one strong
// reference for as long as it lives. An object is deleted when its last
// strong reference is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace varnel {

class RefBase {
 public:
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;

  // Takes one strong reference. `id` names the holder (usually the address of
  // the holding sp); it is for debugging only and nothing depends on it.
  void incStrong(const void* id) const;
  // Releases one strong reference; the object is deleted when none is left.
  void decStrong(const void* id) const;
  // The number of strong references held right now.
  int32_t strongCount() const;

 protected:
  RefBase() = default;
  virtual ~RefBase();

 private:
  mutable std::atomic<int32_t> strong_{0};
};

// A strong reference to a RefBase object; it may be null. Copying takes a
// further reference, destruction and reassignment release one.
template <typename T>
class sp {
 public:
  sp() = default;
  sp(std::nullptr_t) {}  // NOLINT: null converts implicitly, as for pointers
  sp(T* object) : ptr_(object) {  // NOLINT: takes a reference on a raw object
    if (ptr_ != nullptr) ptr_->incStrong(this);
  }
  sp(const sp& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->incStrong(this);
  }
  sp(sp&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  template <typename U>
  sp(const sp<U>& other) : ptr_(other.get()) {  // NOLINT: upcast
    if (ptr_ != nullptr) ptr_->incStrong(this);
  }
  template <typename U>
  sp(sp<U>&& other) : ptr_(other.release()) {}  // NOLINT: upcast
  ~sp() {
    if (ptr_ != nullptr) ptr_->decStrong(this);
  }

  sp& operator=(const sp& other) {
    sp(other).swap(*this);
    return *this;
  }
  sp& operator=(sp&& other) noexcept {
    sp(std::move(other)).swap(*this);
    return *this;
  }
  sp& operator=(std::nullptr_t) {
    sp().swap(*this);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
  template <typename U>
  bool operator==(const sp<U>& other) const { return ptr_ == other.get(); }

  void swap(sp& other) noexcept { std::swap(ptr_, other.ptr_); }

  // Gives up the held reference without releasing it; the caller now owns it.
  T* release() {
    T* object = ptr_;
    ptr_ = nullptr;
    return object;
  }

  // Builds a new T and returns the first strong reference to it.
  template <typename... Args>
  static sp make(Args&&... args) {
    return sp(new T(std::forward<Args>(args)...));
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace varnel
