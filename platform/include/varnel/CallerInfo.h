// CallerInfo: who sent the transaction a handler is answering, as the
// kernel recorded it when the caller connected (its socket's peer
// credentials), never as the request claims.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace varnel {

struct CallerInfo {
  uint64_t connectionId = 0;  // unique for the life of the serving loop
  uid_t uid = 0;
  pid_t pid = 0;              // the process that connected; it may have exited since
  gid_t gid = 0;              // its primary group
  // The connection's socket, from which CallContext::callerGroups reads the
  // rest of the caller's credentials; -1 when there is none. The platform's:
  // a handler never reads, writes or closes it.
  int socket = -1;
};

}  // namespace varnel
