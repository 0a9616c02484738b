// AdmissionControl: how many connections a serving process takes, in all
// and from one user, with room kept for root and the process's own user,
// and the descriptor limit they are measured against. One thread; no locks.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <set>
#include <unordered_map>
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

// A change made to the process's soft limit on open descriptors, to undo.
struct DescriptorLimitChange {
  rlimit previous{};
  bool changed = false;
};

// Raises this process's soft limit on open descriptors to its hard limit
// (where it is lower) and gives the limit now in force, at most 2^20; 1024
// when it cannot be read. What it changed goes to `*change`.
size_t raiseDescriptorLimit(DescriptorLimitChange* change);
// Puts the limit back as it was before `change`.
void undoDescriptorLimit(const DescriptorLimitChange& change);

// The caps to use with `descriptors` open descriptors: `total` and
// `perUser` where they are not 0, or else a total a little below the
// descriptor limit (room for the process's own files) and a quarter of it
// per user; a sixteenth of the total is reserved.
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
  // The users holding connections, as (connections held, uid), fewest first.
  const std::set<std::pair<size_t, uid_t>>& usersByHolding() const { return byHolding_; }
  // Root and the process's own user, for whom the reserve is kept.
  bool isPrivileged(uid_t uid) const { return uid == 0 || uid == caps_.ownUser; }

 private:
  ConnectionCaps caps_;
  size_t total_ = 0;
  size_t unprivileged_ = 0;
  std::unordered_map<uid_t, size_t> perUser_;
  std::set<std::pair<size_t, uid_t>> byHolding_;
};

}  // namespace varnel
