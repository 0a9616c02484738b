// AdmissionControl: how many connections a serving process takes, in all
// and from one user, and the descriptor limit they are measured against.
// One thread; no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

#include "varnel/Status.h"

namespace varnel {

struct ConnectionCaps {
  size_t total = 0;
  size_t perUser = 0;
};

// Raises this process's soft limit on open descriptors to its hard limit,
// and gives the caps to use: `total` and `perUser` where they are not 0, or
// else defaults that keep the total a little below the descriptor limit
// (room for the process's own files) and one user to a quarter of it.
ConnectionCaps chooseConnectionCaps(size_t total, size_t perUser);

class AdmissionControl {
 public:
  explicit AdmissionControl(const ConnectionCaps& caps) : caps_(caps) {}

  // OK, counting the connection, when a connection from `uid` may be taken;
  // else TOO_MANY_CONNECTIONS or USER_CONNECTION_LIMIT, counting nothing.
  status_t admit(uid_t uid);
  // Forgets a connection that admit() counted.
  void release(uid_t uid);

  size_t connections() const { return total_; }
  const ConnectionCaps& caps() const { return caps_; }

 private:
  ConnectionCaps caps_;
  size_t total_ = 0;
  std::unordered_map<uid_t, size_t> perUser_;
};

}  // namespace varnel
