// MemoryBudget: counting buffer bytes against the process's budget, per peer
// and per user, and choosing whose bytes make room for a user that needs it.
#include "MemoryBudget.h"

#include <algorithm>

namespace varnel {
namespace {

bool within(size_t used, size_t extra, size_t limit) { return used <= limit && extra <= limit - used; }

}  // namespace

MemoryBudget::Limits MemoryBudget::chooseLimits(size_t total, size_t perUser,
                                                size_t largestRequest, uid_t ownUser) {
  Limits limits;
  limits.total = total;
  // Root's reserve holds root's largest request whatever the others hold.
  limits.reserved = std::min(std::max(total / 8, largestRequest + kWorkingSet), total / 2);
  limits.ownUser = ownUser;
  // A quarter, or room for one largest request and a working set besides
  // (a service takes 16 MiB requests in a 64 MiB budget).
  limits.perUser = perUser != 0 ? perUser : std::max(total / 4, largestRequest + kWorkingSet);
  limits.perUser = std::min(limits.perUser, total - limits.reserved);
  return limits;
}

size_t MemoryBudget::heldBy(uid_t user) const {
  const auto found = users_.find(user);
  return found == users_.end() ? 0 : found->second.bytes;
}

size_t MemoryBudget::largestFrame(uid_t user) const {
  if (isPrivileged(user)) return std::min(limits_.perUser, limits_.total);
  const size_t bulkRoom = limits_.total - limits_.total / 4 + kWorkingSet;
  return std::min({limits_.perUser, limits_.total - limits_.reserved, bulkRoom});
}

MemoryBudget::Fit MemoryBudget::fit(const Account& account, size_t more) const {
  if (!within(heldBy(account.user_), more, limits_.perUser)) return Fit::OverOwnShare;
  const size_t after = account.held_ + more;
  const size_t bulkMore = !account.privileged_ && after > kWorkingSet
                              ? after - std::max(account.held_, kWorkingSet)
                              : 0;
  if (!within(used_, more, limits_.total) ||
      (!account.privileged_ && !within(unprivileged_, more, limits_.total - limits_.reserved)) ||
      !within(bulk_, bulkMore, limits_.total - limits_.total / 4)) {
    return Fit::NoRoom;
  }
  return Fit::Fits;
}

MemoryBudget::Account* MemoryBudget::holderToDrop(const Account& needing, size_t more) const {
  const size_t wouldHold = heldBy(needing.user_) + more;
  // The user holding the most whose bytes `needing` may take, if it holds
  // more than `needing`'s user would; root and the own user are skipped
  // for others, so at most two steps.
  for (auto user = byBytes_.rbegin(); user != byBytes_.rend() && user->first > wouldHold; ++user) {
    if (!needing.privileged_ && isPrivileged(user->second)) continue;
    return users_.at(user->second).oldest;
  }
  return nullptr;
}

void MemoryBudget::setUserBytes(uid_t user, UserHolding& holding, size_t bytes) {
  if (holding.bytes > 0) byBytes_.erase({holding.bytes, user});
  holding.bytes = bytes;
  if (bytes > 0) {
    byBytes_.insert({bytes, user});
  } else {
    users_.erase(user);  // `holding` is gone
  }
}

MemoryBudget::Account::Account(MemoryBudget* budget, uid_t user, uint64_t owner)
    : budget_(budget), user_(user), owner_(owner), privileged_(budget->isPrivileged(user)) {}

MemoryBudget::Account::~Account() { shrink(held_); }

bool MemoryBudget::Account::fits(size_t more) const {
  return more == 0 || budget_->fit(*this, more) == Fit::Fits;
}

bool MemoryBudget::Account::grow(size_t more) {
  if (more == 0) return true;
  MemoryBudget& budget = *budget_;
  for (;;) {
    const Fit fit = budget.fit(*this, more);
    if (fit == Fit::Fits) break;
    // Past its own user's share nothing another gives back would help.
    Account* victim = fit == Fit::NoRoom && budget.reclaimer_ ? budget.holderToDrop(*this, more)
                                                              : nullptr;
    if (victim == nullptr) return false;
    const size_t before = budget.used_;
    budget.reclaimer_(victim->owner_);  // destroys `victim`
    if (budget.used_ >= before) return false;  // nothing came back: never loop on it
  }
  const size_t bulkMore = !privileged_ && held_ + more > kWorkingSet
                              ? held_ + more - std::max(held_, kWorkingSet)
                              : 0;
  const bool wasHolding = held_ > 0;
  held_ += more;
  UserHolding& holding = budget.users_[user_];
  budget.setUserBytes(user_, holding, holding.bytes + more);
  budget.used_ += more;
  budget.bulk_ += bulkMore;
  if (!privileged_) budget.unprivileged_ += more;
  if (!wasHolding && !kept_) linkAsNewest();
  return true;
}

void MemoryBudget::Account::shrink(size_t less) {
  less = std::min(less, held_);
  if (less == 0) return;
  MemoryBudget& budget = *budget_;
  // A peer's bytes past its working set were counted as bulk; they go first.
  const size_t bulkLess = !privileged_ && held_ > kWorkingSet
                              ? held_ - std::max(held_ - less, kWorkingSet)
                              : 0;
  held_ -= less;
  if (held_ == 0) unlink();
  const auto user = budget.users_.find(user_);
  if (user != budget.users_.end()) {
    budget.setUserBytes(user_, user->second, user->second.bytes - std::min(user->second.bytes, less));
  }
  budget.used_ -= std::min(budget.used_, less);
  budget.bulk_ -= std::min(budget.bulk_, bulkLess);
  if (!privileged_) budget.unprivileged_ -= std::min(budget.unprivileged_, less);
  budget.freedSinceTrim_ += less;
  budget.freedNotice_ = true;
}

void MemoryBudget::Account::keep() {
  kept_ = true;
  unlink();
}

void MemoryBudget::Account::linkAsNewest() {
  UserHolding& holding = budget_->users_.at(user_);
  older_ = holding.newest;
  newer_ = nullptr;
  if (holding.newest != nullptr) {
    holding.newest->newer_ = this;
  } else {
    holding.oldest = this;
  }
  holding.newest = this;
  linked_ = true;
}

void MemoryBudget::Account::unlink() {
  if (!linked_) return;
  UserHolding& holding = budget_->users_.at(user_);
  (older_ != nullptr ? older_->newer_ : holding.oldest) = newer_;
  (newer_ != nullptr ? newer_->older_ : holding.newest) = older_;
  older_ = newer_ = nullptr;
  linked_ = false;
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
