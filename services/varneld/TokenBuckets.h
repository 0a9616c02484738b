// TokenBuckets: limits that the manager puts on what users make it do
// (refused ownership probes, lines of its log). A bucket holds `burst`
// tokens and gains one every `refill`; each thing done takes one. A bucket is
// kept as the time at which it is full again, so a full one costs nothing:
// TokenBuckets keeps one per user only while it is not full, and forgets
// those full again once `pruneAt` are kept. TokenBucket is one bucket that
// belongs to no user.
//
// The time is an argument, so that the caller decides what "now" is.
// Threading: one thread, like the manager.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace varnel {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(unsigned burst, Clock::duration refill) : burst_(burst), refill_(refill) {}

  // Whether a token may be taken at `now`.
  bool mayTake(Clock::time_point now) const { return mayTake(fullAt_, burst_, refill_, now); }
  // Takes one at `now`.
  void take(Clock::time_point now) { take(&fullAt_, refill_, now); }

 private:
  friend class TokenBuckets;
  // The same for a bucket full again at `fullAt`.
  static bool mayTake(Clock::time_point fullAt, unsigned burst, Clock::duration refill,
                      Clock::time_point now);
  static void take(Clock::time_point* fullAt, Clock::duration refill, Clock::time_point now);

  unsigned burst_;
  Clock::duration refill_;
  Clock::time_point fullAt_{};
};

class TokenBuckets {
 public:
  using Clock = TokenBucket::Clock;

  TokenBuckets(unsigned burst, Clock::duration refill, size_t pruneAt)
      : burst_(burst), refill_(refill), pruneAt_(pruneAt) {}

  // Whether `uid` may take a token at `now`.
  bool mayTake(uid_t uid, Clock::time_point now) const;
  // Takes one from `uid`'s bucket at `now`.
  void take(uid_t uid, Clock::time_point now);

 private:
  unsigned burst_;
  Clock::duration refill_;
  size_t pruneAt_;
  // When each user's bucket is full again; a user without an entry has a
  // full one.
  std::unordered_map<uid_t, Clock::time_point> fullAt_;
};

}  // namespace varnel
