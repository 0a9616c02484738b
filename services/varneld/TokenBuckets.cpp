// TokenBuckets: buckets kept as the time they are full again.
#include "TokenBuckets.h"

#include <algorithm>

namespace varnel {

bool TokenBucket::mayTake(Clock::time_point fullAt, unsigned burst, Clock::duration refill,
                          Clock::time_point now) {
  // Taking one more would leave the bucket full only after `burst` refills.
  return std::max(fullAt, now) + refill - now <= burst * refill;
}

void TokenBucket::take(Clock::time_point* fullAt, Clock::duration refill, Clock::time_point now) {
  *fullAt = std::max(*fullAt, now) + refill;
}

bool TokenBuckets::mayTake(uid_t uid, Clock::time_point now) const {
  const auto found = fullAt_.find(uid);
  return found == fullAt_.end() || TokenBucket::mayTake(found->second, burst_, refill_, now);
}

void TokenBuckets::take(uid_t uid, Clock::time_point now) {
  if (fullAt_.size() >= pruneAt_) {
    std::erase_if(fullAt_, [now](const auto& entry) { return entry.second <= now; });
  }
  TokenBucket::take(&fullAt_[uid], refill_, now);
}

}  // namespace varnel
