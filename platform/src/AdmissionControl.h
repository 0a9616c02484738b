// AdmissionControl: how many connections a serving process takes, in all
// and from one user, with room kept for root and the process's own user.
// One thread; no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <set>
#include <utility>

#include "varnel/Status.h"

namespace varnel {

struct ConnectionCaps {
  size_t total = 0;
  size_t perUser = 0;
  // Of the total, kept for root and `ownUser`: the other users together
  // hold at most `total - reserved`.
  size_t reserved = 0;
  uid_t ownUser = 0;
};

// The caps to use with `descriptors` open descriptors: `total` and
// `perUser` where they are not 0, or else a total a little below the
// descriptor limit (room for the process's own files) and a quarter of it
// per user; a sixteenth of the total is reserved, and at least one place.
ConnectionCaps chooseConnectionCaps(size_t total, size_t perUser, size_t descriptors,
                                    uid_t ownUser);

class AdmissionControl {
 public:
  explicit AdmissionControl(const ConnectionCaps& caps) : caps_(caps) {}

  // OK, counting the connection, when a connection from `uid` may be taken;
  // else TOO_MANY_CONNECTIONS (no room in all, or none left outside the
  // reserve) or USER_CONNECTION_LIMIT, counting nothing.
  status_t admit(uid_t uid);
  // Forgets a connection that admit() counted.
  void release(uid_t uid);

  // How many connections `uid` holds.
  size_t heldBy(uid_t uid) const;
  // Whether `uid` is below its own cap.
  bool mayHoldMore(uid_t uid) const { return heldBy(uid) < caps_.perUser; }
  // Root and the process's own user, for whom the reserve is kept.
  bool isPrivileged(uid_t uid) const { return uid == 0 || uid == caps_.ownUser; }

  // The pool of places that has no room for a newcomer from `uid`: all of
  // them, or for another user, when that is what is full, those outside the
  // reserve. `users` counts the users holding places there, the newcomer's
  // own included.
  struct Pool {
    size_t places = 0;
    size_t users = 0;
  };
  Pool fullPoolFor(uid_t uid) const;
  // Of the users whose places a newcomer from `uid` may take (anyone's for
  // root and the own user, else only the other users'), the one holding
  // the most, as (connections, uid); (0, 0) when there is none.
  std::pair<size_t, uid_t> mostHoldingFor(uid_t uid) const;
  // Every user holding places, as (connections, uid), the fewest first.
  const std::set<std::pair<size_t, uid_t>>& usersByHolding() const { return byHolding_; }

 private:
  ConnectionCaps caps_;
  size_t total_ = 0;
  size_t unprivileged_ = 0;
  std::map<uid_t, size_t> perUser_;
  // (connections held, uid) of every user holding some, fewest first.
  std::set<std::pair<size_t, uid_t>> byHolding_;
};

}  // namespace varnel
