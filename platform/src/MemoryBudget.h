// MemoryBudget: how many bytes a serving process's connection buffers (what
// peers sent that is not yet answered, and replies they have not yet read)
// may hold together. Every peer may keep a small working set; the part of a
// peer's buffers beyond it ("bulk") may use only three quarters of the
// budget, so that peers holding large frames can never take the room that
// small requests from everyone else need. One thread; no locks.
#pragma once

#include <cstddef>

namespace varnel {

class MemoryBudget {
 public:
  // A peer's buffers up to this size count as its working set.
  static constexpr size_t kWorkingSet = 64 * 1024;
  // Freed bytes after which the heap is handed back to the system.
  static constexpr size_t kTrimAfterFreeing = 1024 * 1024;

  explicit MemoryBudget(size_t limit) : limit_(limit) {}

  // Whether a peer that holds `held` bytes may grow to `held + more`; when
  // it may, the bytes are counted as used until release(). Never overdraws.
  bool reserve(size_t held, size_t more);
  // Gives back `less` of the `held` bytes a peer held.
  void release(size_t held, size_t less);

  size_t limit() const { return limit_; }
  size_t used() const { return used_; }
  // Notes `bytes` freed that were never counted (a reply parcel copied
  // out), so that they count towards handing memory back.
  void noteFreed(size_t bytes) { freedSinceTrim_ += bytes; }
  // True once at least kTrimAfterFreeing bytes were released since the last
  // call that returned true.
  bool takeTrimRequest();
  // Whether room was given back since the last call, so that peers waiting
  // for it may try again.
  bool takeFreedNotice();

 private:
  size_t limit_;
  size_t used_ = 0;
  size_t bulk_ = 0;
  size_t freedSinceTrim_ = 0;
  bool freedNotice_ = false;
};

}  // namespace varnel
