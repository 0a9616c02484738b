// Deadline: a point on the monotonic clock by which a wait must end, or
// none. The one way the platform counts the time that remains: for a
// connect, a call, and the serving loop's timers. A plain value; any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

namespace varnel {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: waits for ever.
  static Deadline never() { return Deadline(Clock::time_point::max()); }
  // `limit` after `now`; a limit of 0 means none (never).
  static Deadline after(Clock::time_point now, std::chrono::milliseconds limit) {
    return limit.count() <= 0 ? never() : Deadline(now + limit);
  }
  static Deadline at(Clock::time_point when) { return Deadline(when); }
  // One that has always passed: no waiting at all.
  static Deadline passed() { return Deadline(Clock::time_point::min()); }

  bool isNever() const { return when_ == Clock::time_point::max(); }
  bool passedAt(Clock::time_point now) const { return !isNever() && now >= when_; }
  Clock::time_point when() const { return when_; }
  // What a poll at `now` may wait, in milliseconds rounded up: -1 for no
  // deadline, 0 once it has passed.
  int pollTimeoutAt(Clock::time_point now) const {
    if (isNever()) return -1;
    if (now >= when_) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when_ - now).count();
    return static_cast<int>(std::min<long long>(wait, INT_MAX / 2));
  }
  // The sooner of the two.
  static Deadline sooner(Deadline a, Deadline b) { return a.when_ <= b.when_ ? a : b; }

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  Clock::time_point when_;
};

}  // namespace varnel
