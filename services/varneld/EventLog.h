// EventLog: the daemon's lines about the connections its serving loop turned
// away or closed of its own accord, one line each on the stream it is given
// (standard error), for instance
//
//   varneld: closed a connection of uid 1000 (pid 4242): its message was not
//   whole 10000 ms after its first byte
//
// (on one line). So that neither one user nor a crowd of user ids can flood
// the log, one user's lines go kUserBurst at once and then one per
// kUserRefill, and all lines together kBurst at once and then one per
// kRefill. Lines left out are counted, and the next line the limits let
// through comes after one that says how many.
//
// The time is an argument, so that the caller decides what "now" is.
// Memory: an entry per user whose lines were written lately (bounded by what
// the overall limit lets through). Threading: one thread, like the manager.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "TokenBuckets.h"
#include "varnel/ServingEvent.h"
#include "varnel/TextOutput.h"

namespace varnel {

class EventLog {
 public:
  using Clock = TokenBucket::Clock;
  static constexpr unsigned kUserBurst = 5;
  static constexpr Clock::duration kUserRefill = std::chrono::minutes(1);
  static constexpr unsigned kBurst = 20;
  static constexpr Clock::duration kRefill = std::chrono::seconds(3);

  // Writes to `out`, which must outlive it; stalls are told as
  // `stallTimeoutMs` after their first byte.
  EventLog(TextOutput& out, unsigned stallTimeoutMs) : out_(out), stallTimeoutMs_(stallTimeoutMs) {}

  // Writes the line for `event`, which happened at `now`, when the limits
  // allow; else counts it as left out.
  void note(const ServingEvent& event, Clock::time_point now);

 private:
  void write(const ServingEvent& event);

  // Buckets are forgotten once full again, when this many are kept.
  static constexpr size_t kPruneAt = 256;

  TextOutput& out_;
  unsigned stallTimeoutMs_;
  TokenBucket all_{kBurst, kRefill};
  TokenBuckets users_{kUserBurst, kUserRefill, kPruneAt};
  unsigned long long leftOut_ = 0;
};

}  // namespace varnel
