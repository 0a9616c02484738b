// MemoryBudget: counting buffer bytes against the process's budget, per peer
// and per user.
#include "MemoryBudget.h"

#include <algorithm>

namespace varnel {

MemoryBudget::Limits MemoryBudget::chooseLimits(size_t total, size_t perUser,
                                                size_t largestRequest, uid_t ownUser) {
  Limits limits;
  limits.total = total;
  limits.reserved = total / 8;
  limits.ownUser = ownUser;
  // A quarter, or room for one largest request and a working set besides
  // (a service takes 16 MiB requests in a 64 MiB budget).
  limits.perUser = perUser != 0 ? perUser : std::max(total / 4, largestRequest + kWorkingSet);
  limits.perUser = std::min(limits.perUser, total - limits.reserved);
  return limits;
}

size_t MemoryBudget::heldBy(uid_t user) const {
  const auto found = users_.find(user);
  return found == users_.end() ? 0 : found->second;
}

size_t MemoryBudget::largestFrame() const {
  const size_t bulkRoom = limits_.total - limits_.total / 4 + kWorkingSet;
  return std::min({limits_.perUser, limits_.total - limits_.reserved, bulkRoom});
}

MemoryBudget::Account::Account(MemoryBudget* budget, uid_t user)
    : budget_(budget), user_(user), privileged_(budget->isPrivileged(user)) {}

MemoryBudget::Account::~Account() { shrink(held_); }

bool MemoryBudget::Account::grow(size_t more) {
  if (more == 0) return true;
  MemoryBudget& budget = *budget_;
  const Limits& limits = budget.limits_;
  const size_t after = held_ + more;
  const size_t bulkMore = after > kWorkingSet ? after - std::max(held_, kWorkingSet) : 0;
  const auto within = [](size_t used, size_t extra, size_t limit) {
    return used <= limit && extra <= limit - used;
  };
  if (!within(budget.used_, more, limits.total) ||
      !within(budget.heldBy(user_), more, limits.perUser) ||
      (!privileged_ && !within(budget.unprivileged_, more, limits.total - limits.reserved)) ||
      !within(budget.bulk_, bulkMore, limits.total - limits.total / 4)) {
    return false;
  }
  held_ = after;
  budget.users_[user_] += more;
  budget.used_ += more;
  budget.bulk_ += bulkMore;
  if (!privileged_) budget.unprivileged_ += more;
  return true;
}

void MemoryBudget::Account::shrink(size_t less) {
  less = std::min(less, held_);
  if (less == 0) return;
  MemoryBudget& budget = *budget_;
  // A peer's bytes past its working set were counted as bulk; they go first.
  const size_t bulkLess = held_ > kWorkingSet ? held_ - std::max(held_ - less, kWorkingSet) : 0;
  held_ -= less;
  const auto user = budget.users_.find(user_);
  if (user != budget.users_.end()) {
    user->second -= std::min(user->second, less);
    if (user->second == 0) budget.users_.erase(user);
  }
  budget.used_ -= std::min(budget.used_, less);
  budget.bulk_ -= std::min(budget.bulk_, bulkLess);
  if (!privileged_) budget.unprivileged_ -= std::min(budget.unprivileged_, less);
  budget.freedSinceTrim_ += less;
  budget.freedNotice_ = true;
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
