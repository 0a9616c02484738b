// ConnectionShares: which connection a serving process closes to make room
// for a newcomer when every place it may have is taken, so that the places
// follow the users present rather than whoever came first:
//
//  1. when the user holding the most connections holds more than its fair
//     share (the places of the pool that is full over the users holding
//     places there, the newcomer's own counted) and at least two more than
//     the newcomer's user: its least recently active idle connection, or,
//     with none idle, its least recently active one even though busy;
//  2. else, when the newcomer's user holds none, and none of its
//     connections was closed so within kRest: the least recently active
//     idle connection of anyone (the rest keeps users whose connections
//     were closed from closing others' in turn, round and round, as fast
//     as they can reconnect);
//  3. else, for root or the process's own user (who may hold places
//     already, its services' publishing connections say): the least
//     recently active idle connection of anyone, or, with none idle, the
//     least recently active of the other user holding the most; so root's
//     client is never refused while another user holds a place that may
//     be closed;
//  4. else none, and the newcomer is refused.
//
// Only connections whose closing frees a place the newcomer may use are
// chosen: never root's or the process's own user's for another user, never
// one that is not listed here (kept by keepConnection, or being turned
// away). Idle means nothing in flight. Connections sit in lists by last
// activity (per user the idle and the busy ones, and the idle ones of all
// users), moved as they change, so that a choice never scans; each call
// costs O(log users). The users at rest are remembered for kRest, one entry
// for each connection closed by rule 2 in that time. One thread; no locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <unordered_map>
#include <utility>

#include "AdmissionControl.h"

namespace varnel {

class ConnectionShares {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kRest = std::chrono::seconds(10);

  // Lists connection `id` of `uid` as one that may be closed, idle and
  // active now.
  void add(uint64_t id, uid_t uid, bool privileged);
  // Takes `id` off the lists (gone, or kept); unknown ids are ignored.
  void remove(uint64_t id);
  // Connection `id` was active now and is `busy` (something in flight) or
  // idle; unknown ids are ignored.
  void touch(uint64_t id, bool busy);

  enum class Rule { None, OverShare, LongestIdle, ForPrivileged };
  struct Choice {
    uint64_t id = 0;  // 0: none, refuse the newcomer
    Rule rule = Rule::None;
    bool idle = false;  // chosen from an idle list
  };
  // The connection to close for a newcomer from `newcomer` that the caps in
  // `admission` turn away as too many, at `now`.
  Choice chooseFor(uid_t newcomer, const AdmissionControl& admission, Clock::time_point now) const;
  // The choice was made and its connection closed at `now`.
  void closedFor(const Choice& choice, uid_t owner, Clock::time_point now);

 private:
  using Ids = std::list<uint64_t>;
  struct Entry {
    uid_t uid = 0;
    bool privileged = false;
    bool busy = false;
    uint64_t lastActive = 0;  // a count of touches, to compare recency
    Ids::iterator inUser;     // in its user's idle or busy list
    Ids::iterator inIdle;     // in idle_[privileged], when idle
  };
  struct UserLists {
    Ids idle;
    Ids busy;
  };
  void place(uint64_t id, Entry& entry);
  void unplace(Entry& entry);
  bool atRest(uid_t uid, Clock::time_point now) const;

  // Peer ids are the loop's own sequence numbers, not chosen by peers.
  std::unordered_map<uint64_t, Entry> entries_;
  std::map<uid_t, UserLists> users_;
  // The idle connections of all users, least recently active first: [0]
  // other users', [1] root's and the process's own user's.
  Ids idle_[2];
  uint64_t activity_ = 0;
  // Users whose connection rule 2 closed, until when they rest; and the
  // same in the order they began (which is the order they end), to forget.
  std::map<uid_t, Clock::time_point> restUntil_;
  std::deque<std::pair<Clock::time_point, uid_t>> resting_;
};

}  // namespace varnel
