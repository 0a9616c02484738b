// ProbeAllowance: how many refused ownership probes each user may still
// cause. Before it accepts a publish, the manager connects to the address
// given, to see who listens there; a user pointing publishes at sockets it
// does not own could otherwise make the manager knock on any socket it likes,
// as often as it likes. Each user has a bucket (TokenBuckets.h) of kBurst
// refusals that refills at kPerSecond; a probe that verifies costs nothing.
//
// The time is an argument, so that the caller decides what "now" is.
// Threading: one thread, like the manager.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "TokenBuckets.h"

namespace varnel {

class ProbeAllowance {
 public:
  using Clock = TokenBuckets::Clock;
  static constexpr unsigned kBurst = 8;
  static constexpr unsigned kPerSecond = 4;

  // Whether `uid` may cause one more refused probe at `now`.
  bool mayProbe(uid_t uid, Clock::time_point now) const { return buckets_.mayTake(uid, now); }
  // Takes one refusal from `uid`'s bucket at `now`.
  void chargeRefusal(uid_t uid, Clock::time_point now) { buckets_.take(uid, now); }

 private:
  static constexpr Clock::duration kRefill = std::chrono::milliseconds(1000 / kPerSecond);
  // Buckets are forgotten once full again, when this many are kept.
  static constexpr size_t kPruneAt = 1024;

  TokenBuckets buckets_{kBurst, kRefill, kPruneAt};
};

}  // namespace varnel
