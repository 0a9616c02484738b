// MemoryBudget: counting buffer bytes against the process's budget.
#include "MemoryBudget.h"

#include <algorithm>

namespace varnel {

bool MemoryBudget::reserve(size_t held, size_t more) {
  if (more > limit_ - std::min(limit_, used_)) return false;
  const size_t after = held + more;
  const size_t bulkMore = after > kWorkingSet ? after - std::max(held, kWorkingSet) : 0;
  if (bulkMore > 0 && bulk_ + bulkMore > limit_ - limit_ / 4) return false;
  used_ += more;
  bulk_ += bulkMore;
  return true;
}

void MemoryBudget::release(size_t held, size_t less) {
  less = std::min(less, held);
  // A peer's bytes past its working set were counted as bulk; they go first.
  const size_t bulkLess = held > kWorkingSet ? held - std::max(held - less, kWorkingSet) : 0;
  used_ -= std::min(used_, less);
  bulk_ -= std::min(bulk_, bulkLess);
  freedSinceTrim_ += less;
  freedNotice_ = true;
}

bool MemoryBudget::takeTrimRequest() {
  if (freedSinceTrim_ < kTrimAfterFreeing) return false;
  freedSinceTrim_ = 0;
  return true;
}

bool MemoryBudget::takeFreedNotice() {
  const bool notice = freedNotice_;
  freedNotice_ = false;
  return notice;
}

}  // namespace varnel
