// ProbeAllowance: a token bucket per user, kept as the time it is full again.
#include "ProbeAllowance.h"

#include <algorithm>

namespace varnel {

bool ProbeAllowance::mayProbe(uid_t uid, Clock::time_point now) const {
  const auto found = fullAt_.find(uid);
  // Spending one more would leave the bucket full only after kBurst refills.
  return found == fullAt_.end() || found->second + kRefill - now <= kBurst * kRefill;
}

void ProbeAllowance::chargeRefusal(uid_t uid, Clock::time_point now) {
  if (fullAt_.size() >= kPruneAt) {
    std::erase_if(fullAt_, [now](const auto& entry) { return entry.second <= now; });
  }
  Clock::time_point& fullAt = fullAt_.try_emplace(uid, now).first->second;
  fullAt = std::max(fullAt, now) + kRefill;
}

}  // namespace varnel
